#include "screen/FakeScreen.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

class FakeScreen::Grabber : public Platform::ScreenGrabber {

private:
	FakeScreen* m_screen;
	std::vector<uint8_t> m_buffer;
	unsigned int m_width = 0, m_height = 0;

public:
	explicit Grabber(FakeScreen* screen) : m_screen(screen) {}

	bool Prepare(unsigned int width, unsigned int height) override {
		if(width != m_width || height != m_height) {
			m_buffer.assign((size_t) width * height * 4, 0);
			m_width = width;
			m_height = height;
		}
		return true;
	}

	bool Grab(int32_t x, int32_t y) override {
		std::lock_guard<std::mutex> lock(m_screen->m_mutex);
		if(m_screen->m_monitors.empty())
			return false;
		// Like a real desktop, reading outside the union of all monitors fails.
		Platform::ScreenRect bbox = m_screen->m_monitors[0];
		for(const Platform::ScreenRect& m : m_screen->m_monitors) {
			bbox = {std::min(bbox.x1, m.x1), std::min(bbox.y1, m.y1), std::max(bbox.x2, m.x2), std::max(bbox.y2, m.y2)};
		}
		if(!bbox.Contains({x, y, x + (int32_t) m_width, y + (int32_t) m_height}))
			return false;
		m_screen->Paint(GetImage(), x, y);
		++m_screen->m_counters.grabs;
		return true;
	}

	Platform::ScreenImage GetImage() override {
		return {m_buffer.data(), (int) m_width * 4, m_width, m_height};
	}

};

class FakeScreen::Duplicator : public Platform::ScreenDuplicator {

private:
	FakeScreen* m_screen;
	Platform::ScreenRect m_rect;
	std::vector<uint8_t> m_buffer;
	bool m_has_image = false, m_lost = false;
	unsigned int m_generation = 0;

public:
	Duplicator(FakeScreen* screen, const Platform::ScreenRect& rect)
		: m_screen(screen), m_rect(rect), m_buffer((size_t) (rect.x2 - rect.x1) * (rect.y2 - rect.y1) * 4, 0) {}

	Platform::ScreenRect GetRect() override { return m_rect; }

	AcquireResult Acquire(unsigned int timeout_ms) override {
		{
			std::lock_guard<std::mutex> lock(m_screen->m_mutex);
			++m_screen->m_counters.acquires;
			if(m_screen->m_lose_after > 0 && --m_screen->m_lose_after == 0)
				m_lost = true;
			if(m_lost)
				return AcquireResult::LOST;
			bool changed = !m_has_image || (m_screen->m_duplication_mode == DuplicationMode::WORKS
											&& m_generation != m_screen->m_generation);
			if(changed) {
				m_screen->Paint(GetImage(), m_rect.x1, m_rect.y1);
				m_generation = m_screen->m_generation;
				m_has_image = true;
				++m_screen->m_counters.duplicator_copies;
				return AcquireResult::NEW_IMAGE;
			}
		}
		// A real duplication waits for a change; a short nap keeps an idle test from spinning.
		if(timeout_ms != 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return AcquireResult::NO_NEW_IMAGE;
	}

	bool HasImage() override { return m_has_image; }

	Platform::ScreenImage GetImage() override {
		return {m_buffer.data(), (int) (m_rect.x2 - m_rect.x1) * 4, (unsigned int) (m_rect.x2 - m_rect.x1),
				(unsigned int) (m_rect.y2 - m_rect.y1)};
	}

};

FakeScreen::FakeScreen(const std::vector<Platform::ScreenRect>& monitors)
	: m_monitors(monitors), m_generation(0), m_duplication_mode(DuplicationMode::WORKS), m_lose_after(-1),
	  m_cursor_position_valid(true), m_cursor_x(0), m_cursor_y(0), m_cursor{nullptr, 0, 0, 0, 0}, m_cursor_visible(false) {}

uint32_t FakeScreen::PixelAt(int32_t x, int32_t y, unsigned int generation) {
	return (uint32_t) ((x + 4096) & 0x1fff) | ((uint32_t) ((y + 4096) & 0x1fff) << 13) | ((generation & 0x3f) << 26);
}

void FakeScreen::DecodePixel(uint32_t pixel, int32_t* x, int32_t* y, unsigned int* generation) {
	*x = (int32_t) (pixel & 0x1fff) - 4096;
	*y = (int32_t) ((pixel >> 13) & 0x1fff) - 4096;
	*generation = pixel >> 26;
}

void FakeScreen::ChangeImage() {
	std::lock_guard<std::mutex> lock(m_mutex);
	++m_generation;
}

unsigned int FakeScreen::GetGeneration() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_generation;
}

void FakeScreen::SetDuplicationMode(DuplicationMode mode) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_duplication_mode = mode;
}

void FakeScreen::LoseDuplicationAfter(int acquires) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_lose_after = acquires;
}

void FakeScreen::SetCursorPosition(int32_t x, int32_t y) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_cursor_x = x;
	m_cursor_y = y;
}

void FakeScreen::SetCursorPositionValid(bool valid) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_cursor_position_valid = valid;
}

void FakeScreen::SetCursorShape(unsigned int width, unsigned int height, int hotspot_x, int hotspot_y,
								const std::vector<uint8_t>& pixels) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_cursor_pixels = pixels;
	m_cursor_visible = (width != 0 && height != 0);
	m_cursor = {nullptr, width, height, hotspot_x, hotspot_y};
}

FakeScreen::Counters FakeScreen::GetCounters() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_counters;
}

std::vector<Platform::ScreenRect> FakeScreen::GetMonitors() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_monitors;
}

bool FakeScreen::GetCursorPosition(int32_t* x, int32_t* y) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(!m_cursor_position_valid)
		return false;
	*x = m_cursor_x;
	*y = m_cursor_y;
	return true;
}

bool FakeScreen::GetCursorImage(Platform::CursorImage* image) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(!m_cursor_visible)
		return false;
	*image = m_cursor;
	image->pixels = m_cursor_pixels.data();
	return true;
}

std::unique_ptr<Platform::ScreenGrabber> FakeScreen::CreateGrabber(QString* error) {
	Q_UNUSED(error);
	return std::make_unique<Grabber>(this);
}

std::unique_ptr<Platform::ScreenDuplicator> FakeScreen::CreateDuplicator(const Platform::ScreenRect& rect,
																		 DuplicationStatus* status, QString* error) {
	std::lock_guard<std::mutex> lock(m_mutex);
	++m_counters.duplicator_requests;
	if(m_duplication_mode == DuplicationMode::UNAVAILABLE) {
		*status = DuplicationStatus::UNAVAILABLE;
		*error = "the fake desktop has no duplication";
		return nullptr;
	}
	for(const Platform::ScreenRect& monitor : m_monitors) {
		if(monitor.Contains(rect)) {
			++m_counters.duplicators_created;
			*status = DuplicationStatus::OK;
			return std::make_unique<Duplicator>(this, monitor);
		}
	}
	*status = DuplicationStatus::NO_MONITOR;
	return nullptr;
}

void FakeScreen::Paint(const Platform::ScreenImage& image, int32_t x, int32_t y) const {
	for(unsigned int row = 0; row < image.height; ++row) {
		uint8_t* line = image.data + (size_t) row * image.stride;
		for(unsigned int col = 0; col < image.width; ++col) {
			int32_t px = x + (int32_t) col, py = y + (int32_t) row;
			uint32_t value = UNDEFINED_PIXEL;
			for(const Platform::ScreenRect& m : m_monitors) {
				if(m.x1 <= px && px < m.x2 && m.y1 <= py && py < m.y2) {
					value = PixelAt(px, py, m_generation);
					break;
				}
			}
			memcpy(line + col * 4, &value, 4);
		}
	}
}

}
