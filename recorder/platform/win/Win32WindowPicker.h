#pragma once

#include "platform/WindowPicker.h"

#include <windows.h>

namespace Platform {

// Window picking on the Windows desktop. Handles are top-level HWNDs.
//
// The list starts at the top-level window that the pointer would click (WindowFromPoint, then its root
// with GetAncestor): windows above it that contain the cursor let clicks through (hidden, disabled or
// transparent for input, such as on-screen overlays), so they are not what the user points at. Without
// a cursor position, or when no window is there, it is the whole z-order.
//
// The frame is what the user sees of the window: DWM's extended frame bounds, which leave out the
// invisible resize borders that GetWindowRect includes, and GetWindowRect where DWM does not say.
// The client area is clipped to the frame, since windows that draw their own title bar claim their
// whole window rectangle as client area.
class Win32WindowPicker : public WindowPicker {

public:
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	std::vector<uint64_t> GetWindowsTopToBottom() override;
	bool GetWindowInfo(uint64_t window, WindowInfo* info) override;

	// The top-level window that a click at (x, y) would reach, or 0 if none.
	uint64_t GetWindowAt(int32_t x, int32_t y);

};

}
