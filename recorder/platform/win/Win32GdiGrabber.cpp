#include "platform/Clock.h"
#include "platform/win/Win32PhysicalPixels.h"
#include "platform/win/Win32Screen.h"

#include <cwchar>
#include <string>

namespace Platform {

namespace {

// This file's texts for the user, in a translation context of their own. They are not marked for the
// translation catalogue yet: it holds what the Linux program shows, and no program built for Windows
// shows them; untranslated, they appear in English.
UserText Text(const char* source, std::vector<std::string> arguments = {}) {
	return UserText{"Platform::Win32Screen", source, std::move(arguments)};
}

// Whether the desktop that gets the user's input is the one this thread draws on. Not while the
// secure desktop (a security prompt, the lock screen) is shown: that one can't even be opened.
bool InputDesktopIsOurs() {
	HDESK input = OpenInputDesktop(0, FALSE, GENERIC_READ);
	if(input == nullptr)
		return false;
	wchar_t input_name[256] = {}, our_name[256] = {};
	DWORD needed = 0;
	bool same = GetUserObjectInformationW(input, UOI_NAME, input_name, sizeof(input_name) - sizeof(wchar_t), &needed)
			&& GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, our_name, sizeof(our_name) - sizeof(wchar_t), &needed)
			&& wcscmp(input_name, our_name) == 0;
	CloseDesktop(input);
	return same;
}

}

Win32Grabber::Win32Grabber()
	: m_memory_dc(nullptr), m_bitmap(nullptr), m_previous_bitmap(nullptr), m_bits(nullptr), m_width(0),
	  m_height(0), m_image_time(0) {}

Win32Grabber::~Win32Grabber() {
	FreeBitmap();
	if(m_memory_dc != nullptr)
		DeleteDC(m_memory_dc);
}

std::unique_ptr<Win32Grabber> Win32Grabber::Create(UserText* error) {
	ScopedPhysicalPixels physical;
	std::unique_ptr<Win32Grabber> grabber(new Win32Grabber());
	HDC screen_dc = GetDC(nullptr);
	if(screen_dc == nullptr) {
		*error = Text("Can't get the screen's device context (error %1).",
					  {std::to_string(GetLastError())});
		return nullptr;
	}
	grabber->m_memory_dc = CreateCompatibleDC(screen_dc);
	ReleaseDC(nullptr, screen_dc);
	if(grabber->m_memory_dc == nullptr) {
		*error = Text("Can't create a memory device context (error %1).",
					  {std::to_string(GetLastError())});
		return nullptr;
	}
	return grabber;
}

void Win32Grabber::FreeBitmap() {
	if(m_bitmap != nullptr) {
		SelectObject(m_memory_dc, m_previous_bitmap);
		DeleteObject(m_bitmap);
	}
	m_bitmap = nullptr;
	m_previous_bitmap = nullptr;
	m_bits = nullptr;
	m_width = 0;
	m_height = 0;
}

bool Win32Grabber::Prepare(unsigned int width, unsigned int height) {
	if(m_bitmap != nullptr && width == m_width && height == m_height)
		return true;
	FreeBitmap();
	if(width == 0 || height == 0 || width > 0x7fffffff / 4 / height)
		return false;
	BITMAPINFO info = {};
	info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info.bmiHeader.biWidth = LONG(width);
	info.bmiHeader.biHeight = -LONG(height); // top-down, as the image is handed out
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	info.bmiHeader.biCompression = BI_RGB;
	void* bits = nullptr;
	// (With DIB_RGB_COLORS no device context is needed.)
	HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
	if(bitmap == nullptr || bits == nullptr)
		return false;
	m_previous_bitmap = SelectObject(m_memory_dc, bitmap);
	if(m_previous_bitmap == nullptr || m_previous_bitmap == HGDI_ERROR) {
		DeleteObject(bitmap);
		m_previous_bitmap = nullptr;
		return false;
	}
	m_bitmap = bitmap;
	m_bits = static_cast<uint8_t*>(bits);
	m_width = width;
	m_height = height;
	return true;
}

ScreenGrabber::GrabResult Win32Grabber::Grab(int32_t x, int32_t y) {
	if(m_bitmap == nullptr)
		return GrabResult::FAILED;
	ScopedPhysicalPixels physical;
	// The screen's context is had for each grab: it must be released by the thread that got it, and the
	// grabber may move between threads.
	HDC screen_dc = GetDC(nullptr);
	if(screen_dc == nullptr)
		return InputDesktopIsOurs()? GrabResult::FAILED : GrabResult::NOT_NOW;
	int64_t before = MonotonicMicroseconds();
	// CAPTUREBLT: layered (translucent, tool-tip) windows are part of what the user sees.
	bool ok = BitBlt(m_memory_dc, 0, 0, int(m_width), int(m_height), screen_dc, x, y, SRCCOPY | CAPTUREBLT);
	// GDI may batch the copy: it must be done before the pixels are read through the pointer.
	GdiFlush();
	m_image_time = before + (MonotonicMicroseconds() - before) / 2;
	ReleaseDC(nullptr, screen_dc);
	if(ok)
		return GrabResult::OK;
	// While the secure desktop (a security prompt, the lock screen) is shown, ours can't be read.
	return InputDesktopIsOurs()? GrabResult::FAILED : GrabResult::NOT_NOW;
}

ScreenImage Win32Grabber::GetImage() {
	if(m_bits == nullptr)
		return {nullptr, 0, 0, 0};
	// A 32-bit DIB's rows are always DWORD-aligned, hence packed.
	return {m_bits, int(m_width * 4), m_width, m_height};
}

}
