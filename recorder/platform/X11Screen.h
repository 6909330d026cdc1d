#pragma once

#include "platform/ScreenCapture.h"
#include "platform/StaleRegion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Platform {

class X11Duplicator;
class X11Image;

// Screen services of an X server, over a connection of its own. Monitors come from RandR 1.5, else
// Xinerama, else the root window. Images are read with MIT-SHM where the server offers it.
class X11Screen : public ScreenPlatform {
	friend class X11Grabber;
	friend class X11Image;
	friend class X11Duplicator;

private:
	// Immutable after Open.
	Display* m_display;
	Window m_root;
	Visual* m_visual;
	int m_depth;
	bool m_has_shm, m_has_xfixes, m_has_damage, m_has_randr15, m_has_xinerama;
	int m_xfixes_event_base, m_damage_event_base;

	// Written by the process-wide error handler (on whichever thread reads the reply), read by the
	// thread that uses this object.
	std::atomic<unsigned int> m_error_count;
	std::atomic<int> m_last_error_code;
	// Set by the connection's exit handler, on the thread that noticed the loss. From then on nothing is
	// sent on the connection: Xlib may wait forever for a reply that will not come.
	std::atomic<bool> m_connection_lost;

	// The duplicators alive on this connection, to hand them their damage events.
	std::vector<X11Duplicator*> m_duplicators;

	// The cursor shape, fetched again only after the server reported a change. Change events are
	// asked for on first use, so that a capture without cursor doesn't collect them.
	std::vector<uint8_t> m_cursor_pixels;
	unsigned int m_cursor_width, m_cursor_height;
	int m_cursor_hotspot_x, m_cursor_hotspot_y;
	bool m_cursor_events_selected, m_cursor_valid, m_cursor_changed;

public:
	~X11Screen() override;

	// Connects to `display_name` (null: $DISPLAY). Returns null with the reason in `error` if that
	// fails or the server's pixel format is not 32-bit BGRA. Without `use_shm` images are read the
	// slow way even where MIT-SHM works (as they are on a server on another machine).
	static std::unique_ptr<X11Screen> Open(const char* display_name, UserText* error, bool use_shm = true);

	std::vector<ScreenRect> GetMonitors() override;
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	bool GetCursorImage(CursorImage* image) override;
	std::unique_ptr<ScreenGrabber> CreateGrabber(UserText* error) override;
	std::unique_ptr<ScreenDuplicator> CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
													   UserText* error) override;
	const char* GetDuplicationName() override { return "X damage tracking with shared memory (XDamage, XShm)"; }

private:
	X11Screen();

	// Reads whatever the server has sent without blocking and hands the events out.
	void ProcessEvents();
	void HandleEvent(XEvent* event);
	// Waits up to `timeout_ms` for data from the server. False on timeout.
	bool WaitForEvents(int timeout_ms);

	static int ErrorHandler(Display* display, XErrorEvent* error);
	static void InstallErrorHandler();
	static void ConnectionLostHandler(Display* display, void* screen);

};

// A buffer of the root window's pixel format (BGRA, rows packed) into which rectangles of the root
// window are read: shared memory where MIT-SHM works, so that the server writes the pixels straight
// into it, ordinary memory otherwise.
class X11Image {

private:
	X11Screen* m_screen;
	XShmSegmentInfo m_shm;
	bool m_attached;
	uint8_t* m_data; // the segment, or malloc'd memory
	size_t m_capacity; // bytes
	unsigned int m_width, m_height;
	// Where narrow rectangles are read before they are copied into place (shared memory only).
	std::unique_ptr<X11Image> m_staging;

public:
	explicit X11Image(X11Screen* screen);
	~X11Image();

	// Makes the image width x height, keeping the memory if it is large enough. Uses shared memory if
	// `use_shm` and it works (`use_shm` is cleared when it does not). False if no memory could be had.
	bool Ensure(unsigned int width, unsigned int height, bool* use_shm);
	void Free();
	// Reads the root window's rectangle `source` into the image with its top-left corner at (to_x, to_y).
	// The rectangle must fit. False on an X error.
	bool Read(const ScreenRect& source, unsigned int to_x, unsigned int to_y);
	ScreenImage GetView();

};

class X11Grabber : public ScreenGrabber {

private:
	X11Screen* m_screen;
	X11Image m_image;
	bool m_use_shm;
	int64_t m_image_time;

public:
	explicit X11Grabber(X11Screen* screen);

	bool Prepare(unsigned int width, unsigned int height) override;
	GrabResult Grab(int32_t x, int32_t y) override;
	ScreenImage GetImage() override;
	int64_t GetImageTime() override { return m_image_time; }

};

// A monitor's image, refreshed where XDamage on the root window reports changes. Damage is fetched
// as exact rectangles and kept as the stale part of the image; only the stale part inside the
// caller's area is read.
class X11Duplicator : public ScreenDuplicator {
	friend class X11Screen;

private:
	X11Screen* m_screen;
	ScreenRect m_rect;
	X11Image m_image;
	Damage m_damage;
	// Receives the damage that XDamageSubtract takes from the server.
	XserverRegion m_parts;
	// The server reported damage that has not been fetched yet.
	bool m_damage_pending;
	// Parts of the monitor (desktop coordinates) whose image is out of date. Starts as the monitor.
	StaleRegion m_stale;
	bool m_has_image;
	int64_t m_image_time;
	uint64_t m_pixels_read;

public:
	// Use Create.
	X11Duplicator(X11Screen* screen, const ScreenRect& rect);
	~X11Duplicator() override;

	// Null with the reason in `error` if the shared image or the damage object cannot be made.
	static std::unique_ptr<X11Duplicator> Create(X11Screen* screen, const ScreenRect& rect, UserText* error);

	ScreenRect GetRect() override { return m_rect; }
	AcquireResult Acquire(unsigned int timeout_ms, const ScreenRect& area) override;
	bool HasImage() override { return m_has_image; }
	int64_t GetImageTime() override { return m_image_time; }
	ScreenImage GetImage() override { return m_image.GetView(); }

	// Pixels read from the server since creation, for measurements.
	uint64_t GetPixelsRead() const { return m_pixels_read; }

private:
	void OnDamage();
	// Moves the damage the server collected into the stale list. False on an X error.
	bool FetchDamage();

};

}
