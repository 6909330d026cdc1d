#pragma once

#include <windows.h>

#include <cstdint>

// A top-level window of the test's own whose client area is painted through GDI in four quadrants of
// known colours, so that a capture of the screen can be checked pixel by pixel.
class TestWindow {

public:
	// Colours of the quadrants: top left, top right, bottom left, bottom right.
	COLORREF quadrant[4] = {RGB(220, 30, 40), RGB(20, 200, 60), RGB(10, 40, 230), RGB(250, 240, 90)};

private:
	HWND m_window;

public:
	// A window whose client area covers `client` (desktop coordinates), with the given styles; shown,
	// on top, in the foreground.
	TestWindow(const RECT& client, DWORD style, DWORD ex_style);
	~TestWindow();
	TestWindow(const TestWindow&) = delete;
	TestWindow& operator=(const TestWindow&) = delete;

	HWND Handle() const { return m_window; }

	// Paints again with the current colours and lets the window system pass it on.
	void Repaint();

	// The colour expected at a point of the client area (client coordinates).
	COLORREF ColourAt(int x, int y) const;

	// Handles the thread's window messages for `milliseconds`.
	static void PumpMessages(int milliseconds);

private:
	static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
	void Paint(HDC dc);

};

// The BGRA bytes of a captured pixel as a COLORREF (alpha ignored).
inline COLORREF PixelColour(const uint8_t* bgra) {
	return RGB(bgra[2], bgra[1], bgra[0]);
}
