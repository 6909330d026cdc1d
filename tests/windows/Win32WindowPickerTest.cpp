// Picking windows of the real desktop: the test's own windows are found under points of their title
// bar, client area and child controls, with their frame and client rectangles; windows that clicks pass
// through are passed over.
#include "TestWindow.h"
#include "platform/win/Win32WindowPicker.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

using Platform::ScreenRect;

constexpr RECT CLIENT = {300, 250, 600, 450};

uint64_t Handle(HWND window) {
	return uint64_t(reinterpret_cast<uintptr_t>(window));
}

ScreenRect ToScreenRect(const RECT& r) {
	return {r.left, r.top, r.right, r.bottom};
}

TEST(Win32WindowPicker, FindsTheWindowUnderAPointWithItsRectangles) {
	TestWindow window(CLIENT, WS_OVERLAPPEDWINDOW, WS_EX_TOPMOST);
	ASSERT_NE(window.Handle(), nullptr);
	HWND child = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 50, 30, window.Handle(), nullptr,
								 GetModuleHandleW(nullptr), nullptr);
	ASSERT_NE(child, nullptr);
	TestWindow::PumpMessages(100);
	Platform::Win32WindowPicker picker;

	Platform::WindowInfo info;
	ASSERT_TRUE(picker.GetWindowInfo(Handle(window.Handle()), &info));
	EXPECT_EQ(info.client, ToScreenRect(CLIENT));
	// The frame surrounds the client area, with the title bar above it, and lies within the window's
	// rectangle (which may have invisible borders beyond what is seen).
	RECT outer = CLIENT;
	AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_TOPMOST);
	EXPECT_TRUE(info.frame.Contains(info.client));
	EXPECT_LT(info.frame.y1, info.client.y1);
	EXPECT_TRUE(ToScreenRect(outer).Contains(info.frame));
	EXPECT_EQ(info.process_id, int64_t(GetCurrentProcessId()));
	EXPECT_TRUE(info.visible);
	RECT dwm_frame;
	HRESULT dwm = DwmGetWindowAttribute(window.Handle(), DWMWA_EXTENDED_FRAME_BOUNDS, &dwm_frame, sizeof(dwm_frame));
	std::cout << "[ windows  ] the frame comes from " << (SUCCEEDED(dwm)? "DWM's extended frame bounds" : "GetWindowRect (no DWM)")
			  << std::endl;

	struct PointCase {
		const char* name;
		int32_t x, y;
	};
	const PointCase points[] = {
		{"the client area's middle", (CLIENT.left + CLIENT.right) / 2, (CLIENT.top + CLIENT.bottom) / 2},
		{"the client area's top-left pixel", CLIENT.left, CLIENT.top},
		{"the client area's bottom-right pixel", CLIENT.right - 1, CLIENT.bottom - 1},
		{"a child control", CLIENT.left + 20, CLIENT.top + 20},
		{"the title bar", (CLIENT.left + CLIENT.right) / 2, (info.frame.y1 + CLIENT.top) / 2},
	};
	for(const PointCase& p : points) {
		SCOPED_TRACE(p.name);
		EXPECT_EQ(picker.GetWindowAt(p.x, p.y), Handle(window.Handle()));
		// The list the user picks from starts at the window under the cursor.
		ASSERT_TRUE(SetCursorPos(p.x, p.y));
		int32_t x = 0, y = 0;
		ASSERT_TRUE(picker.GetCursorPosition(&x, &y));
		EXPECT_EQ(x, p.x);
		EXPECT_EQ(y, p.y);
		std::vector<uint64_t> windows = picker.GetWindowsTopToBottom();
		ASSERT_FALSE(windows.empty());
		EXPECT_EQ(windows.front(), Handle(window.Handle()));
	}
	// Just outside the window on the right and below: another window or none.
	EXPECT_NE(picker.GetWindowAt(info.frame.x2 + 5, CLIENT.top + 5), Handle(window.Handle()));
	EXPECT_NE(picker.GetWindowAt(CLIENT.left + 5, info.frame.y2 + 5), Handle(window.Handle()));
}

TEST(Win32WindowPicker, WindowsThatClicksPassThroughArePassedOver) {
	TestWindow window(CLIENT, WS_POPUP, WS_EX_TOPMOST);
	ASSERT_NE(window.Handle(), nullptr);
	// Above it: a translucent overlay that lets clicks through, and a hidden window.
	TestWindow overlay(CLIENT, WS_POPUP, WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);
	ASSERT_NE(overlay.Handle(), nullptr);
	SetLayeredWindowAttributes(overlay.Handle(), 0, 128, LWA_ALPHA);
	TestWindow hidden(CLIENT, WS_POPUP, WS_EX_TOPMOST);
	ASSERT_NE(hidden.Handle(), nullptr);
	ShowWindow(hidden.Handle(), SW_HIDE);
	TestWindow::PumpMessages(100);

	Platform::Win32WindowPicker picker;
	int32_t x = (CLIENT.left + CLIENT.right) / 2, y = (CLIENT.top + CLIENT.bottom) / 2;
	EXPECT_EQ(picker.GetWindowAt(x, y), Handle(window.Handle()));
	ASSERT_TRUE(SetCursorPos(x, y));
	std::vector<uint64_t> windows = picker.GetWindowsTopToBottom();
	ASSERT_FALSE(windows.empty());
	EXPECT_EQ(windows.front(), Handle(window.Handle()));
	EXPECT_EQ(std::count(windows.begin(), windows.end(), Handle(overlay.Handle())), 0);

	Platform::WindowInfo info;
	ASSERT_TRUE(picker.GetWindowInfo(Handle(hidden.Handle()), &info));
	EXPECT_FALSE(info.visible);
	// A window without decorations: the frame is the client area.
	ASSERT_TRUE(picker.GetWindowInfo(Handle(window.Handle()), &info));
	EXPECT_EQ(info.frame, ToScreenRect(CLIENT));
	EXPECT_EQ(info.client, ToScreenRect(CLIENT));
}

TEST(Win32WindowPicker, MinimisedAndClosedWindows) {
	Platform::Win32WindowPicker picker;
	HWND handle;
	{
		TestWindow window(CLIENT, WS_OVERLAPPEDWINDOW, 0);
		handle = window.Handle();
		ASSERT_NE(handle, nullptr);
		Platform::WindowInfo info;
		ShowWindow(handle, SW_MINIMIZE);
		TestWindow::PumpMessages(100);
		ASSERT_TRUE(picker.GetWindowInfo(Handle(handle), &info));
		EXPECT_FALSE(info.visible);
		ShowWindow(handle, SW_RESTORE);
		TestWindow::PumpMessages(100);
		ASSERT_TRUE(picker.GetWindowInfo(Handle(handle), &info));
		EXPECT_TRUE(info.visible);
		std::vector<uint64_t> windows = picker.GetWindowsTopToBottom();
		EXPECT_NE(std::find(windows.begin(), windows.end(), Handle(handle)), windows.end());
	}
	Platform::WindowInfo info;
	EXPECT_FALSE(picker.GetWindowInfo(Handle(handle), &info));
	EXPECT_NE(picker.GetWindowAt((CLIENT.left + CLIENT.right) / 2, (CLIENT.top + CLIENT.bottom) / 2), Handle(handle));
	std::vector<uint64_t> windows = picker.GetWindowsTopToBottom();
	EXPECT_EQ(std::find(windows.begin(), windows.end(), Handle(handle)), windows.end());
}

}
