#pragma once

#include "platform/ScreenCapture.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace testsupport {

// A scripted desktop: monitors anywhere (also at negative coordinates), an image that changes (as a
// whole or in part) only when the test says so, a cursor, and a duplication that works, is
// unavailable, times out or is lost. Each monitor pixel encodes its own position and the generation
// of the last change that covered it (see PixelAt), so a frame tells where on the desktop it was taken
// and how old each part is. Like a real one, the duplication copies only the area it is asked for,
// and only when that area changed; outside the area its image keeps whatever it held. Every read is
// logged with its times, so a test can tell which moment a frame should carry. Thread-safe: the test
// scripts it while a capture thread uses it.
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
		uint64_t duplicator_pixels = 0; // pixels those copies read
		unsigned int cursor_queries = 0; // GetCursorPosition calls
	};

	// One successful Grab or Acquire (LOST ones are not logged), in call order.
	struct Read {
		bool grab;
		Platform::ScreenRect area; // the grabbed rectangle, or the area asked of Acquire
		int64_t call_time; // hrt_time_micro when the call began
		int64_t image_time; // what GetImageTime reports afterwards
		bool new_image; // Grab, or Acquire's NEW_IMAGE
		unsigned int timeout_ms; // what Acquire was given (0 for Grab)
	};

	// What a pixel outside every monitor holds before the capture blanks it.
	static constexpr uint32_t UNDEFINED_PIXEL = 0xa5a5a5a5;

private:
	class Grabber;
	class Duplicator;

	struct Change {
		Platform::ScreenRect rect;
		unsigned int generation;
	};

	// --- protected by m_mutex
	mutable std::mutex m_mutex;
	std::vector<Platform::ScreenRect> m_monitors;
	unsigned int m_generation; // of the latest change
	std::vector<Change> m_changes; // in order; a change of the whole desktop replaces all before it
	DuplicationMode m_duplication_mode;
	int m_lose_after; // acquires until the duplication is lost, or -1
	bool m_desktop_hidden;
	unsigned int m_change_during_wait_ms;
	bool m_cursor_position_valid;
	std::vector<std::pair<int32_t, int32_t>> m_cursor_path;
	size_t m_cursor_path_next;
	std::vector<uint8_t> m_cursor_pixels, m_cursor_xor_pixels;
	Platform::CursorImage m_cursor;
	bool m_cursor_visible;
	Counters m_counters;
	std::vector<Read> m_reads;

public:
	explicit FakeScreen(const std::vector<Platform::ScreenRect>& monitors);

	// The desktop's pixel at (x, y) in image generation `generation`, for coordinates in [-4096, 4096):
	// bits 0-12 hold x + 4096, bits 13-25 y + 4096, bits 26-31 the generation (mod 64).
	static uint32_t PixelAt(int32_t x, int32_t y, unsigned int generation);
	// The inverse for monitor pixels.
	static void DecodePixel(uint32_t pixel, int32_t* x, int32_t* y, unsigned int* generation);

	// Changes the whole desktop image, or the part of it in `rect` (the next generation).
	void ChangeImage();
	void ChangeImage(const Platform::ScreenRect& rect);
	unsigned int GetGeneration() const;
	// The desktop's current pixel at (x, y) on a monitor: PixelAt with the generation of the last
	// change that covered it.
	uint32_t DesktopPixel(int32_t x, int32_t y) const;

	void SetDuplicationMode(DuplicationMode mode);
	// While hidden (another desktop is shown), Grab reports NOT_NOW, CreateDuplicator NOT_NOW and a
	// duplicator's Acquire INTERRUPTED.
	void SetDesktopHidden(bool hidden);
	// The `acquires`-th Acquire from now on (1 = the next) reports LOST, and every later one too.
	void LoseDuplicationAfter(int acquires);
	// From now on the whole desktop changes `delay_ms` into every Acquire (0: never), as if the screen
	// changed while the duplication waited; that Acquire then reads the change, or, when its time-out is
	// shorter, the next one reads it at once.
	void SetChangeDuringWait(unsigned int delay_ms);

	void SetCursorPosition(int32_t x, int32_t y);
	// Each GetCursorPosition returns the next position of `path`, starting over at the end: a pointer
	// that moves between two queries.
	void SetCursorPath(const std::vector<std::pair<int32_t, int32_t>>& path);
	// GetCursorPosition fails while `valid` is false.
	void SetCursorPositionValid(bool valid);
	// `pixels`: premultiplied BGRA, width x height; `xor_pixels` (empty: none) as CursorImage says. An
	// empty shape hides the cursor.
	void SetCursorShape(unsigned int width, unsigned int height, int hotspot_x, int hotspot_y, const std::vector<uint8_t>& pixels,
						const std::vector<uint8_t>& xor_pixels = {});

	Counters GetCounters() const;
	std::vector<Read> GetReads() const;

	std::vector<Platform::ScreenRect> GetMonitors() override;
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	bool GetCursorImage(Platform::CursorImage* image) override;
	std::unique_ptr<Platform::ScreenGrabber> CreateGrabber(Platform::UserText* error) override;
	std::unique_ptr<Platform::ScreenDuplicator> CreateDuplicator(const Platform::ScreenRect& rect, DuplicationStatus* status,
																 Platform::UserText* error) override;
	const char* GetDuplicationName() override { return "the test screen's duplication"; }

private:
	// Always called locked.
	void ChangeLocked(const Platform::ScreenRect& rect);
	uint32_t DesktopPixelLocked(int32_t x, int32_t y) const;
	// Paints the desktop's rectangle at (x, y) into `image`.
	void Paint(const Platform::ScreenImage& image, int32_t x, int32_t y) const;
	// Whether a change after `generation` touched `area`.
	bool ChangedSince(unsigned int generation, const Platform::ScreenRect& area) const;

};

}
