/*
 * Simulates a desktop for screen-capture tests, with its image computed on demand from a list of
 * rectangular changes, each tagged with a generation. The Grabber and Duplicator classes hold a
 * pointer back to the FakeScreen and take its mutex, so the test can script the screen while a
 * capture thread reads it. Both fill their buffers through Paint, which gives monitor pixels a
 * value encoding their position and the generation of the newest change covering them. Each
 * successful read bumps the counters and appends a Read entry, which the test inspects afterwards.
 */
#include "screen/FakeScreen.h"

#include "av/Clock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace testsupport {

// Reads any rectangle inside the monitors' bounding box; each Grab repaints the whole buffer.
class FakeScreen::Grabber : public Platform::ScreenGrabber {

private:
	FakeScreen* m_screen;
	std::vector<uint8_t> m_buffer;
	unsigned int m_width = 0, m_height = 0;
	int64_t m_image_time = 0;

public:
	explicit Grabber(FakeScreen* screen) : m_screen(screen) {}

	bool Prepare(unsigned int width, unsigned int height) override {
		if(width != m_width || height != m_height) {
			// The buffer is reallocated and zeroed only when the size changes.
			m_buffer.assign((size_t) width * height * 4, 0);
			m_width = width;
			m_height = height;
		}
		return true;
	}

	GrabResult Grab(int32_t x, int32_t y) override {
		std::lock_guard<std::mutex> lock(m_screen->m_mutex);
		if(m_screen->m_desktop_hidden)
			return GrabResult::NOT_NOW;
		if(m_screen->m_monitors.empty())
			return GrabResult::FAILED;
		// Like a real desktop, reading outside the union of all monitors fails.
		Platform::ScreenRect bbox = m_screen->m_monitors[0];
		// Example: SIDE_BY_SIDE gives the box (0, 0, 1040, 480), so a 100 x 100 grab at (1000, 0)
		// ends at 1100 and fails. Dead space inside the box passes and is painted with
		// UNDEFINED_PIXEL.
		for(const Platform::ScreenRect& m : m_screen->m_monitors) {
			bbox = {std::min(bbox.x1, m.x1), std::min(bbox.y1, m.y1), std::max(bbox.x2, m.x2), std::max(bbox.y2, m.y2)};
		}
		Platform::ScreenRect rect = {x, y, x + (int32_t) m_width, y + (int32_t) m_height};
		if(!bbox.Contains(rect))
			return GrabResult::FAILED;
		// Paint runs under the lock it needs for the change list.
		m_screen->Paint(GetImage(), x, y);
		m_image_time = hrt_time_micro();
		++m_screen->m_counters.grabs;
		// A grab is logged with equal call and image times and a timeout of 0.
		m_screen->m_reads.push_back({true, rect, m_image_time, m_image_time, true, 0});
		return GrabResult::OK;
	}

	Platform::ScreenImage GetImage() override {
		return {m_buffer.data(), (int) m_width * 4, m_width, m_height};
	}

	int64_t GetImageTime() override { return m_image_time; }

};

class FakeScreen::Duplicator : public Platform::ScreenDuplicator {

private:
	FakeScreen* m_screen;
	Platform::ScreenRect m_rect;
	std::vector<uint8_t> m_buffer;
	bool m_has_image = false, m_lost = false;
	bool m_change_pending = false; // a change during the wait came after the last Acquire gave up
	// The part of the buffer that showed the desktop as of generation m_seen.
	Platform::ScreenRect m_valid = {0, 0, 0, 0};
	unsigned int m_seen = 0;
	int64_t m_image_time = 0;

public:
	Duplicator(FakeScreen* screen, const Platform::ScreenRect& rect)
		: m_screen(screen), m_rect(rect), m_buffer((size_t) (rect.x2 - rect.x1) * (rect.y2 - rect.y1) * 4, 0) {}

	Platform::ScreenRect GetRect() override { return m_rect; }

	AcquireResult Acquire(unsigned int timeout_ms, const Platform::ScreenRect& area) override {
		int64_t call_time = hrt_time_micro();
		unsigned int change_delay_ms;
		{
			std::lock_guard<std::mutex> lock(m_screen->m_mutex);
			++m_screen->m_counters.acquires;
			// With -1 the counter is never touched. LoseDuplicationAfter(3) lets two calls
			// through, and the third brings it to 0 and sets m_lost, which keeps every later
			// Acquire of this duplicator LOST. Lost calls still count as acquires.
			if(m_screen->m_lose_after > 0 && --m_screen->m_lose_after == 0)
				m_lost = true;
			if(m_lost)
				return AcquireResult::LOST;
			if(m_screen->m_desktop_hidden)
				return AcquireResult::INTERRUPTED;
			// Only WORKS mode simulates a change during the wait.
			change_delay_ms = (m_screen->m_duplication_mode == DuplicationMode::WORKS)? m_screen->m_change_during_wait_ms : 0;
			// A change that came after the previous wait ended is there now.
			if(m_change_pending) {
				m_screen->ChangeLocked({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
				m_change_pending = false;
				// The change is applied at the start, and no new delayed change is scheduled in
				// this call.
				change_delay_ms = 0;
			}
		}
		if(change_delay_ms != 0) {
			// The change comes `change_delay_ms` into the wait: within it, or after it has ended.
			std::this_thread::sleep_for(std::chrono::milliseconds(std::min(change_delay_ms, timeout_ms)));
			std::lock_guard<std::mutex> lock(m_screen->m_mutex);
			if(change_delay_ms <= timeout_ms)
				m_screen->ChangeLocked({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
			else
				m_change_pending = true;
		}
		{
			std::lock_guard<std::mutex> lock(m_screen->m_mutex);
			bool stale = !m_has_image;
			if(m_screen->m_duplication_mode == DuplicationMode::WORKS)
				stale = stale || !m_valid.Contains(area) || m_screen->ChangedSince(m_seen, area);
			if(stale) {
				// Only the area, as a real duplication reads it.
				Platform::ScreenImage full = GetImage();
				// The area is taken relative to the monitor: on (-320, -100, 0, 140) with stride
				// 1280, the area at (-300, -90) starts 10 rows and 80 bytes into the buffer.
				Platform::ScreenImage part = {full.data + (ptrdiff_t) (area.y1 - m_rect.y1) * full.stride + (ptrdiff_t) (area.x1 - m_rect.x1) * 4,
											  full.stride, (unsigned int) (area.x2 - area.x1), (unsigned int) (area.y2 - area.y1)};
				m_screen->Paint(part, area.x1, area.y1);
				m_image_time = hrt_time_micro();
				// Only the area is now current, so asking for a different area later forces a
				// copy.
				m_valid = area;
				m_seen = m_screen->m_generation;
				m_has_image = true;
				++m_screen->m_counters.duplicator_copies;
				m_screen->m_counters.duplicator_pixels += (uint64_t) part.width * part.height;
				m_screen->m_reads.push_back({false, area, call_time, m_image_time, true, timeout_ms});
				return AcquireResult::NEW_IMAGE;
			}
			// No new image means the old one held all along, so the call time is reported.
			m_image_time = call_time;
			m_screen->m_reads.push_back({false, area, call_time, m_image_time, false, timeout_ms});
		}
		// A real duplication waits for a change; a short nap keeps an idle test from spinning.
		if(timeout_ms != 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return AcquireResult::NO_NEW_IMAGE;
	}

	bool HasImage() override { return m_has_image; }

	int64_t GetImageTime() override { return m_image_time; }

	Platform::ScreenImage GetImage() override {
		return {m_buffer.data(), (int) (m_rect.x2 - m_rect.x1) * 4, (unsigned int) (m_rect.x2 - m_rect.x1),
				(unsigned int) (m_rect.y2 - m_rect.y1)};
	}

};

// The cursor path starts as the single point (0, 0), and m_lose_after -1 disables losing.
FakeScreen::FakeScreen(const std::vector<Platform::ScreenRect>& monitors)
	: m_monitors(monitors), m_generation(0), m_duplication_mode(DuplicationMode::WORKS), m_lose_after(-1), m_desktop_hidden(false),
	  m_change_during_wait_ms(0), m_cursor_position_valid(true), m_cursor_path{{0, 0}}, m_cursor_path_next(0),
	  m_cursor{nullptr, 0, 0, 0, 0}, m_cursor_visible(false) {}

uint32_t FakeScreen::PixelAt(int32_t x, int32_t y, unsigned int generation) {
	// Each coordinate is offset by 4096 and masked to 13 bits, so x = -300 stores 3796. Generation
	// 64 wraps to 0.
	return (uint32_t) ((x + 4096) & 0x1fff) | ((uint32_t) ((y + 4096) & 0x1fff) << 13) | ((generation & 0x3f) << 26);
}

// The shift leaves the top 6 bits, the generation modulo 64.
void FakeScreen::DecodePixel(uint32_t pixel, int32_t* x, int32_t* y, unsigned int* generation) {
	*x = (int32_t) (pixel & 0x1fff) - 4096;
	*y = (int32_t) ((pixel >> 13) & 0x1fff) - 4096;
	*generation = pixel >> 26;
}

void FakeScreen::ChangeImage() {
	std::lock_guard<std::mutex> lock(m_mutex);
	// This rectangle covers every coordinate, so it counts as a whole-desktop change.
	ChangeLocked({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
}

void FakeScreen::ChangeImage(const Platform::ScreenRect& rect) {
	std::lock_guard<std::mutex> lock(m_mutex);
	ChangeLocked(rect);
}

uint32_t FakeScreen::DesktopPixel(int32_t x, int32_t y) const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return DesktopPixelLocked(x, y);
}

unsigned int FakeScreen::GetGeneration() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_generation;
}

void FakeScreen::SetDuplicationMode(DuplicationMode mode) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_duplication_mode = mode;
}

void FakeScreen::SetDesktopHidden(bool hidden) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_desktop_hidden = hidden;
}

void FakeScreen::LoseDuplicationAfter(int acquires) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_lose_after = acquires;
}

void FakeScreen::SetChangeDuringWait(unsigned int delay_ms) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_change_during_wait_ms = delay_ms;
}

void FakeScreen::SetCursorPosition(int32_t x, int32_t y) {
	SetCursorPath({{x, y}});
}

void FakeScreen::SetCursorPath(const std::vector<std::pair<int32_t, int32_t>>& path) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_cursor_path = path;
	m_cursor_path_next = 0;
}

void FakeScreen::SetCursorPositionValid(bool valid) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_cursor_position_valid = valid;
}

void FakeScreen::SetCursorShape(unsigned int width, unsigned int height, int hotspot_x, int hotspot_y,
								const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& xor_pixels) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_cursor_pixels = pixels;
	m_cursor_xor_pixels = xor_pixels;
	// A zero width or height hides the cursor. The pixel pointers are filled in by GetCursorImage
	// from the stored vectors.
	m_cursor_visible = (width != 0 && height != 0);
	m_cursor = {nullptr, width, height, hotspot_x, hotspot_y, nullptr};
}

FakeScreen::Counters FakeScreen::GetCounters() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_counters;
}

std::vector<FakeScreen::Read> FakeScreen::GetReads() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_reads;
}

std::vector<Platform::ScreenRect> FakeScreen::GetMonitors() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_monitors;
}

bool FakeScreen::GetCursorPosition(int32_t* x, int32_t* y) {
	std::lock_guard<std::mutex> lock(m_mutex);
	++m_counters.cursor_queries;
	// A query is counted even when it fails.
	if(!m_cursor_position_valid || m_cursor_path.empty())
		return false;
	*x = m_cursor_path[m_cursor_path_next].first;
	*y = m_cursor_path[m_cursor_path_next].second;
	// The path wraps around, so a two-point path alternates between its points.
	m_cursor_path_next = (m_cursor_path_next + 1) % m_cursor_path.size();
	return true;
}

bool FakeScreen::GetCursorImage(Platform::CursorImage* image) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(!m_cursor_visible)
		return false;
	*image = m_cursor;
	image->pixels = m_cursor_pixels.data();
	// An empty XOR vector is reported as no XOR pixels.
	image->xor_pixels = m_cursor_xor_pixels.empty()? nullptr : m_cursor_xor_pixels.data();
	return true;
}

std::unique_ptr<Platform::ScreenGrabber> FakeScreen::CreateGrabber(Platform::UserText*) {
	return std::make_unique<Grabber>(this);
}

std::unique_ptr<Platform::ScreenDuplicator> FakeScreen::CreateDuplicator(const Platform::ScreenRect& rect,
																		 DuplicationStatus* status, Platform::UserText* error) {
	// Every request is counted, including failed ones. A hidden desktop is checked first, then an
	// unavailable duplication.
	std::lock_guard<std::mutex> lock(m_mutex);
	++m_counters.duplicator_requests;
	if(m_desktop_hidden) {
		*status = DuplicationStatus::NOT_NOW;
		return nullptr;
	}
	if(m_duplication_mode == DuplicationMode::UNAVAILABLE) {
		*status = DuplicationStatus::UNAVAILABLE;
		*error = {"FakeScreen", "the fake desktop has no duplication", {}};
		return nullptr;
	}
	for(const Platform::ScreenRect& monitor : m_monitors) {
		// The first monitor that holds the whole rectangle is used, and the duplicator covers all
		// of it. A rectangle spanning two monitors gets NO_MONITOR.
		if(monitor.Contains(rect)) {
			++m_counters.duplicators_created;
			*status = DuplicationStatus::OK;
			return std::make_unique<Duplicator>(this, monitor);
		}
	}
	*status = DuplicationStatus::NO_MONITOR;
	return nullptr;
}

void FakeScreen::ChangeLocked(const Platform::ScreenRect& rect) {
	++m_generation;
	// A change covering everything hides every older one, so dropping them keeps the list short
	// without changing any pixel.
	if(rect.Contains({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}))
		m_changes.clear();
	m_changes.push_back({rect, m_generation});
}

uint32_t FakeScreen::DesktopPixelLocked(int32_t x, int32_t y) const {
	// The search runs newest first, so the latest change covering the point wins. With no covering
	// change, the point shows generation 0.
	for(auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
		if(it->rect.x1 <= x && x < it->rect.x2 && it->rect.y1 <= y && y < it->rect.y2)
			return PixelAt(x, y, it->generation);
	}
	return PixelAt(x, y, 0);
}

// The caller must hold m_mutex. A pixel takes its value from the first monitor that contains it
// and is UNDEFINED_PIXEL if none does.
void FakeScreen::Paint(const Platform::ScreenImage& image, int32_t x, int32_t y) const {
	for(unsigned int row = 0; row < image.height; ++row) {
		uint8_t* line = image.data + (size_t) row * image.stride;
		for(unsigned int col = 0; col < image.width; ++col) {
			int32_t px = x + (int32_t) col, py = y + (int32_t) row;
			uint32_t value = UNDEFINED_PIXEL;
			for(const Platform::ScreenRect& m : m_monitors) {
				if(m.x1 <= px && px < m.x2 && m.y1 <= py && py < m.y2) {
					value = DesktopPixelLocked(px, py);
					break;
				}
			}
			memcpy(line + col * 4, &value, 4);
		}
	}
}

bool FakeScreen::ChangedSince(unsigned int generation, const Platform::ScreenRect& area) const {
	// A linear scan over the change list. A whole-desktop change newer than `generation` overlaps
	// any non-empty area, so it always counts.
	for(const Change& change : m_changes) {
		if(change.generation > generation && change.rect.Overlaps(area))
			return true;
	}
	return false;
}

}
