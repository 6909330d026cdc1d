#pragma once

#include "platform/ScreenCapture.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace testsupport {

// A scripted desktop: monitors anywhere (also at negative coordinates), an image that changes only
// when the test says so, a cursor, and a duplication that works, is unavailable, times out or is lost.
// Each monitor pixel encodes its own position and the image generation (see PixelAt), so a frame
// tells where on the desktop it was taken and how old it is. Thread-safe: the test scripts it while
// a capture thread uses it.
class FakeScreen : public Platform::ScreenPlatform {

public:
	enum class DuplicationMode {
		WORKS, // a new image whenever the desktop changed, otherwise NO_NEW_IMAGE
		UNAVAILABLE, // CreateDuplicator reports UNAVAILABLE
		NEVER_NEW, // the first image, then NO_NEW_IMAGE forever, whatever changes
	};

	struct Counters {
		unsigned int grabs = 0; // successful Grab calls
		unsigned int duplicator_requests = 0; // CreateDuplicator calls
		unsigned int duplicators_created = 0;
		unsigned int acquires = 0;
		unsigned int duplicator_copies = 0; // Acquire calls that copied the desktop
	};

	// What a pixel outside every monitor holds before the capture blanks it.
	static constexpr uint32_t UNDEFINED_PIXEL = 0xa5a5a5a5;

private:
	class Grabber;
	class Duplicator;

	// --- protected by m_mutex
	mutable std::mutex m_mutex;
	std::vector<Platform::ScreenRect> m_monitors;
	unsigned int m_generation;
	DuplicationMode m_duplication_mode;
	int m_lose_after; // acquires until the duplication is lost, or -1
	bool m_cursor_position_valid;
	int32_t m_cursor_x, m_cursor_y;
	std::vector<uint8_t> m_cursor_pixels;
	Platform::CursorImage m_cursor;
	bool m_cursor_visible;
	Counters m_counters;

public:
	explicit FakeScreen(const std::vector<Platform::ScreenRect>& monitors);

	// The desktop's pixel at (x, y) in image generation `generation`, for coordinates in [-4096, 4096):
	// bits 0-12 hold x + 4096, bits 13-25 y + 4096, bits 26-31 the generation (mod 64).
	static uint32_t PixelAt(int32_t x, int32_t y, unsigned int generation);
	// The inverse for monitor pixels.
	static void DecodePixel(uint32_t pixel, int32_t* x, int32_t* y, unsigned int* generation);

	// Changes the whole desktop image (the next generation).
	void ChangeImage();
	unsigned int GetGeneration() const;

	void SetDuplicationMode(DuplicationMode mode);
	// The `acquires`-th Acquire from now on (1 = the next) reports LOST, and every later one too.
	void LoseDuplicationAfter(int acquires);

	void SetCursorPosition(int32_t x, int32_t y);
	// GetCursorPosition fails while `valid` is false.
	void SetCursorPositionValid(bool valid);
	// `pixels`: premultiplied BGRA, width x height. An empty shape hides the cursor.
	void SetCursorShape(unsigned int width, unsigned int height, int hotspot_x, int hotspot_y, const std::vector<uint8_t>& pixels);

	Counters GetCounters() const;

	std::vector<Platform::ScreenRect> GetMonitors() override;
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	bool GetCursorImage(Platform::CursorImage* image) override;
	std::unique_ptr<Platform::ScreenGrabber> CreateGrabber(QString* error) override;
	std::unique_ptr<Platform::ScreenDuplicator> CreateDuplicator(const Platform::ScreenRect& rect, DuplicationStatus* status,
																 QString* error) override;

private:
	// Paints the desktop's rectangle at (x, y) into `image`. Called locked.
	void Paint(const Platform::ScreenImage& image, int32_t x, int32_t y) const;

};

}
