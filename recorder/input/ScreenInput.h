#pragma once

#include "av/SourceSink.h"
#include "platform/ScreenCapture.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The video source of a recording: a thread that grabs a rectangle of the desktop as BGRA images at
// the times the first connected sink asks for, optionally draws the cursor into them, and pushes
// them. The rectangle is fixed, follows the cursor (smoothed), or jumps to the monitor under the
// cursor. Pixels come from the duplication of one monitor when the rectangle lies on one and that
// works, from a grab of the rectangle otherwise; the choice is made per frame. A frame is stamped with
// the moment its image showed the desktop, and the cursor is drawn at the position the rectangle was
// computed from (one pointer query per frame).
class ScreenInput : public QObject, public VideoSource {
	Q_OBJECT

public:
	using Rect = Platform::ScreenRect;

	static constexpr unsigned int MAX_SIZE = 20000;
	// The longest wait for a changed monitor image per frame: half the time to the next frame the sink
	// asks for, so that a change is stamped on the frame nearest to it (a change after that is read
	// with the next frame); DUPLICATION_TIMEOUT_MS when the sink keeps no frame grid.
	static constexpr unsigned int DUPLICATION_TIMEOUT_MS = 16;
	static unsigned int GetDuplicationTimeout(int64_t frame_interval);

private:
	// Immutable after construction.
	unsigned int m_x, m_y, m_width, m_height;
	bool m_record_cursor, m_follow_cursor, m_follow_fullscreen;
	Rect m_screen_bbox;
	std::vector<Rect> m_screen_rects, m_screen_dead_space;

	// Set up by Init; afterwards used by the input thread only (and released by Free after the join).
	std::shared_ptr<Platform::ScreenPlatform> m_platform;
	std::unique_ptr<Platform::ScreenGrabber> m_grabber;
	std::unique_ptr<Platform::ScreenDuplicator> m_duplicator;
	bool m_duplication_disabled;
	// While duplication is stopped for now (another desktop is shown): when it is tried again
	// (hrt_time_micro), INT64_MIN when it may be tried at once.
	int64_t m_duplication_retry_time;
	// Whether the grabber's buffer holds a desktop image to show again while the desktop can't be read;
	// whether that is being done (for the log).
	bool m_grab_image_valid, m_desktop_hidden;
	// Pixels under the cursor in a duplicated image, put back after the push; the region they came from.
	std::vector<uint8_t> m_cursor_saved;
	uint8_t* m_cursor_saved_target;
	int m_cursor_saved_stride;
	unsigned int m_cursor_saved_width, m_cursor_saved_height;

	// Frame rate measurement. The counter is written by the input thread; the rest belongs to the one
	// thread that calls GetFPS.
	std::atomic<uint32_t> m_frame_counter;
	int64_t m_fps_last_timestamp;
	uint32_t m_fps_last_counter;
	double m_fps_current;

	std::thread m_thread;
	std::atomic<bool> m_should_stop;

	// --- protected by m_rect_mutex: the rectangle of the latest frame.
	std::mutex m_rect_mutex;
	unsigned int m_current_x, m_current_y, m_current_width, m_current_height;

public:
	// x and y are the two's complement of the (possibly negative) desktop coordinates. `platform`
	// gives the screen services; null means the display the program runs on. Logs and throws
	// ScreenCaptureException if the size is invalid or the screen can't be read.
	ScreenInput(unsigned int x, unsigned int y, unsigned int width, unsigned int height, bool record_cursor,
				 bool follow_cursor, bool follow_fullscreen, std::shared_ptr<Platform::ScreenPlatform> platform = nullptr);
	~ScreenInput() override;

	// The rectangle of the latest frame. Any thread.
	void GetCurrentRectangle(unsigned int* x, unsigned int* y, unsigned int* width, unsigned int* height);
	void GetCurrentSize(unsigned int* width, unsigned int* height);

	// Frames per second since the previous measurement; a measurement less than half a second after the
	// previous one returns the previous value. One calling thread only.
	double GetFPS();

	// The union of all monitors, the monitors, and the parts of the union that no monitor shows, as
	// read at construction. Any thread.
	Rect GetScreenBoundingBox() const { return m_screen_bbox; }
	const std::vector<Rect>& GetScreens() const { return m_screen_rects; }
	const std::vector<Rect>& GetDeadSpace() const { return m_screen_dead_space; }

signals:
	// The rectangle of a frame differs from the previous one. Emitted by the input thread with the
	// rectangle lock held: connect queued and call GetCurrentRectangle.
	void CurrentRectangleChanged();

private:
	void Init(std::shared_ptr<Platform::ScreenPlatform> platform);
	void Free();

	void UpdateScreenConfiguration();
	bool EnsureDIB(unsigned int width, unsigned int height);
	bool TryInitDxgi(const Rect& rect);
	// Brings the duplicated image up to date inside `area`.
	bool AcquireDxgiFrame(unsigned int timeout_ms, const Rect& area);
	// Copies the duplicated image of `area` into the grabber's buffer, to be shown again while the
	// desktop can't be read.
	void KeepDuplicatedImage(const Rect& area);
	// Draws the cursor, whose hotspot is at (cursor_x, cursor_y), into `image`, which shows the desktop
	// at (x, y). With `save`, the pixels it covers are kept first, for RestoreCursor.
	void DrawCursor(const Platform::ScreenImage& image, int32_t x, int32_t y, int32_t cursor_x, int32_t cursor_y, bool save);
	void RestoreCursor();

	void InputThread();

};
