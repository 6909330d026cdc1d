#pragma once

#include "platform/WindowPicker.h"

#include <xcb/xcb.h>

namespace Platform {

// Window picking on an X server, over an XCB connection of its own (XCB reports a failed request
// with its reply, so a window that closes meanwhile needs no process-wide error handler).
//
// The stacking order comes from the window manager's _NET_CLIENT_LIST_STACKING when it publishes one;
// its entries are client windows, whose decorations are given by _NET_FRAME_EXTENTS. Without it the
// root window's children are used (XQueryTree order): each child is a window manager's frame around
// the client window that carries WM_STATE, or, without a window manager, the client itself. The
// owning process is _NET_WM_PID of the client window.
class X11WindowPicker : public WindowPicker {

private:
	// Immutable after Open.
	xcb_connection_t* m_connection;
	xcb_window_t m_root;
	xcb_atom_t m_atom_client_list_stacking, m_atom_frame_extents, m_atom_wm_pid, m_atom_wm_state;

	// Whether the last GetWindowsTopToBottom used the window manager's client list (its handles
	// are client windows) or the root's children (its handles are top-level windows).
	bool m_handles_are_clients;

public:
	~X11WindowPicker() override;

	// Connects to `display_name` (null: $DISPLAY). Null with the reason in `error` if that fails.
	static std::unique_ptr<X11WindowPicker> Open(const char* display_name, UserText* error);

	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	std::vector<uint64_t> GetWindowsTopToBottom() override;
	bool GetWindowInfo(uint64_t window, WindowInfo* info) override;

private:
	X11WindowPicker();

	xcb_atom_t InternAtom(const char* name);
	// The 32-bit values of a property of `window`, empty if it has none.
	std::vector<uint32_t> GetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
	bool HasProperty(xcb_window_t window, xcb_atom_t property);
	// The window's outer rectangle (border included) and its inner rectangle, in root coordinates.
	bool GetRects(xcb_window_t window, ScreenRect* outer, ScreenRect* inner);
	// The first window at or below `window` (breadth first, a few levels) that has WM_STATE, or 0.
	xcb_window_t FindClient(xcb_window_t window);

};

}
