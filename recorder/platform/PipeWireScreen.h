#pragma once

#include "platform/ScreenCapture.h"
#include "platform/StaleRegion.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Platform {

class PipeWireDuplicator;

// A screen cast's video stream, consumed from PipeWire, as a screen with one monitor: (0, 0) to the
// stream's size when it started. Images come in shared-memory buffers (memfd or plain memory) in
// one of the 32-bit RGB formats; the newest buffer is kept until a newer one arrives, and duplicators
// copy from it what changed inside their area, as far as the damage metadata tells (everything when
// the producer sends none). Each image is stamped with the producer's time (the buffer header's
// CLOCK_MONOTONIC presentation time), or with its arrival where it gives none. The pointer comes as
// cursor metadata where the stream carries it.
//
// Thread: PipeWire's own thread runs the stream; everything it shares with the users of this object
// is guarded by that thread loop's lock.
class PipeWireScreen : public ScreenPlatform {
	friend class PipeWireDuplicator;

public:
	// How long Open waits for the first image.
	static constexpr int FIRST_IMAGE_TIMEOUT_MS = 10000;

private:
	// Immutable after Open.
	pw_thread_loop* m_loop;
	pw_context* m_context;
	pw_core* m_core;
	pw_stream* m_stream;
	// Tells when the producer's node goes away (the stream itself would only pause, waiting for another).
	pw_registry* m_registry;
	uint32_t m_node_id;
	spa_hook m_core_listener, m_stream_listener, m_registry_listener;
	// Called on PipeWire's thread once the stream has broken for good.
	std::function<void()> m_on_lost;

	// --- guarded by the thread loop's lock:
	spa_video_info_raw m_format;
	bool m_format_known;
	// The newest complete image, held out of the stream until a newer one arrives.
	pw_buffer* m_held;
	int64_t m_held_time;
	ScreenRect m_rect; // the monitor: the stream's size when it first ran
	std::vector<PipeWireDuplicator*> m_duplicators;
	bool m_lost;
	// The pointer, in stream coordinates; premultiplied BGRA.
	bool m_cursor_visible, m_cursor_has_metadata;
	int32_t m_cursor_x, m_cursor_y;
	std::vector<uint8_t> m_cursor_pixels;
	unsigned int m_cursor_width, m_cursor_height;
	int m_cursor_hotspot_x, m_cursor_hotspot_y;
	// Counts the shapes that arrived.
	uint64_t m_cursor_shapes;
	// A copy for GetCursorImage's caller, which reads it without the lock; made again only for a new shape.
	std::vector<uint8_t> m_cursor_copy;
	uint64_t m_cursor_copy_shape;

public:
	~PipeWireScreen() override;

	// Consumes node `node_id` of the PipeWire remote `fd` (which this object owns from the call on,
	// also when it fails). Waits until the first image has arrived. Null with the reason in `error`
	// when the stream can't be had. `on_lost` is called (on PipeWire's thread) if the stream later
	// breaks: the producer ended it or PipeWire went away.
	static std::unique_ptr<PipeWireScreen> Open(int fd, uint32_t node_id, std::function<void()> on_lost, UserText* error);

	std::vector<ScreenRect> GetMonitors() override;
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	bool GetCursorImage(CursorImage* image) override;
	std::unique_ptr<ScreenGrabber> CreateGrabber(UserText* error) override;
	std::unique_ptr<ScreenDuplicator> CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
													   UserText* error) override;
	const char* GetDuplicationName() override { return "the desktop portal's screen cast over PipeWire"; }

	// Whether the stream has broken for good. Any thread.
	bool IsLost();
	// From now on nobody is told when the stream breaks (the one to tell is going away). Any thread.
	void ForgetLostHandler();
	// Ends the stream for its users as if it had broken (the cast it belongs to was closed). Any thread.
	void End();

private:
	PipeWireScreen();
	void Close();

	// The stream's callbacks, on PipeWire's thread with the lock held.
	static void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message);
	static void OnStateChanged(void* data, pw_stream_state old_state, pw_stream_state state, const char* error);
	static void OnParamChanged(void* data, uint32_t id, const spa_pod* param);
	static void OnProcess(void* data);
	static void OnGlobalRemoved(void* data, uint32_t id);
	void MarkLost();
	void ReadCursor(spa_buffer* buffer);

};

// The stream's image, refreshed where the stream's damage says it changed.
class PipeWireDuplicator : public ScreenDuplicator {
	friend class PipeWireScreen;

private:
	PipeWireScreen* m_screen;
	ScreenRect m_rect;
	std::vector<uint8_t> m_pixels;
	// --- guarded by the screen's thread loop lock:
	StaleRegion m_stale;
	// --- used by the thread that acquires:
	bool m_has_image;
	int64_t m_image_time;

public:
	PipeWireDuplicator(PipeWireScreen* screen, const ScreenRect& rect);
	~PipeWireDuplicator() override;

	ScreenRect GetRect() override { return m_rect; }
	AcquireResult Acquire(unsigned int timeout_ms, const ScreenRect& area) override;
	bool HasImage() override { return m_has_image; }
	int64_t GetImageTime() override { return m_image_time; }
	ScreenImage GetImage() override;

private:
	// Copies the part `part` (inside m_rect) of the held image into the pixels; parts the image
	// doesn't cover (it got smaller) become black. Lock held.
	void CopyFromHeld(const ScreenRect& part);

};

}
