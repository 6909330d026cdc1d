#pragma once

// Driving the real program's windows from outside as a user would: finding them, keys and clicks
// through XTest, closing them as a window manager does. Include after Qt (Xlib's macros clash with
// Qt's names). Needs x11 and xtst.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <strings.h>
#include <thread>

namespace testsupport {

inline bool HasClass(Display* display, Window window, const char* name) {
	XClassHint hint = {};
	if(!XGetClassHint(display, window, &hint))
		return false;
	bool match = (hint.res_class != nullptr && strcasecmp(hint.res_class, name) == 0);
	XFree(hint.res_name);
	XFree(hint.res_class);
	return match;
}

inline bool HasTitle(Display* display, Window window, const char* title) {
	char* name = nullptr;
	if(!XFetchName(display, window, &name) || name == nullptr)
		return false;
	bool match = (std::strcmp(name, title) == 0);
	XFree(name);
	return match;
}

// The first viewable window below `parent` (depth first) for which `matches` holds, at a depth from
// `min_depth` to `max_depth`; 0 if there is none.
inline Window FindViewableWindow(Display* display, Window parent, const std::function<bool(Display*, Window)>& matches,
								 int min_depth = 0, int max_depth = 100, int depth = 0) {
	if(depth > max_depth)
		return 0;
	if(depth >= min_depth && matches(display, parent)) {
		XWindowAttributes attributes;
		if(XGetWindowAttributes(display, parent, &attributes) && attributes.map_state == IsViewable)
			return parent;
	}
	Window root, ret_parent, *children = nullptr;
	unsigned int count = 0;
	if(!XQueryTree(display, parent, &root, &ret_parent, &children, &count))
		return 0;
	Window found = 0;
	for(unsigned int i = 0; i < count && found == 0; ++i)
		found = FindViewableWindow(display, children[i], matches, min_depth, max_depth, depth + 1);
	if(children != nullptr)
		XFree(children);
	return found;
}

// Presses the keys together (in order), then releases them (in reverse order).
inline void PressKeys(Display* display, std::initializer_list<KeySym> keys) {
	for(KeySym key : keys)
		XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
	XSync(display, False);
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	for(auto it = std::rbegin(keys); it != std::rend(keys); ++it)
		XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
	XSync(display, False);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

inline void ClickWindow(Display* display, Window window, unsigned int button) {
	XWindowAttributes attributes;
	XGetWindowAttributes(display, window, &attributes);
	int x, y;
	Window child;
	XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x, &y, &child);
	XTestFakeMotionEvent(display, -1, x, y, 0);
	XTestFakeButtonEvent(display, button, True, 0);
	XTestFakeButtonEvent(display, button, False, 0);
	XSync(display, False);
}

inline void CloseWindow(Display* display, Window window) {
	XEvent event = {};
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
	event.xclient.data.l[1] = CurrentTime;
	XSendEvent(display, window, False, NoEventMask, &event);
	XFlush(display);
}

}
