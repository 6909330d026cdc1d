// Screen capture against a real X server (a private Xvfb, 1920 x 1080): pixels drawn by a client of
// our own come back, changes are noticed, the cursor lands where XTest put it, and the rate follows
// the sink.

#include "input/WindowsInput.h"

#include "av/Clock.h"
#include "main/Logger.h"
#include "screen/CaptureSink.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/X11Screen.h"

#include <X11/extensions/XTest.h>

using testsupport::CaptureSink;

namespace {

constexpr uint32_t RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, BLACK = 0x000000, WHITE = 0xffffff;

// A borderless window of our own at a fixed place, to draw known content on the screen.
class TestWindow {

private:
	Display* m_display;
	Window m_window;
	GC m_gc;
	Cursor m_cursor;

public:
	TestWindow(int x, int y, unsigned int width, unsigned int height) : m_cursor(0) {
		m_display = XOpenDisplay(nullptr);
		if(m_display == nullptr)
			throw std::runtime_error("can't open the display");
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = True;
		attributes.background_pixel = BLACK;
		attributes.event_mask = StructureNotifyMask;
		m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent, InputOutput,
								 CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
		m_gc = XCreateGC(m_display, m_window, 0, nullptr);
		XMapRaised(m_display, m_window);
		// Drawing before the window is viewable would be lost.
		XEvent event;
		do {
			XNextEvent(m_display, &event);
		} while(event.type != MapNotify);
	}

	~TestWindow() {
		if(m_cursor != 0)
			XFreeCursor(m_display, m_cursor);
		XFreeGC(m_display, m_gc);
		XDestroyWindow(m_display, m_window);
		XCloseDisplay(m_display);
	}

	void Fill(int x, int y, unsigned int width, unsigned int height, uint32_t rgb) {
		XSetForeground(m_display, m_gc, rgb);
		XFillRectangle(m_display, m_window, m_gc, x, y, width, height);
		XSync(m_display, False);
	}

	// An opaque white square cursor with its hotspot at the top-left corner.
	void SetSquareCursor(unsigned int size) {
		Pixmap bits = XCreatePixmap(m_display, m_window, size, size, 1);
		GC gc = XCreateGC(m_display, bits, 0, nullptr);
		XSetForeground(m_display, gc, 1);
		XFillRectangle(m_display, bits, gc, 0, 0, size, size);
		XColor white = {}, black = {};
		white.red = white.green = white.blue = 0xffff;
		m_cursor = XCreatePixmapCursor(m_display, bits, bits, &white, &black, 0, 0);
		XDefineCursor(m_display, m_window, m_cursor);
		XFreeGC(m_display, gc);
		XFreePixmap(m_display, bits);
		XSync(m_display, False);
	}

	void MovePointer(int x, int y) {
		XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
		XSync(m_display, False);
	}

};

uint32_t Rgb(uint32_t bgra) {
	return bgra & 0xffffff;
}

uint32_t PixelOf(const Platform::ScreenImage& image, unsigned int x, unsigned int y) {
	uint32_t value;
	memcpy(&value, image.data + (size_t) y * image.stride + x * 4, 4);
	return value;
}

// The test window's pattern: left half red, right half green, a blue square in the middle.
constexpr int WX = 200, WY = 150;
constexpr unsigned int WW = 320, WH = 240;

void DrawPattern(TestWindow& window) {
	window.Fill(0, 0, WW / 2, WH, RED);
	window.Fill(WW / 2, 0, WW / 2, WH, GREEN);
	window.Fill(WW / 2 - 20, WH / 2 - 20, 40, 40, BLUE);
}

uint32_t PatternAt(unsigned int x, unsigned int y) {
	if(x >= WW / 2 - 20 && x < WW / 2 + 20 && y >= WH / 2 - 20 && y < WH / 2 + 20)
		return BLUE;
	return (x < WW / 2)? RED : GREEN;
}

template<typename Pixel>
void ExpectPattern(Pixel pixel, int offset_x, int offset_y) {
	unsigned int wrong = 0;
	for(unsigned int y = 0; y < WH; ++y) {
		for(unsigned int x = 0; x < WW; ++x) {
			if(Rgb(pixel(x + offset_x, y + offset_y)) != PatternAt(x, y) && ++wrong <= 5)
				ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << pixel(x + offset_x, y + offset_y);
		}
	}
	EXPECT_EQ(wrong, 0u);
}

}

// With shared memory, and the plain way a server on another machine needs.
class X11PlatformTest : public testing::TestWithParam<bool> {};

TEST_P(X11PlatformTest, ReadsMonitorsPixelsAndChanges) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(WX, WY, WW, WH);
	DrawPattern(window);

	QString error;
	std::unique_ptr<Platform::ScreenPlatform> platform = Platform::X11Screen::Open(nullptr, &error, GetParam());
	ASSERT_NE(platform, nullptr) << error.toStdString();
	EXPECT_EQ(platform->GetMonitors(), (std::vector<Platform::ScreenRect>{{0, 0, 1920, 1080}}));

	// Grab of any rectangle.
	std::unique_ptr<Platform::ScreenGrabber> grabber = platform->CreateGrabber(&error);
	ASSERT_NE(grabber, nullptr);
	ASSERT_TRUE(grabber->Prepare(WW, WH));
	ASSERT_TRUE(grabber->Grab(WX, WY));
	Platform::ScreenImage grabbed = grabber->GetImage();
	ASSERT_EQ(grabbed.width, WW);
	ExpectPattern([&](int x, int y) { return PixelOf(grabbed, x, y); }, 0, 0);
	EXPECT_FALSE(grabber->Grab(1900, 1000)) << "a rectangle that sticks out of the screen can't be read";

	// Duplication: the first acquire copies, an unchanged screen copies nothing, a change is noticed.
	Platform::ScreenPlatform::DuplicationStatus status;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = platform->CreateDuplicator({WX, WY, WX + 10, WY + 10}, &status, &error);
	ASSERT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::OK) << error.toStdString();
	EXPECT_EQ(duplicator->GetRect(), (Platform::ScreenRect{0, 0, 1920, 1080}));
	EXPECT_FALSE(duplicator->HasImage());
	EXPECT_EQ(duplicator->Acquire(16), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	Platform::ScreenImage image = duplicator->GetImage();
	ExpectPattern([&](int x, int y) { return PixelOf(image, x, y); }, WX, WY);
	EXPECT_EQ(duplicator->Acquire(50), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);

	window.Fill(0, 0, 10, 10, WHITE);
	EXPECT_EQ(duplicator->Acquire(1000), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	EXPECT_EQ(Rgb(PixelOf(image, WX + 5, WY + 5)), WHITE);
	EXPECT_EQ(duplicator->Acquire(0), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);

	platform->CreateDuplicator({1900, 0, 1930, 10}, &status, &error);
	EXPECT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::NO_MONITOR);
}

INSTANTIATE_TEST_SUITE_P(ImageTransfer, X11PlatformTest, testing::Values(true, false),
						 [](const testing::TestParamInfo<bool>& info) { return info.param? "SharedMemory" : "Plain"; });

TEST(X11ScreenTest, CapturedFramesShowWhatWasDrawnAndFollowChanges) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(WX, WY, WW, WH);
	DrawPattern(window);
	testsupport::LogCapture log;
	WindowsInput input(WX, WY, WW, WH, false, false, false);
	CaptureSink sink(0, 20);
	sink.ConnectVideoSource(&input);
	ASSERT_TRUE(sink.WaitForFrames(3));
	CaptureSink::Frame frame = sink.GetLastFrame();
	ASSERT_EQ(frame.width, WW);
	ASSERT_EQ(frame.height, WH);
	ExpectPattern([&](int x, int y) { return frame.Pixel(x, y); }, 0, 0);
	EXPECT_TRUE(log.Contains("Using DXGI desktop duplication for capture.")) << log.Dump().toStdString();

	window.Fill(0, 0, WW, WH, BLUE);
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 5));
	EXPECT_EQ(Rgb(sink.GetLastFrame().Pixel(10, 10)), BLUE);

	// Nothing changes any more: frames keep coming, all with the same image.
	sink.Clear();
	ASSERT_TRUE(sink.WaitForFrames(10));
	std::deque<CaptureSink::Frame> frames = sink.GetFrames();
	for(const CaptureSink::Frame& f : frames) {
		EXPECT_EQ(f.pixels, frames.back().pixels);
		EXPECT_EQ(Rgb(f.Pixel(WW - 1, WH - 1)), BLUE);
	}
	EXPECT_FALSE(log.Contains("lost")) << log.Dump().toStdString();
}

TEST(X11ScreenTest, CursorMovedWithXTestIsDrawnAtItsPlace) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(WX, WY, WW, WH);
	window.SetSquareCursor(8);
	window.MovePointer(10, 10); // outside the window: the root window's cursor
	WindowsInput input(WX, WY, WW, WH, true, false, false);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(&input);
	ASSERT_TRUE(sink.WaitForFrames(2));

	// Over the window the cursor becomes the white square; its hotspot is its top-left corner.
	window.MovePointer(WX + 100, WY + 60);
	bool found = false;
	CaptureSink::Frame frame;
	for(int attempt = 0; attempt < 50 && !found; ++attempt) {
		ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 1));
		frame = sink.GetLastFrame();
		found = (Rgb(frame.Pixel(100, 60)) == WHITE);
	}
	ASSERT_TRUE(found) << "no cursor at the pointer position";
	for(unsigned int y = 60; y < 68; ++y) {
		for(unsigned int x = 100; x < 108; ++x)
			EXPECT_EQ(Rgb(frame.Pixel(x, y)), WHITE) << x << ", " << y;
	}
	EXPECT_EQ(Rgb(frame.Pixel(99, 60)), BLACK);
	EXPECT_EQ(Rgb(frame.Pixel(108, 60)), BLACK);
	EXPECT_EQ(Rgb(frame.Pixel(100, 59)), BLACK);
	EXPECT_EQ(Rgb(frame.Pixel(100, 68)), BLACK);

	// Moved on: the old place is clean again (the cursor was not drawn into the kept monitor image).
	window.MovePointer(WX + 200, WY + 150);
	found = false;
	for(int attempt = 0; attempt < 50 && !found; ++attempt) {
		ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 1));
		frame = sink.GetLastFrame();
		found = (Rgb(frame.Pixel(200, 150)) == WHITE);
	}
	ASSERT_TRUE(found);
	EXPECT_EQ(Rgb(frame.Pixel(100, 60)), BLACK);
	EXPECT_EQ(Rgb(frame.Pixel(104, 64)), BLACK);
}

TEST(X11ScreenTest, SinkAskingForThirtyFramesPerSecondGetsAboutThirty) {
	VISTREL_REQUIRE_X_SERVER();
	WindowsInput input(0, 0, 1920, 1080, true, false, false);
	CaptureSink sink(1000000 / 30, 0);
	sink.ConnectVideoSource(&input);
	ASSERT_TRUE(sink.WaitForFrames(1));
	unsigned int start = sink.GetFrameCount();
	std::this_thread::sleep_for(std::chrono::seconds(2));
	unsigned int frames = sink.GetFrameCount() - start;
	EXPECT_GE(frames, 40u);
	EXPECT_LE(frames, 75u);
}

TEST(X11ScreenTest, RecordsThreeSecondsAndLogsTheFrameRate) {
	VISTREL_REQUIRE_X_SERVER();
	WindowsInput input(0, 0, 1920, 1080, true, false, false);
	CaptureSink sink(0, 0); // as many frames as the capture gives
	sink.ConnectVideoSource(&input);
	int64_t start = hrt_time_micro();
	std::this_thread::sleep_for(std::chrono::seconds(3));
	unsigned int frames = sink.GetFrameCount();
	double seconds = (double) (hrt_time_micro() - start) * 1.0e-6;
	double fps = frames / seconds;
	Logger::LogInfo(QString("[X11ScreenTest] Captured %1 frames of 1920 x 1080 in %2 s: %3 frames per second.")
					.arg(frames).arg(seconds, 0, 'f', 2).arg(fps, 0, 'f', 1));
	RecordProperty("frames_per_second", std::to_string(fps));
	EXPECT_GT(frames, 0u);
}
