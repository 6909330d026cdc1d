#pragma once

#include "platform/ScreenCapture.h"
#include "platform/UserText.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {

// What area selection needs to know about one top-level window of the desktop.
struct WindowInfo {
	// The window as the user sees it, with its decorations (title bar, borders), in physical desktop
	// pixels. Equal to `client` for a window that has no decorations.
	ScreenRect frame;
	// The window's own content without decorations, in physical desktop pixels.
	ScreenRect client;
	// The process that owns the window, or 0 when the window does not say.
	int64_t process_id;
	// Whether the window is shown on the desktop (mapped, not minimised, not input-only).
	bool visible;
};

// Finds the windows under the mouse cursor so that the user can pick one to record.
//
// Windows are named by opaque handles that stay meaningful only for a short while: a window may
// close at any moment, after which GetWindowInfo fails for its handle. Nothing here logs.
//
// Thread: one thread at a time (in practice the GUI thread, while a selection is in progress).
class WindowPicker {

public:
	virtual ~WindowPicker() = default;

	// The cursor's hotspot in physical desktop pixels. False if it cannot be determined.
	virtual bool GetCursorPosition(int32_t* x, int32_t* y) = 0;

	// The top-level windows in stacking order, the topmost first. Includes hidden windows and the
	// windows of the calling process: the caller filters with GetWindowInfo.
	virtual std::vector<uint64_t> GetWindowsTopToBottom() = 0;

	// Fills `info` for a handle from GetWindowsTopToBottom. False if the window no longer exists.
	virtual bool GetWindowInfo(uint64_t window, WindowInfo* info) = 0;

};

// The window picker of the display the program runs on, or null with the reason in `error` if there
// is none.
std::unique_ptr<WindowPicker> CreateWindowPicker(UserText* error);

}
