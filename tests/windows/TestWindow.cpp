/*
 * Registers one window class per process and creates a top-level window whose client area lands on
 * the requested desktop rectangle. The object's pointer is stored in the window's user data before
 * WindowProcedure is swapped in, so WM_PAINT can reach Paint, which fills four quadrants from
 * quadrant. Repaint and the destructor pump the thread's messages, so paints and destruction are
 * handled before the test captures or moves on.
 */
#include "TestWindow.h"

namespace {

const wchar_t* CLASS_NAME = L"VistrelTestWindow";

void RegisterClassOnce() {
	static bool done = [] {
		WNDCLASSEXW c = {};
		c.cbSize = sizeof(c);
		// Messages sent during CreateWindowExW take this default path; the constructor installs
		// WindowProcedure afterwards.
		c.lpfnWndProc = DefWindowProcW; // replaced per window
		c.hInstance = GetModuleHandleW(nullptr);
		c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
		c.lpszClassName = CLASS_NAME;
		return RegisterClassExW(&c) != 0;
	}();
	(void) done;
}

}

TestWindow::TestWindow(const RECT& client, DWORD style, DWORD ex_style) : m_window(nullptr) {
	RegisterClassOnce();
	RECT outer = client;
	// The rectangle grows outward by the frame that style and ex_style add, so the client area,
	// not the outer window, covers `client`.
	AdjustWindowRectEx(&outer, style, FALSE, ex_style);
	m_window = CreateWindowExW(ex_style, CLASS_NAME, L"Vistrel test window", style, outer.left, outer.top,
							   outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
	if(m_window == nullptr)
		return;
	// The pointer is stored before the procedure is swapped in, so WindowProcedure never runs on
	// this window without it.
	SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
	SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProcedure));
	ShowWindow(m_window, SW_SHOWNORMAL);
	SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
	SetForegroundWindow(m_window);
	Repaint();
}

TestWindow::~TestWindow() {
	if(m_window != nullptr)
		DestroyWindow(m_window);
	PumpMessages(50);
}

void TestWindow::Repaint() {
	InvalidateRect(m_window, nullptr, FALSE);
	UpdateWindow(m_window);
	GdiFlush();
	PumpMessages(50);
}

COLORREF TestWindow::ColourAt(int x, int y) const {
	RECT client;
	GetClientRect(m_window, &client);
	// The split at half the client size matches Paint's; e.g. a 200 by 100 client and the point
	// (100, 49) give column 1, row 0, so quadrant[1].
	int column = (x >= client.right / 2)? 1 : 0, row = (y >= client.bottom / 2)? 1 : 0;
	return quadrant[row * 2 + column];
}

void TestWindow::PumpMessages(int milliseconds) {
	DWORD end = GetTickCount() + DWORD(milliseconds);
	do {
		MSG message;
		while(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
			TranslateMessage(&message);
			DispatchMessageW(&message);
		}
		Sleep(5);
	} while(int(end - GetTickCount()) > 0);
}

void TestWindow::Paint(HDC dc) {
	RECT client;
	GetClientRect(m_window, &client);
	int half_x = client.right / 2, half_y = client.bottom / 2;
	RECT parts[4] = {{0, 0, half_x, half_y}, {half_x, 0, client.right, half_y},
					 {0, half_y, half_x, client.bottom}, {half_x, half_y, client.right, client.bottom}};
	for(int i = 0; i < 4; ++i) {
		HBRUSH brush = CreateSolidBrush(quadrant[i]);
		FillRect(dc, &parts[i], brush);
		DeleteObject(brush);
	}
}

LRESULT CALLBACK TestWindow::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
	auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
	if(self != nullptr && message == WM_PAINT) {
		PAINTSTRUCT paint;
		HDC dc = BeginPaint(window, &paint);
		self->Paint(dc);
		EndPaint(window, &paint);
		return 0;
	}
	// Returning 1 reports the background as erased, so nothing is drawn there before the
	// quadrants.
	if(message == WM_ERASEBKGND)
		return 1;
	return DefWindowProcW(window, message, wparam, lparam);
}
