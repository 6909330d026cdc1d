#pragma once

// A window of the test's own on the private X server whose colour changes every 200 ms, so that a
// recording of it must show known colours. Override-redirect: no window manager moves it.
#include "support/TestServers.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace e2e {

struct Colour {
	const char* name;
	int r, g, b;
};
inline const Colour COLOURS[] = {{"red", 230, 20, 20}, {"green", 20, 200, 20}, {"blue", 20, 20, 230}};

class ChangingWindow {
	Display* m_display;
	Window m_window;
	std::thread m_thread;
	std::atomic<bool> m_stop{false};

public:
	ChangingWindow(int x, int y, unsigned int width, unsigned int height) {
		m_display = XOpenDisplay(testsupport::XDisplayName().c_str());
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = True;
		m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent,
								 InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
		XMapRaised(m_display, m_window);
		XSync(m_display, False);
		m_thread = std::thread([this, width, height] {
			GC gc = XCreateGC(m_display, m_window, 0, nullptr);
			for(unsigned int i = 0; !m_stop; ++i) {
				const Colour& c = COLOURS[i % 3];
				XSetForeground(m_display, gc, (unsigned long)(c.r << 16 | c.g << 8 | c.b));
				XFillRectangle(m_display, m_window, gc, 0, 0, width, height);
				XSync(m_display, False);
				std::this_thread::sleep_for(std::chrono::milliseconds(200));
			}
			XFreeGC(m_display, gc);
		});
	}
	~ChangingWindow() {
		m_stop = true;
		m_thread.join();
		XDestroyWindow(m_display, m_window);
		XCloseDisplay(m_display);
	}
	ChangingWindow(const ChangingWindow&) = delete;
	ChangingWindow& operator=(const ChangingWindow&) = delete;
};

// Whether every colour of COLOURS appears in the middle of some frame of a decoded video.
template<typename DecodedVideo>
bool HasColour(const DecodedVideo& video, const Colour& colour) {
	for(size_t i = 0; i < video.thumbnails.size(); ++i) {
		int r, g, b;
		video.Pixel(i, 0.5, 0.5, &r, &g, &b);
		if(std::abs(r - colour.r) < 30 && std::abs(g - colour.g) < 30 && std::abs(b - colour.b) < 30)
			return true;
	}
	return false;
}

}
