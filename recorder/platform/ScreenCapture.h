#pragma once

#include "platform/UserText.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {

// A rectangle of the desktop in physical pixels: (x1, y1) inclusive, (x2, y2) exclusive. Monitors
// left of or above the primary one have negative coordinates, so every comparison is signed.
struct ScreenRect {
	int32_t x1, y1, x2, y2;

	bool operator==(const ScreenRect& other) const = default;
	bool IsEmpty() const { return x1 >= x2 || y1 >= y2; }
	bool Contains(const ScreenRect& r) const { return x1 <= r.x1 && y1 <= r.y1 && r.x2 <= x2 && r.y2 <= y2; }
	bool Overlaps(const ScreenRect& r) const { return x1 < r.x2 && y1 < r.y2 && r.x1 < x2 && r.y1 < y2; }
};

// A BGRA image (4 bytes per pixel, memory order B, G, R, A, rows top-down) that the caller may read
// and modify in place. The memory belongs to the object that handed out the view; how long it stays
// valid is said where the view is returned. The alpha byte of captured pixels is unspecified.
struct ScreenImage {
	uint8_t* data;
	int stride; // bytes from one row to the next
	unsigned int width, height;
};

// The mouse cursor's shape: premultiplied BGRA pixels (the colour channels are already multiplied by
// alpha), rows packed (stride = 4 x width). The hotspot is the pixel that sits at the cursor position.
// Some cursors also change the desktop under them instead of covering it (the I-beam inverts it):
// `xor_pixels`, when not null, holds BGRA values of the same layout whose colour channels are XORed
// into the result after the blend.
struct CursorImage {
	const uint8_t* pixels = nullptr;
	unsigned int width = 0, height = 0;
	int hotspot_x = 0, hotspot_y = 0;
	const uint8_t* xor_pixels = nullptr;
};

// Captures any rectangle of the desktop, whether it lies on one monitor or not (the slow general
// path). It keeps one image buffer that it reuses while the size stays the same.
class ScreenGrabber {

public:
	enum class GrabResult {
		OK,
		// The desktop could not be read, usually because the rectangle is not completely inside it.
		FAILED,
		// The desktop can't be read at the moment (another desktop, such as that of a security prompt,
		// is shown); the buffer keeps what it held. Trying again later may succeed.
		NOT_NOW,
	};

public:
	virtual ~ScreenGrabber() = default;

	// Makes the buffer width x height pixels, reusing it if it already has that size. Returns false
	// if the memory could not be had (the previous buffer is gone then).
	virtual bool Prepare(unsigned int width, unsigned int height) = 0;

	// Copies the desktop rectangle of the prepared size at (x, y) into the buffer. Parts of the
	// rectangle that no monitor shows hold unspecified pixels.
	virtual GrabResult Grab(int32_t x, int32_t y) = 0;

	// The buffer. Valid until the next Prepare or the grabber's destruction; its contents change
	// only through Grab.
	virtual ScreenImage GetImage() = 0;

	// When the last successful Grab read the desktop (MonotonicMicroseconds of platform/Clock.h).
	virtual int64_t GetImageTime() = 0;

};

// A continuous copy of one monitor's image that is refreshed only where the monitor's content changed,
// and only inside the area the caller records: a small area of a large monitor costs a read of that
// area at most, and changes elsewhere cost no read at all.
class ScreenDuplicator {

public:
	enum class AcquireResult {
		// Pixels inside the area were read: the monitor's content there changed (or had never been read).
		NEW_IMAGE,
		// Nothing inside the area changed within the timeout: the image there still shows the monitor,
		// and no pixels were copied.
		NO_NEW_IMAGE,
		// The duplication broke (the monitor went away or the display server refused a request) and
		// will never work again: the caller drops this object.
		LOST,
		// The duplication stopped for now (another desktop is shown, the display mode changed, a
		// full-screen program took the monitor): the caller drops this object and creates a new one
		// after a while.
		INTERRUPTED,
	};

public:
	virtual ~ScreenDuplicator() = default;

	// The monitor's desktop rectangle. Fixed for the life of the object.
	virtual ScreenRect GetRect() = 0;

	// Brings the image up to date inside `area` (desktop coordinates, inside GetRect; it may differ
	// from call to call, as when the area follows the cursor). If nothing inside `area` has changed
	// since it was last read, waits at most `timeout_ms` milliseconds for a change there and reads it
	// if one comes. Changes outside `area` end no wait and are not read; they are remembered, so
	// a later call whose area covers them reads them at once. Parts of `area` never read before are
	// read at once too (so the first call always reads).
	virtual AcquireResult Acquire(unsigned int timeout_ms, const ScreenRect& area) = 0;

	// Whether an Acquire has succeeded, so that the image is valid inside the last area.
	virtual bool HasImage() = 0;

	// The moment (MonotonicMicroseconds of platform/Clock.h) at which the image inside the last area
	// showed the monitor: for NEW_IMAGE when the pixels were read, for NO_NEW_IMAGE when Acquire was
	// called (nothing there changed from then until it returned, so the image is as true for the
	// moment the caller asked for as for any later one).
	virtual int64_t GetImageTime() = 0;

	// The whole monitor's image (the size of GetRect). Valid until the duplicator is destroyed. Only
	// the part inside the last Acquire's area is sure to be current; elsewhere it may be out of date.
	// Its contents change only through Acquire. The caller may modify pixels but must put them back
	// before the next Acquire, since an unchanged part is not copied again.
	virtual ScreenImage GetImage() = 0;

};

// The screen services of the operating system that screen capture and area selection need.
//
// Thread: an object, and the grabbers and duplicators it made, may be used by one thread at a time
// (the object may be handed from one thread to another, e.g. made on the GUI thread and then used by
// a capture thread alone). Grabbers and duplicators must be destroyed before the object that made them.
class ScreenPlatform {

public:
	enum class DuplicationStatus {
		OK,
		// No monitor contains the whole rectangle. Expected while the rectangle spans monitors or dead
		// space; trying again later may succeed.
		NO_MONITOR,
		// This display cannot duplicate monitors at all (missing extension or resources). Trying
		// again will not help.
		UNAVAILABLE,
		// The monitor can't be duplicated at the moment (another desktop is shown, the display mode is
		// changing). Trying again after a while may succeed.
		NOT_NOW,
	};

public:
	virtual ~ScreenPlatform() = default;

	// The monitors' rectangles in physical pixels, in the display server's own order. Queried anew on
	// each call. Empty if the display reports no monitor.
	virtual std::vector<ScreenRect> GetMonitors() = 0;

	// The cursor's hotspot position in desktop coordinates. False if it cannot be determined (for
	// example while the pointer is on another screen of the display).
	virtual bool GetCursorPosition(int32_t* x, int32_t* y) = 0;

	// The cursor's current shape. False if no cursor is shown or its shape is not available. The
	// pixels stay valid until the next call of GetCursorImage.
	virtual bool GetCursorImage(CursorImage* image) = 0;

	// A grabber for arbitrary rectangles, or null with the reason in `error` if this display cannot
	// be read at all.
	virtual std::unique_ptr<ScreenGrabber> CreateGrabber(UserText* error) = 0;

	// A duplicator of the first monitor (in GetMonitors order) that contains `rect` completely, or null
	// with the reason in `status` (and, for UNAVAILABLE, an explanation in `error`).
	virtual std::unique_ptr<ScreenDuplicator> CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
															   UserText* error) = 0;

	// What the duplicators are made with, named as the system names it (for the log).
	virtual const char* GetDuplicationName() = 0;

};

// The screen services of the display the program runs on. Returns null with the reason in `error` if
// there is no usable display. (Platform code does not log: the caller knows the context.)
std::unique_ptr<ScreenPlatform> CreateScreenPlatform(UserText* error);

}
