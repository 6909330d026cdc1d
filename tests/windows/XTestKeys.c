/* A Linux helper for the Windows tests run under Wine: types keys on the X display ($DISPLAY) through
 * XTest, as a user at the keyboard would, on request over a loopback TCP connection. It listens on
 * 127.0.0.1 (a free port, printed on the first line of its output) and serves one connection at a time,
 * one request per line, answering "ok" or "error <what>" once the X server has processed the events:
 *   keys <keysym> ...          presses the keys in order, then releases them in reverse order
 *   hold <ms> <keysym> ...     the same, with the keys held down for <ms> milliseconds
 *   move <x> <y>               moves the pointer to screen coordinates
 *   click <x> <y>              moves the pointer there and clicks the left button
 * Keysyms are X names (Control_L, Shift_L, r, F5, Caps_Lock). It runs until it is killed. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_KEYS 8

static void SleepMs(long ms) {
	struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&t, NULL);
}

/* Handles one request line; writes the answer into `answer`. */
static void Handle(Display* display, char* line, char* answer, size_t answer_size) {
	char* words[MAX_KEYS + 2];
	int count = 0;
	for(char* word = strtok(line, " \t\r\n"); word != NULL && count < MAX_KEYS + 2; word = strtok(NULL, " \t\r\n"))
		words[count++] = word;
	if(count == 0) {
		snprintf(answer, answer_size, "error empty request\n");
		return;
	}
	if((strcmp(words[0], "move") == 0 || strcmp(words[0], "click") == 0) && count == 3) {
		XTestFakeMotionEvent(display, -1, atoi(words[1]), atoi(words[2]), CurrentTime);
		XSync(display, False);
		if(words[0][0] == 'c') {
			/* A hand's pace: the program sees the pointer arrive, then the press, then the release. */
			SleepMs(150);
			XTestFakeButtonEvent(display, 1, True, CurrentTime);
			XSync(display, False);
			SleepMs(80);
			XTestFakeButtonEvent(display, 1, False, CurrentTime);
			XSync(display, False);
		}
		snprintf(answer, answer_size, "ok\n");
		return;
	}
	int first = 1;
	long hold_ms = 0;
	if(strcmp(words[0], "hold") == 0 && count >= 3) {
		hold_ms = atol(words[1]);
		first = 2;
	} else if(strcmp(words[0], "keys") != 0 || count < 2) {
		snprintf(answer, answer_size, "error unknown request %s\n", words[0]);
		return;
	}
	KeyCode codes[MAX_KEYS];
	int keys = 0;
	for(int i = first; i < count; ++i) {
		KeySym keysym = XStringToKeysym(words[i]);
		KeyCode code = (keysym == NoSymbol)? 0 : XKeysymToKeycode(display, keysym);
		if(code == 0) {
			snprintf(answer, answer_size, "error no key for %s\n", words[i]);
			return;
		}
		codes[keys++] = code;
	}
	for(int i = 0; i < keys; ++i) {
		XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
		XSync(display, False);
		SleepMs(20);
	}
	if(hold_ms > 0)
		SleepMs(hold_ms);
	for(int i = keys - 1; i >= 0; --i) {
		XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
		XSync(display, False);
		SleepMs(20);
	}
	snprintf(answer, answer_size, "ok\n");
}

int main(void) {
	Display* display = XOpenDisplay(NULL);
	int event_base, error_base, major, minor;
	if(display == NULL || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
		fprintf(stderr, "xtest-keys: no X display with the XTest extension\n");
		return 1;
	}
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if(listener < 0 || bind(listener, (struct sockaddr*) &address, sizeof(address)) != 0 || listen(listener, 4) != 0
			|| getsockname(listener, (struct sockaddr*) &address, &length) != 0) {
		perror("xtest-keys: listening on 127.0.0.1");
		return 1;
	}
	printf("%d\n", ntohs(address.sin_port));
	fflush(stdout);
	for( ; ; ) {
		int connection = accept(listener, NULL, NULL);
		if(connection < 0)
			continue;
		char line[512];
		size_t used = 0;
		ssize_t n;
		while((n = read(connection, line + used, sizeof(line) - 1 - used)) > 0) {
			used += (size_t) n;
			line[used] = '\0';
			char* end;
			while((end = strchr(line, '\n')) != NULL) {
				*end = '\0';
				char answer[256];
				Handle(display, line, answer, sizeof(answer));
				if(write(connection, answer, strlen(answer)) < 0)
					break;
				size_t rest = used - (size_t) (end + 1 - line);
				memmove(line, end + 1, rest);
				used = rest;
				line[used] = '\0';
			}
			if(used == sizeof(line) - 1)
				used = 0;
		}
		close(connection);
	}
}
