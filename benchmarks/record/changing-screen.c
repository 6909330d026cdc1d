/* A moving picture for recording benchmarks: a window over the whole screen of $DISPLAY, repainted
 * `fps` times a second (default 30) until the process is stopped. Each frame has a new background
 * colour, moving coloured blocks and a tile of fresh noise, so every captured frame differs and the
 * encoder has some real work, without the whole screen being noise (which no encoder keeps up with).
 * Usage: changing-screen [fps] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define BLOCKS 24
#define NOISE_W 320
#define NOISE_H 240

static volatile sig_atomic_t g_stop = 0;

static void OnSignal(int sig) {
	(void) sig;
	g_stop = 1;
}

static uint32_t Random(uint32_t* state) {
	/* xorshift32: cheap, and the same picture sequence on every run */
	uint32_t x = *state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	*state = x;
	return x;
}

int main(int argc, char* argv[]) {
	int fps = (argc > 1)? atoi(argv[1]) : 30;
	if(fps < 1)
		fps = 30;

	Display* display = XOpenDisplay(NULL);
	if(display == NULL) {
		fprintf(stderr, "changing-screen: cannot open display\n");
		return 1;
	}
	int screen = DefaultScreen(display);
	int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
	Visual* visual = DefaultVisual(display, screen);
	int depth = DefaultDepth(display, screen);

	/* Override-redirect: no window manager decides where it goes, it simply covers the screen. */
	XSetWindowAttributes attributes;
	memset(&attributes, 0, sizeof(attributes));
	attributes.override_redirect = True;
	attributes.background_pixel = 0;
	Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, (unsigned int) width, (unsigned int) height,
								  0, depth, InputOutput, visual, CWOverrideRedirect | CWBackPixel, &attributes);
	XMapRaised(display, window);
	GC gc = XCreateGC(display, window, 0, NULL);

	char* noise_data = malloc((size_t) NOISE_W * NOISE_H * 4);
	XImage* noise = XCreateImage(display, visual, (unsigned int) depth, ZPixmap, 0, noise_data, NOISE_W, NOISE_H, 32, 0);
	if(noise_data == NULL || noise == NULL) {
		fprintf(stderr, "changing-screen: cannot create the noise image\n");
		return 1;
	}

	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = OnSignal;
	sigaction(SIGTERM, &action, NULL);
	sigaction(SIGINT, &action, NULL);

	uint32_t state = 0x9e3779b9u;
	struct timespec next;
	clock_gettime(CLOCK_MONOTONIC, &next);
	for(unsigned int frame = 0; !g_stop; ++frame) {
		unsigned int t = frame % 256;
		XSetForeground(display, gc, (unsigned long) ((t << 16) | ((255 - t) << 8) | ((t * 3) & 255)));
		XFillRectangle(display, window, gc, 0, 0, (unsigned int) width, (unsigned int) height);
		for(int i = 0; i < BLOCKS; ++i) {
			/* each block moves along its own line at its own speed, wrapping at the edges */
			int w = 80 + i * 9, h = 60 + i * 5;
			int x = (int) ((i * 311 + frame * (unsigned int) (3 + i)) % (unsigned int) (width + w)) - w;
			int y = (int) ((i * 173 + frame * (unsigned int) (1 + i % 5)) % (unsigned int) (height + h)) - h;
			XSetForeground(display, gc, (unsigned long) (0x404040u + (uint32_t) i * 0x0a1733u) & 0xffffffu);
			XFillRectangle(display, window, gc, x, y, (unsigned int) w, (unsigned int) h);
		}
		uint32_t* pixels = (uint32_t*) noise_data;
		for(int i = 0; i < NOISE_W * NOISE_H; ++i)
			pixels[i] = Random(&state) & 0xffffffu;
		XPutImage(display, window, gc, noise, 0, 0, (width - NOISE_W) / 2, (height - NOISE_H) / 2, NOISE_W, NOISE_H);
		XSync(display, False);

		next.tv_nsec += 1000000000L / fps;
		while(next.tv_nsec >= 1000000000L) {
			next.tv_nsec -= 1000000000L;
			++next.tv_sec;
		}
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
	}

	XDestroyImage(noise); /* frees noise_data too */
	XFreeGC(display, gc);
	XDestroyWindow(display, window);
	XCloseDisplay(display);
	return 0;
}
