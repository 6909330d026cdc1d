#include "platform/Display.h"

#include <cstdlib>

#include <X11/Xlib.h>

namespace Platform {

namespace {

bool IsSet(const char* name) {
	const char* value = getenv(name);
	return value != nullptr && *value != '\0';
}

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
