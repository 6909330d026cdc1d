#include "platform/Display.h"

#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

namespace Platform {

namespace {

bool IsSet(const char* name) {
	const char* value = getenv(name);
	return value != nullptr && *value != '\0';
}

// Written at start, before other threads run.
DisplaySession g_session = DisplaySession::X11;
std::string g_session_reason;
bool g_session_chosen = false;

// What the session itself says.
DisplaySession SessionOfEnvironment(std::string* reason) {
	const char* type = getenv("XDG_SESSION_TYPE");
	if(type != nullptr && strcmp(type, "wayland") == 0) {
		*reason = "Wayland (the session's type, XDG_SESSION_TYPE)";
		return DisplaySession::WAYLAND;
	}
	if(type != nullptr && strcmp(type, "x11") == 0) {
		*reason = "X11 (the session's type, XDG_SESSION_TYPE)";
		return DisplaySession::X11;
	}
	if(IsSet("WAYLAND_DISPLAY")) {
		*reason = "Wayland (WAYLAND_DISPLAY is set)";
		return DisplaySession::WAYLAND;
	}
	*reason = "X11";
	return DisplaySession::X11;
}

}

bool ChooseDisplaySession(const std::string& forced, std::string* reason, std::string* error) {
	if(forced == "x11") {
		g_session = DisplaySession::X11;
		*reason = "X11 (chosen on the command line)";
	} else if(forced == "wayland") {
		g_session = DisplaySession::WAYLAND;
		*reason = "Wayland (chosen on the command line)";
	} else if(forced.empty()) {
		g_session = SessionOfEnvironment(reason);
	} else {
		*error = "Unknown session type '" + forced + "' (x11 or wayland).";
		return false;
	}
	g_session_reason = *reason;
	g_session_chosen = true;
	return true;
}

DisplaySession GetDisplaySession() {
	std::string reason;
	return g_session_chosen? g_session : SessionOfEnvironment(&reason);
}

std::string GetDisplaySessionReason() {
	std::string reason;
	return g_session_chosen? g_session_reason : (SessionOfEnvironment(&reason), reason);
}

bool HasDisplay() {
	return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

void KeepRunningWhenDisplayIsLost(void* native_display) {
	if(native_display == nullptr)
		return;
	// Xlib's default I/O error handler ends the process itself, at once and from whatever thread noticed the
	// loss. This one (for every connection: there is only one) leaves that to each connection's exit handler,
	// which ends the process for connections other libraries made, and does nothing for this one.
	XSetIOErrorHandler([](Display*) { return 0; });
	XSetIOErrorExitHandler(static_cast<Display*>(native_display), [](Display*, void*) {}, nullptr);
}

}
