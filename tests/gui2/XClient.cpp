// A tiny X client for the window-picking test: one window of another process, with its process id
// and, optionally, frame extents as a window manager would publish them. Runs until it is killed.
//
//     gui2_xclient X Y WIDTH HEIGHT [LEFT RIGHT TOP BOTTOM]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char* argv[]) {
	if(argc != 5 && argc != 9) {
		fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [LEFT RIGHT TOP BOTTOM]\n", argv[0]);
		return 2;
	}
	Display* display = XOpenDisplay(nullptr);
	if(display == nullptr) {
		fprintf(stderr, "can't open the display\n");
		return 1;
	}
	int x = atoi(argv[1]), y = atoi(argv[2]);
	unsigned int width = atoi(argv[3]), height = atoi(argv[4]);
	Window root = DefaultRootWindow(display);
	XSetWindowAttributes attributes = {};
	attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
	Window window = XCreateWindow(display, root, x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
								  CWBackPixel, &attributes);
	unsigned long pid = getpid();
	XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
					reinterpret_cast<unsigned char*>(&pid), 1);
	if(argc == 9) {
		unsigned long extents[4] = {strtoul(argv[5], nullptr, 10), strtoul(argv[6], nullptr, 10),
									strtoul(argv[7], nullptr, 10), strtoul(argv[8], nullptr, 10)};
		XChangeProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
						PropModeReplace, reinterpret_cast<unsigned char*>(extents), 4);
	}
	XMapWindow(display, window);
	XSync(display, False);
	for(;;) {
		XEvent event;
		XNextEvent(display, &event);
	}
}
