#pragma once

#include <string>

namespace Platform {

// The kind of desktop session the program works in.
enum class DisplaySession {
	WINDOWS,
	// The program reads monitors, windows, the pointer and keys itself.
	X11,
	// The program sees only its own windows: the screen comes through the system's screen-cast dialog
	// (platform/ScreenCast.h), and there are no global hotkeys.
	WAYLAND,
};

// Chooses the session once, early (before the GUI toolkit starts, which must use the same window
// system): `forced` "x11" or "wayland" chooses it, an empty one lets the session say (XDG_SESSION_TYPE,
// else WAYLAND_DISPLAY). False with the reason in `error` (UTF-8, English) for any other name or a
// choice this system can't make. `reason` says what was chosen and why, for the log.
bool ChooseDisplaySession(const std::string& forced, std::string* reason, std::string* error);
// The session chosen (the session's own when ChooseDisplaySession was not called or failed), and
// what was chosen and why (English, for the log).
DisplaySession GetDisplaySession();
std::string GetDisplaySessionReason();

// Whether the process can reach a display server at all (on X11: DISPLAY or WAYLAND_DISPLAY set).
// Without one the program can still parse its command line, print help and version and run the
// benchmark, but not open a window.
bool HasDisplay();

// Keeps the window system's client library from ending the process when the connection
// `native_display` (on X11 an Xlib Display*) breaks: requests on it fail from then on instead, so
// the program can still save what it recorded before it ends.
void KeepRunningWhenDisplayIsLost(void* native_display);

}
