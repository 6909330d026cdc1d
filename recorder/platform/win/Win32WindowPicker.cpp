/*
 * Answers the window picker's queries on the Windows desktop: the cursor position, the top-level
 * window under a point, the z-ordered window list starting at the one under the cursor, and each
 * window's frame, client area, process and visibility. Every query holds a ScopedPhysicalPixels
 * object for its whole duration. Handles are HWND values widened to 64 bits.
 */
#include "platform/win/Win32WindowPicker.h"

#include "platform/win/Win32PhysicalPixels.h"

#include <dwmapi.h>

#include <algorithm>

namespace Platform {

namespace {

// EnumWindows callback: appends each handle to the vector passed in the LPARAM; returning TRUE
// keeps the enumeration going.
BOOL CALLBACK AddWindow(HWND window, LPARAM list) {
	reinterpret_cast<std::vector<uint64_t>*>(list)->push_back(uint64_t(reinterpret_cast<uintptr_t>(window)));
	return TRUE;
}

HWND ToHwnd(uint64_t window) {
	return reinterpret_cast<HWND>(uintptr_t(window));
}

}

bool Win32WindowPicker::GetCursorPosition(int32_t* x, int32_t* y) {
	ScopedPhysicalPixels physical;
	POINT p;
	if(!GetCursorPos(&p))
		return false;
	*x = p.x;
	*y = p.y;
	return true;
}

uint64_t Win32WindowPicker::GetWindowAt(int32_t x, int32_t y) {
	ScopedPhysicalPixels physical;
	HWND hit = WindowFromPoint(POINT{x, y});
	// WindowFromPoint can return a child control; GA_ROOT climbs to its top-level window, which is
	// the kind of handle EnumWindows lists.
	HWND root = (hit != nullptr)? GetAncestor(hit, GA_ROOT) : nullptr;
	return uint64_t(reinterpret_cast<uintptr_t>(root));
}

std::vector<uint64_t> Win32WindowPicker::GetWindowsTopToBottom() {
	ScopedPhysicalPixels physical;
	// One snapshot of the z-order (EnumWindows goes from the top): a walk with GetWindow could loop or
	// skip windows when the order changes meanwhile.
	std::vector<uint64_t> windows;
	EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows));
	int32_t x, y;
	if(!GetCursorPosition(&x, &y))
		return windows;
	uint64_t hit = GetWindowAt(x, y);
	// When nothing was hit, or the hit window is not in the snapshot, the full list is kept.
	auto start = std::find(windows.begin(), windows.end(), hit);
	if(hit != 0 && start != windows.end())
		windows.erase(windows.begin(), start);
	return windows;
}

bool Win32WindowPicker::GetWindowInfo(uint64_t handle, WindowInfo* info) {
	ScopedPhysicalPixels physical;
	HWND window = ToHwnd(handle);
	if(!IsWindow(window))
		return false;

	RECT frame;
	// GetWindowRect is used when the DWM query fails or gives an empty or inverted rectangle.
	if(FAILED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof(frame)))
			|| frame.left >= frame.right || frame.top >= frame.bottom) {
		if(!GetWindowRect(window, &frame))
			return false;
	}
	info->frame = {frame.left, frame.top, frame.right, frame.bottom};

	RECT client;
	if(!GetClientRect(window, &client))
		return false;
	// Both corners at once, so that a right-to-left window's mirrored corners come out right.
	POINT corners[2] = {{client.left, client.top}, {client.right, client.bottom}};
	// MapWindowPoints can return 0 both on failure and for a zero offset, so the error code is
	// cleared first and then checked to tell the two apart.
	SetLastError(0);
	if(MapWindowPoints(window, HWND_DESKTOP, corners, 2) == 0 && GetLastError() != 0)
		return false;
	ScreenRect c = {std::min(corners[0].x, corners[1].x), std::min(corners[0].y, corners[1].y),
					std::max(corners[0].x, corners[1].x), std::max(corners[0].y, corners[1].y)};
	// When clipping to the frame leaves an empty rectangle, the unclipped client rectangle is
	// kept.
	ScreenRect clipped = {std::max(c.x1, info->frame.x1), std::max(c.y1, info->frame.y1),
						  std::min(c.x2, info->frame.x2), std::min(c.y2, info->frame.y2)};
	info->client = clipped.IsEmpty()? c : clipped;

	DWORD process = 0;
	GetWindowThreadProcessId(window, &process);
	info->process_id = process;

	// Cloaked windows (on another virtual desktop, suspended apps) are "visible" but not shown.
	BOOL cloaked = FALSE;
	// A failed query counts as not cloaked.
	if(FAILED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof(cloaked))))
		cloaked = FALSE;
	info->visible = IsWindowVisible(window) && !IsIconic(window) && !cloaked;
	return true;
}

// Creation cannot fail here, so the error text is never set.
std::unique_ptr<WindowPicker> CreateWindowPicker(UserText*) {
	return std::make_unique<Win32WindowPicker>();
}

}
