// The screen services on the real desktop: the monitor list against the display the tests run on,
// GDI grabs and desktop duplication of a window that the test paints with known colours, and the
// cursor's shape read from cursors the test makes.
#include "TestWindow.h"
#include "platform/win/Win32Screen.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::ScreenRect;

// Where the test window's client area lies on the desktop.
constexpr RECT WINDOW_CLIENT = {100, 120, 260, 220};

// Grabs until `check` accepts the image or `timeout_ms` has passed: what a window paints reaches the
// screen a little later.
bool GrabUntil(Platform::ScreenGrabber* grabber, int32_t x, int32_t y, const std::function<bool(const Platform::ScreenImage&)>& check,
			   int timeout_ms = 5000) {
	DWORD start = GetTickCount();
	for( ; ; ) {
		if(grabber->Grab(x, y) == Platform::ScreenGrabber::GrabResult::OK && check(grabber->GetImage()))
			return true;
		if(int(GetTickCount() - start) > timeout_ms)
			return false;
		TestWindow::PumpMessages(20);
	}
}

const uint8_t* PixelAt(const Platform::ScreenImage& image, unsigned int x, unsigned int y) {
	return image.data + ptrdiff_t(y) * image.stride + ptrdiff_t(x) * 4;
}

// Every pixel of the window inside the image (the image's top-left corner at (x, y) of the desktop)
// shows the colour the window painted there; returns the first one that does not.
std::string CompareWithWindow(const Platform::ScreenImage& image, int32_t x, int32_t y, const TestWindow& window) {
	for(unsigned int row = 0; row < image.height; ++row) {
		for(unsigned int column = 0; column < image.width; ++column) {
			int32_t desktop_x = x + int32_t(column), desktop_y = y + int32_t(row);
			if(desktop_x < WINDOW_CLIENT.left || desktop_x >= WINDOW_CLIENT.right || desktop_y < WINDOW_CLIENT.top
					|| desktop_y >= WINDOW_CLIENT.bottom)
				continue;
			COLORREF expected = window.ColourAt(desktop_x - WINDOW_CLIENT.left, desktop_y - WINDOW_CLIENT.top);
			COLORREF found = PixelColour(PixelAt(image, column, row));
			if(found != expected) {
				char text[128];
				std::snprintf(text, sizeof(text), "at (%d, %d): %06lx instead of %06lx", int(desktop_x), int(desktop_y),
							  (unsigned long) found, (unsigned long) expected);
				return text;
			}
		}
	}
	return "";
}

TEST(Win32Screen, MonitorListIsTheDisplaysScreen) {
	// The script that runs the tests knows the size it gave its X server.
	const char* size = std::getenv("VISTREL_TEST_SCREEN_SIZE");
	if(size == nullptr)
		GTEST_SKIP() << "VISTREL_TEST_SCREEN_SIZE (the display's size as WIDTHxHEIGHT) is not set";
	int width = 0, height = 0;
	ASSERT_EQ(std::sscanf(size, "%dx%d", &width, &height), 2) << size;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> screen = Platform::CreateScreenPlatform(&error);
	ASSERT_NE(screen, nullptr) << error.English();
	std::vector<ScreenRect> expected = {{0, 0, width, height}};
	EXPECT_EQ(screen->GetMonitors(), expected);
}

struct GrabCase {
	const char* name;
	int32_t x, y;
	unsigned int width, height;
};

TEST(Win32Screen, GdiGrabShowsWhatTheWindowPainted) {
	TestWindow window(WINDOW_CLIENT, WS_POPUP, WS_EX_TOPMOST);
	ASSERT_NE(window.Handle(), nullptr);
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> screen = Platform::CreateScreenPlatform(&error);
	ASSERT_NE(screen, nullptr) << error.English();
	std::unique_ptr<Platform::ScreenGrabber> grabber = screen->CreateGrabber(&error);
	ASSERT_NE(grabber, nullptr) << error.English();

	// One grabber for all, so the buffer is made again for every new size; odd sizes give rows whose
	// length is no multiple of 16 bytes, and the quadrants' borders fall inside every rectangle.
	const GrabCase cases[] = {
		{"the window exactly", WINDOW_CLIENT.left, WINDOW_CLIENT.top, 160, 100},
		{"the window with a margin", WINDOW_CLIENT.left - 10, WINDOW_CLIENT.top - 7, 181, 117},
		{"an odd part across the quadrants", WINDOW_CLIENT.left + 61, WINDOW_CLIENT.top + 33, 37, 23},
		{"one pixel on a quadrant's corner", WINDOW_CLIENT.left + 80, WINDOW_CLIENT.top + 50, 1, 1},
		{"the window again", WINDOW_CLIENT.left, WINDOW_CLIENT.top, 160, 100},
	};
	for(const GrabCase& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(grabber->Prepare(c.width, c.height));
		std::string mismatch;
		bool ok = GrabUntil(grabber.get(), c.x, c.y, [&](const Platform::ScreenImage& image) {
			mismatch = CompareWithWindow(image, c.x, c.y, window);
			return mismatch.empty();
		});
		EXPECT_TRUE(ok) << mismatch;
		Platform::ScreenImage image = grabber->GetImage();
		EXPECT_EQ(image.width, c.width);
		EXPECT_EQ(image.height, c.height);
		EXPECT_EQ(image.stride, int(c.width * 4));
	}

	// A new colour is seen by the next grab.
	window.quadrant[3] = RGB(5, 6, 7);
	window.Repaint();
	ASSERT_TRUE(grabber->Prepare(160, 100));
	std::string mismatch;
	EXPECT_TRUE(GrabUntil(grabber.get(), WINDOW_CLIENT.left, WINDOW_CLIENT.top, [&](const Platform::ScreenImage& image) {
		mismatch = CompareWithWindow(image, WINDOW_CLIENT.left, WINDOW_CLIENT.top, window);
		return mismatch.empty();
	})) << mismatch;
	EXPECT_GT(grabber->GetImageTime(), 0);

	// Handed to another thread, as to a capture thread, which grabs with it and ends it.
	std::thread capture([&grabber, &window, &mismatch] {
		std::unique_ptr<Platform::ScreenGrabber> moved = std::move(grabber);
		mismatch = (moved->Grab(WINDOW_CLIENT.left, WINDOW_CLIENT.top) == Platform::ScreenGrabber::GrabResult::OK)? CompareWithWindow(moved->GetImage(), WINDOW_CLIENT.left,
																						  WINDOW_CLIENT.top, window) : "Grab failed";
	});
	capture.join();
	EXPECT_EQ(mismatch, "");
}

TEST(Win32Screen, GrabberWithoutPreparedBufferFails) {
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenGrabber> grabber = Platform::Win32Grabber::Create(&error);
	ASSERT_NE(grabber, nullptr) << error.English();
	EXPECT_EQ(grabber->Grab(0, 0), Platform::ScreenGrabber::GrabResult::FAILED);
	EXPECT_EQ(grabber->GetImage().data, nullptr);
	EXPECT_FALSE(grabber->Prepare(0, 10));
	EXPECT_FALSE(grabber->Prepare(100000, 100000)); // 40 GB
	EXPECT_EQ(grabber->GetImage().data, nullptr);
}

// Desktop duplication where this system offers it; where it does not, the reason is reported and the
// GDI grab that the capture falls back to shows the window correctly.
TEST(Win32Screen, DuplicationOrItsFallbackShowsWhatTheWindowPainted) {
	TestWindow window(WINDOW_CLIENT, WS_POPUP, WS_EX_TOPMOST);
	ASSERT_NE(window.Handle(), nullptr);
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> screen = Platform::CreateScreenPlatform(&error);
	ASSERT_NE(screen, nullptr) << error.English();
	ScreenRect area = {WINDOW_CLIENT.left, WINDOW_CLIENT.top, WINDOW_CLIENT.right, WINDOW_CLIENT.bottom};

	Platform::ScreenPlatform::DuplicationStatus status;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = screen->CreateDuplicator(area, &status, &error);
	if(status == Platform::ScreenPlatform::DuplicationStatus::OK) {
		ASSERT_NE(duplicator, nullptr);
		std::cout << "[ capture  ] this system duplicates the desktop (DXGI)" << std::endl;
		RecordProperty("capture_path", "dxgi");
		EXPECT_TRUE(duplicator->GetRect().Contains(area));
		auto acquire_until_shown = [&]() {
			DWORD start = GetTickCount();
			do {
				if(duplicator->Acquire(100, area) == Platform::ScreenDuplicator::AcquireResult::LOST)
					return std::string("lost");
				if(duplicator->HasImage()) {
					Platform::ScreenImage full = duplicator->GetImage();
					ScreenRect monitor = duplicator->GetRect();
					Platform::ScreenImage part = {full.data + ptrdiff_t(area.y1 - monitor.y1) * full.stride + (area.x1 - monitor.x1) * 4,
												  full.stride, unsigned(area.x2 - area.x1), unsigned(area.y2 - area.y1)};
					std::string mismatch = CompareWithWindow(part, area.x1, area.y1, window);
					if(mismatch.empty())
						return mismatch;
				}
				TestWindow::PumpMessages(10);
			} while(GetTickCount() - start < 5000);
			return std::string("the window's colours never showed");
		};
		EXPECT_EQ(acquire_until_shown(), "");
		window.quadrant[0] = RGB(1, 2, 3);
		window.Repaint();
		EXPECT_EQ(acquire_until_shown(), "");
		return;
	}

	ASSERT_EQ(duplicator, nullptr);
	// The window lies on the one monitor, so "no monitor" would be wrong here.
	ASSERT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::UNAVAILABLE);
	EXPECT_FALSE(error.IsEmpty());
	std::cout << "[ capture  ] no desktop duplication here (" << error.English() << "): GDI capture" << std::endl;
	RecordProperty("capture_path", "gdi");
	std::unique_ptr<Platform::ScreenGrabber> grabber = screen->CreateGrabber(&error);
	ASSERT_NE(grabber, nullptr) << error.English();
	ASSERT_TRUE(grabber->Prepare(area.x2 - area.x1, area.y2 - area.y1));
	std::string mismatch;
	EXPECT_TRUE(GrabUntil(grabber.get(), area.x1, area.y1, [&](const Platform::ScreenImage& image) {
		mismatch = CompareWithWindow(image, area.x1, area.y1, window);
		return mismatch.empty();
	})) << mismatch;
}

TEST(Win32Screen, DuplicationOfRectangleOnNoMonitorIsRefused) {
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> screen = Platform::CreateScreenPlatform(&error);
	ASSERT_NE(screen, nullptr) << error.English();
	std::vector<ScreenRect> monitors = screen->GetMonitors();
	ASSERT_FALSE(monitors.empty());
	// Sticks out of the first monitor on the right (and no monitor lies there in the test's display).
	ScreenRect outside = {monitors[0].x2 - 10, monitors[0].y1, monitors[0].x2 + 10, monitors[0].y1 + 10};
	Platform::ScreenPlatform::DuplicationStatus status;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = screen->CreateDuplicator(outside, &status, &error);
	EXPECT_EQ(duplicator, nullptr);
	if(status == Platform::ScreenPlatform::DuplicationStatus::UNAVAILABLE) {
		// Where nothing can be duplicated at all, that is the answer for every rectangle.
		std::cout << "[ capture  ] no desktop duplication here: " << error.English() << std::endl;
		EXPECT_FALSE(error.IsEmpty());
	} else {
		EXPECT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::NO_MONITOR);
	}
}

// ---- The cursor ----

// A 16 x 16 monochrome cursor with four bands of rows: screen kept (transparent), black, white,
// screen inverted.
HCURSOR MakeMonochromeCursor(int hotspot_x, int hotspot_y) {
	uint8_t and_plane[16 * 2], xor_plane[16 * 2];
	for(int row = 0; row < 16; ++row) {
		int band = row / 4;
		uint8_t a = (band == 0 || band == 3)? 0xff : 0x00, x = (band == 2 || band == 3)? 0xff : 0x00;
		and_plane[row * 2] = and_plane[row * 2 + 1] = a;
		xor_plane[row * 2] = xor_plane[row * 2 + 1] = x;
	}
	return CreateCursor(GetModuleHandleW(nullptr), hotspot_x, hotspot_y, 16, 16, and_plane, xor_plane);
}

// A 16 x 16 colour cursor from a 32-bit bitmap: with `alpha`, four bands of straight alpha (0, 255,
// 128, 64) in one colour; without, alpha 0 everywhere and the left half masked out (and black).
HCURSOR MakeColourCursor(bool alpha, COLORREF colour, int hotspot_x, int hotspot_y) {
	BITMAPV5HEADER header = {};
	header.bV5Size = sizeof(header);
	header.bV5Width = 16;
	header.bV5Height = -16;
	header.bV5Planes = 1;
	header.bV5BitCount = 32;
	header.bV5Compression = BI_BITFIELDS;
	header.bV5RedMask = 0x00ff0000;
	header.bV5GreenMask = 0x0000ff00;
	header.bV5BlueMask = 0x000000ff;
	header.bV5AlphaMask = 0xff000000;
	void* bits = nullptr;
	HDC dc = GetDC(nullptr);
	HBITMAP colour_bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
	ReleaseDC(nullptr, dc);
	if(colour_bitmap == nullptr)
		return nullptr;
	uint32_t rgb = (uint32_t(GetRValue(colour)) << 16) | (uint32_t(GetGValue(colour)) << 8) | GetBValue(colour);
	const uint32_t band_alpha[4] = {0, 255, 128, 64};
	for(int row = 0; row < 16; ++row) {
		for(int column = 0; column < 16; ++column) {
			// Where the mask keeps the screen, the colour is black (any other would be XORed onto it).
			bool masked = !alpha && column < 8;
			static_cast<uint32_t*>(bits)[row * 16 + column] = masked? 0 : rgb | (alpha? band_alpha[row / 4] << 24 : 0);
		}
	}
	// The mask: rows of 16 bits, padded to 16; set bits keep the screen.
	uint8_t mask_bits[16 * 2];
	for(int row = 0; row < 16; ++row) {
		mask_bits[row * 2] = alpha? 0x00 : 0xff;
		mask_bits[row * 2 + 1] = 0x00;
	}
	HBITMAP mask_bitmap = CreateBitmap(16, 16, 1, 1, mask_bits);
	ICONINFO info = {FALSE, DWORD(hotspot_x), DWORD(hotspot_y), mask_bitmap, colour_bitmap};
	HCURSOR cursor = CreateIconIndirect(&info);
	DeleteObject(mask_bitmap);
	DeleteObject(colour_bitmap);
	return cursor;
}

// The expected premultiplied BGRA pixel of each cursor at (x, y).
using ExpectedPixel = std::function<uint32_t(int x, int y)>;

uint32_t Bgra(unsigned int b, unsigned int g, unsigned int r, unsigned int a) {
	return b | (g << 8) | (r << 16) | (a << 24);
}

struct CursorCase {
	const char* name;
	std::function<HCURSOR()> make;
	int hotspot_x, hotspot_y;
	ExpectedPixel expected;
	// The XOR values; null: the cursor has none.
	ExpectedPixel expected_xor = nullptr;
};

std::vector<CursorCase> CursorCases() {
	return {
		{"monochrome: transparent, black, white, inverted", [] { return MakeMonochromeCursor(3, 5); }, 3, 5,
		 [](int, int y) {
			 const uint32_t bands[4] = {Bgra(0, 0, 0, 0), Bgra(0, 0, 0, 255), Bgra(255, 255, 255, 255), Bgra(0, 0, 0, 0)};
			 return bands[y / 4];
		 },
		 [](int, int y) { return (y / 4 == 3)? Bgra(255, 255, 255, 0) : Bgra(0, 0, 0, 0); }},
		{"colour with straight alpha, premultiplied", [] { return MakeColourCursor(true, RGB(200, 100, 50), 0, 15); }, 0, 15,
		 [](int, int y) {
			 const unsigned int alpha[4] = {0, 255, 128, 64};
			 unsigned int a = alpha[y / 4];
			 return Bgra((50 * a + 127) / 255, (100 * a + 127) / 255, (200 * a + 127) / 255, a);
		 }},
		{"colour without alpha, transparency from the mask", [] { return MakeColourCursor(false, RGB(30, 60, 90), 15, 0); }, 15, 0,
		 [](int x, int) { return (x < 8)? Bgra(0, 0, 0, 0) : Bgra(90, 60, 30, 255); }},
	};
}

// Compares a cursor image (or its XOR values) with the expectation; returns the first difference.
std::string CompareCursor(const uint8_t* pixels, unsigned int width, unsigned int height, const ExpectedPixel& expected_pixel) {
	if(width != 16 || height != 16)
		return "size " + std::to_string(width) + " x " + std::to_string(height);
	for(int y = 0; y < 16; ++y) {
		for(int x = 0; x < 16; ++x) {
			uint32_t found;
			std::memcpy(&found, pixels + (y * 16 + x) * 4, 4);
			uint32_t expected = expected_pixel(x, y);
			if(found != expected) {
				char text[96];
				std::snprintf(text, sizeof(text), "at (%d, %d): %08x instead of %08x", x, y, found, expected);
				return text;
			}
		}
	}
	return "";
}

TEST(Win32Screen, CursorShapesBecomePremultipliedImages) {
	for(const CursorCase& c : CursorCases()) {
		SCOPED_TRACE(c.name);
		HCURSOR cursor = c.make();
		ASSERT_NE(cursor, nullptr);
		Platform::CursorShape shape;
		ASSERT_TRUE(Platform::ReadCursorShape(cursor, &shape));
		EXPECT_EQ(CompareCursor(shape.pixels.data(), shape.width, shape.height, c.expected), "");
		if(c.expected_xor != nullptr) {
			ASSERT_EQ(shape.xor_pixels.size(), shape.pixels.size());
			EXPECT_EQ(CompareCursor(shape.xor_pixels.data(), shape.width, shape.height, c.expected_xor), "") << "XOR values";
		} else {
			EXPECT_TRUE(shape.xor_pixels.empty());
		}
		EXPECT_EQ(shape.hotspot_x, c.hotspot_x);
		EXPECT_EQ(shape.hotspot_y, c.hotspot_y);
		DestroyCursor(cursor);
		// A cursor that no longer exists has no shape.
		EXPECT_FALSE(Platform::ReadCursorShape(cursor, &shape));
	}
}

// The shown cursor as the system reports it: the test window's own cursor while the pointer is over
// it, nothing while the cursor is hidden.
TEST(Win32Screen, CursorImageIsTheShownCursor) {
	TestWindow window(WINDOW_CLIENT, WS_POPUP, WS_EX_TOPMOST);
	ASSERT_NE(window.Handle(), nullptr);
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> screen = Platform::CreateScreenPlatform(&error);
	ASSERT_NE(screen, nullptr) << error.English();
	ASSERT_TRUE(SetCursorPos(WINDOW_CLIENT.left + 20, WINDOW_CLIENT.top + 20));
	TestWindow::PumpMessages(100);
	int32_t x = 0, y = 0;
	ASSERT_TRUE(screen->GetCursorPosition(&x, &y));
	EXPECT_EQ(x, WINDOW_CLIENT.left + 20);
	EXPECT_EQ(y, WINDOW_CLIENT.top + 20);

	for(const CursorCase& c : CursorCases()) {
		SCOPED_TRACE(c.name);
		HCURSOR cursor = c.make();
		ASSERT_NE(cursor, nullptr);
		SetCursor(cursor);
		Platform::CursorImage image;
		ASSERT_TRUE(screen->GetCursorImage(&image));
		EXPECT_EQ(CompareCursor(image.pixels, image.width, image.height, c.expected), "");
		EXPECT_EQ(image.xor_pixels != nullptr, c.expected_xor != nullptr);
		EXPECT_EQ(image.hotspot_x, c.hotspot_x);
		EXPECT_EQ(image.hotspot_y, c.hotspot_y);
		SetCursor(LoadCursorW(nullptr, IDC_ARROW));
		DestroyCursor(cursor);
	}

	// The system's arrow: a sane shape with its hotspot inside, some of it opaque, some transparent.
	SetCursor(LoadCursorW(nullptr, IDC_ARROW));
	Platform::CursorImage arrow;
	ASSERT_TRUE(screen->GetCursorImage(&arrow));
	EXPECT_GE(arrow.width, 8u);
	EXPECT_LE(arrow.width, 256u);
	EXPECT_GE(arrow.height, 8u);
	EXPECT_LE(arrow.height, 256u);
	EXPECT_GE(arrow.hotspot_x, 0);
	EXPECT_LT(arrow.hotspot_x, int(arrow.width));
	EXPECT_GE(arrow.hotspot_y, 0);
	EXPECT_LT(arrow.hotspot_y, int(arrow.height));
	size_t opaque = 0, transparent = 0;
	for(size_t i = 0; i < size_t(arrow.width) * arrow.height; ++i) {
		uint8_t a = arrow.pixels[i * 4 + 3];
		opaque += (a == 255);
		transparent += (a == 0);
	}
	EXPECT_GT(opaque, 0u);
	EXPECT_GT(transparent, 0u);
	std::cout << "[ cursor   ] the arrow is " << arrow.width << " x " << arrow.height << ", hotspot (" << arrow.hotspot_x << ", "
			  << arrow.hotspot_y << ")" << std::endl;

	// Hidden: no image, until it is shown again.
	ShowCursor(FALSE);
	EXPECT_FALSE(screen->GetCursorImage(&arrow));
	ShowCursor(TRUE);
	EXPECT_TRUE(screen->GetCursorImage(&arrow));
}

}
