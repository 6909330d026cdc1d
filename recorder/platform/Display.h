#pragma once

namespace Platform {

// Whether the process can reach a display server at all (on X11: DISPLAY or WAYLAND_DISPLAY set).
// Without one the program can still parse its command line, print help and version and run the
// benchmark, but not open a window.
bool HasDisplay();

// Keeps the window system's client library from ending the process when the connection
// `native_display` (on X11 an Xlib Display*) breaks: requests on it fail from then on instead, so
// the program can still save what it recorded before it ends.
void KeepRunningWhenDisplayIsLost(void* native_display);

}
