#include "platform/win/Win32Screen.h"

#include "platform/win/Win32PhysicalPixels.h"

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT rect, LPARAM list) {
	// The whole monitor, not its work area: the taskbar is recorded too.
	reinterpret_cast<std::vector<ScreenRect>*>(list)->push_back({rect->left, rect->top, rect->right, rect->bottom});
	return TRUE;
}

// A bitmap's pixels as 32-bit BGRA rows, top-down and packed; a monochrome bitmap's bits come out as
// black (0) or white (0xffffff) pixels.
bool ReadBitmap(HBITMAP bitmap, unsigned int width, unsigned int height, std::vector<uint32_t>* pixels) {
	BITMAPINFO info = {};
	info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info.bmiHeader.biWidth = LONG(width);
	info.bmiHeader.biHeight = -LONG(height);
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	info.bmiHeader.biCompression = BI_RGB;
	pixels->assign(size_t(width) * height, 0);
	HDC dc = GetDC(nullptr);
	if(dc == nullptr)
		return false;
	int rows = GetDIBits(dc, bitmap, 0, height, pixels->data(), &info, DIB_RGB_COLORS);
	ReleaseDC(nullptr, dc);
	return rows == int(height);
}

}

bool ReadCursorShape(HCURSOR cursor, CursorShape* shape) {
	ICONINFO icon;
	if(!GetIconInfo(cursor, &icon))
		return false;
	// GetIconInfo made copies of the bitmaps, which are ours to delete.
	struct Bitmaps {
		ICONINFO& icon;
		~Bitmaps() {
			if(icon.hbmMask != nullptr)
				DeleteObject(icon.hbmMask);
			if(icon.hbmColor != nullptr)
				DeleteObject(icon.hbmColor);
		}
	} bitmaps{icon};

	BITMAP mask_info;
	if(icon.hbmMask == nullptr || GetObjectW(icon.hbmMask, sizeof(mask_info), &mask_info) != sizeof(mask_info))
		return false;
	unsigned int width = mask_info.bmWidth, height = mask_info.bmHeight;
	// A monochrome cursor has no colour bitmap: its mask holds the AND mask above the XOR mask.
	bool monochrome = (icon.hbmColor == nullptr);
	if(monochrome)
		height /= 2;
	if(width == 0 || height == 0)
		return false;

	std::vector<uint32_t> mask, colour;
	if(!ReadBitmap(icon.hbmMask, width, monochrome? height * 2 : height, &mask))
		return false;
	if(!monochrome && !ReadBitmap(icon.hbmColor, width, height, &colour))
		return false;
	bool has_alpha = !monochrome && std::any_of(colour.begin(), colour.end(), [](uint32_t p) { return (p >> 24) != 0; });

	size_t count = size_t(width) * height;
	shape->pixels.assign(count * 4, 0);
	shape->xor_pixels.assign(count * 4, 0);
	bool any_xor = false;
	for(size_t i = 0; i < count; ++i) {
		uint8_t* out = shape->pixels.data() + i * 4;
		if(has_alpha) {
			// Icon bitmaps carry straight alpha.
			uint32_t p = colour[i], a = p >> 24;
			out[0] = uint8_t(((p & 0xff) * a + 127) / 255);
			out[1] = uint8_t((((p >> 8) & 0xff) * a + 127) / 255);
			out[2] = uint8_t((((p >> 16) & 0xff) * a + 127) / 255);
			out[3] = uint8_t(a);
			continue;
		}
		// The screen is ANDed with the mask, then XORed with the colour.
		bool keep_screen = (mask[i] & 0xffffff) != 0;
		uint32_t x = (monochrome? mask[count + i] : colour[i]) & 0xffffff;
		if(!keep_screen) {
			uint32_t opaque = x | 0xff000000u;
			std::memcpy(out, &opaque, 4);
		} else if(x != 0) {
			// The screen shows through, XORed (inverted where x is white).
			std::memcpy(shape->xor_pixels.data() + i * 4, &x, 4);
			any_xor = true;
		}
	}
	if(!any_xor)
		shape->xor_pixels.clear();
	shape->width = width;
	shape->height = height;
	shape->hotspot_x = int(icon.xHotspot);
	shape->hotspot_y = int(icon.yHotspot);
	return true;
}

Win32Screen::Win32Screen() : m_cursor_handle(nullptr), m_cursor_valid(false) {}

std::vector<ScreenRect> Win32Screen::GetMonitors() {
	ScopedPhysicalPixels physical;
	std::vector<ScreenRect> monitors;
	if(!EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors)))
		monitors.clear();
	return monitors;
}

bool Win32Screen::GetCursorPosition(int32_t* x, int32_t* y) {
	ScopedPhysicalPixels physical;
	POINT p;
	// Fails while another desktop (the log-on screen, an elevation prompt) has the input.
	if(!GetCursorPos(&p))
		return false;
	*x = p.x;
	*y = p.y;
	return true;
}

bool Win32Screen::GetCursorImage(CursorImage* image) {
	ScopedPhysicalPixels physical;
	CURSORINFO info = {};
	info.cbSize = sizeof(info);
	if(!GetCursorInfo(&info) || (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr)
		return false;
	if(info.hCursor != m_cursor_handle || !m_cursor_valid) {
		// A cursor handle stands for one shape as long as it exists, so the bitmaps are read only
		// when the handle changes.
		m_cursor_handle = info.hCursor;
		m_cursor_valid = ReadCursorShape(info.hCursor, &m_cursor);
	}
	if(!m_cursor_valid)
		return false;
	image->pixels = m_cursor.pixels.data();
	image->width = m_cursor.width;
	image->height = m_cursor.height;
	image->hotspot_x = m_cursor.hotspot_x;
	image->hotspot_y = m_cursor.hotspot_y;
	image->xor_pixels = m_cursor.xor_pixels.empty()? nullptr : m_cursor.xor_pixels.data();
	return true;
}

std::unique_ptr<ScreenGrabber> Win32Screen::CreateGrabber(UserText* error) {
	return Win32Grabber::Create(error);
}

std::unique_ptr<ScreenDuplicator> Win32Screen::CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
																UserText* error) {
	ScopedPhysicalPixels physical;
	ScreenRect monitor;
	std::unique_ptr<DxgiFrames> frames = DxgiFrames::Create(rect, &monitor, status, error);
	if(frames == nullptr)
		return nullptr;
	return std::make_unique<Win32Duplicator>(monitor, std::move(frames));
}

std::unique_ptr<ScreenPlatform> CreateScreenPlatform(UserText*) {
	// The desktop of a Windows session is always there; whether it can be read is found out by
	// CreateGrabber and CreateDuplicator.
	return std::make_unique<Win32Screen>();
}

}
