#pragma once

#include "platform/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include <atomic>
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
	static std::unique_ptr<X11Screen> Open(const char* display_name, QString* error, bool use_shm = true);

	std::vector<ScreenRect> GetMonitors() override;
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	bool GetCursorImage(CursorImage* image) override;
	std::unique_ptr<ScreenGrabber> CreateGrabber(QString* error) override;
	std::unique_ptr<ScreenDuplicator> CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
													   QString* error) override;

private:
	X11Screen();

	// Reads whatever the server has sent without blocking and hands the events out.
	void ProcessEvents();
	void HandleEvent(XEvent* event);
	// Waits up to `timeout_ms` for data from the server. False on timeout.
	bool WaitForEvents(int timeout_ms);

	static int ErrorHandler(Display* display, XErrorEvent* error);
	static void InstallErrorHandler();

};

// One shared-memory (or, without MIT-SHM, ordinary) image of the root window's pixel format.
class X11Image {

private:
	X11Screen* m_screen;
	XImage* m_image;
	XShmSegmentInfo m_shm;
	bool m_attached;

public:
	explicit X11Image(X11Screen* screen);
	~X11Image();

	// Makes the image width x height, reusing it when the size is the same. Uses shared memory if
	// `use_shm` and it works (`use_shm` is cleared when it does not). False if no memory could be had.
	bool Ensure(unsigned int width, unsigned int height, bool* use_shm);
	void Free();
	// Reads the root window's rectangle at (x, y) into the image. False on an X error.
	bool Read(int32_t x, int32_t y);
	ScreenImage GetView();

};

class X11Grabber : public ScreenGrabber {

private:
	X11Screen* m_screen;
	X11Image m_image;
	bool m_use_shm;

public:
	explicit X11Grabber(X11Screen* screen);

	bool Prepare(unsigned int width, unsigned int height) override;
	bool Grab(int32_t x, int32_t y) override;
	ScreenImage GetImage() override;

};

// A monitor's image in shared memory, refreshed when XDamage on the root window reports a change
// that touches the monitor.
class X11Duplicator : public ScreenDuplicator {
	friend class X11Screen;

private:
	X11Screen* m_screen;
	ScreenRect m_rect;
	X11Image m_image;
	Damage m_damage;
	// Set by damage events that touch the monitor; cleared when the image is refreshed.
	bool m_dirty;
	bool m_has_image;

public:
	// Use Create.
	X11Duplicator(X11Screen* screen, const ScreenRect& rect);
	~X11Duplicator() override;

	// Null with the reason in `error` if the shared image or the damage object cannot be made.
	static std::unique_ptr<X11Duplicator> Create(X11Screen* screen, const ScreenRect& rect, QString* error);

	ScreenRect GetRect() override { return m_rect; }
	AcquireResult Acquire(unsigned int timeout_ms) override;
	bool HasImage() override { return m_has_image; }
	ScreenImage GetImage() override { return m_image.GetView(); }

private:
	void OnDamage(const XDamageNotifyEvent& event);

};

}
