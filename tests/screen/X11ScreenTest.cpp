// Screen capture against a real X server (a private Xvfb, 1920 x 1080): pixels drawn by a client of
// our own come back, changes are noticed (and only those inside the recorded area are read), images
// carry the time they were read, the cursor lands where XTest put it, and the rate follows the sink.

#include "input/ScreenInput.h"

#include "av/Clock.h"
#include "main/Logger.h"
#include "screen/CaptureSink.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "platform/X11Screen.h"

#include <X11/extensions/XTest.h>

using testsupport::CaptureSink;

namespace {

// Each colour is written as 0xRRGGBB. The same value is handed to XSetForeground as a pixel and
// compared with captured pixels through Rgb, so the test relies on the server storing red in the
// high byte.
constexpr uint32_t RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, BLACK = 0x000000, WHITE = 0xffffff;

// A borderless window of our own at a fixed place, to draw known content on the screen.
class TestWindow {

private:
	// The window's own connection to the server, separate from the one the capture code opens, so
	// drawing here reaches the capture as a change made by another client.
	Display* m_display;
	Window m_window;
	GC m_gc;
	// Stays 0 until SetSquareCursor is called. The destructor frees it only in that case.
	Cursor m_cursor;

public:
	// Opens the display, creates the window, maps it and blocks until the server reports it
	// mapped. Throws if no display can be opened.
	TestWindow(int x, int y, unsigned int width, unsigned int height) : m_cursor(0) {
		m_display = XOpenDisplay(nullptr);
		if(m_display == nullptr)
			throw std::runtime_error("can't open the display");
		XSetWindowAttributes attributes = {};
		// Override-redirect keeps any window manager from moving, resizing or decorating the
		// window, so it lands exactly at (x, y).
		attributes.override_redirect = True;
		// Parts that are never filled read back as BLACK. The cursor test relies on that around
		// the square.
		attributes.background_pixel = BLACK;
		// StructureNotifyMask is what makes the server send the MapNotify that the loop below
		// waits for. Without it the loop would never end.
		attributes.event_mask = StructureNotifyMask;
		m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent, InputOutput,
								 CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
		m_gc = XCreateGC(m_display, m_window, 0, nullptr);
		XMapRaised(m_display, m_window);
		// Drawing before the window is viewable would be lost.
		XEvent event;
		do {
			// Other structure events that come before MapNotify are read and dropped.
			XNextEvent(m_display, &event);
		} while(event.type != MapNotify);
	}

	// Frees the server resources in reverse order of creation, before closing the connection that
	// owns them.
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
		// XSync returns only after the server has carried out the fill. A capture call made right
		// after this method already has the change to see.
		XSync(m_display, False);
	}

	// An opaque white square cursor with its hotspot at the top-left corner.
	void SetSquareCursor(unsigned int size) {
		// A one-bit-deep pixmap. Below, it serves as both the shape and the mask, so every pixel
		// of the square is set and opaque.
		Pixmap bits = XCreatePixmap(m_display, m_window, size, size, 1);
		GC gc = XCreateGC(m_display, bits, 0, nullptr);
		XSetForeground(m_display, gc, 1);
		XFillRectangle(m_display, bits, gc, 0, 0, size, size);
		XColor white = {}, black = {};
		white.red = white.green = white.blue = 0xffff;
		// With all bits set, the whole cursor takes the foreground colour white. Hotspot (0, 0)
		// puts the pointer position at the top-left pixel.
		m_cursor = XCreatePixmapCursor(m_display, bits, bits, &white, &black, 0, 0);
		XDefineCursor(m_display, m_window, m_cursor);
		XFreeGC(m_display, gc);
		// The pixmap can be freed once the cursor exists, because the cursor was built from it.
		XFreePixmap(m_display, bits);
		XSync(m_display, False);
	}

	void MovePointer(int x, int y) {
		// Screen -1 lets XTest use the current screen. The coordinates are absolute root
		// coordinates, not window coordinates.
		XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
		XSync(m_display, False);
	}

};

uint32_t Rgb(uint32_t bgra) {
	// Keeps only the low three bytes, so a value read from the four-byte pixel compares equal to
	// constants like RED whatever the top byte holds.
	return bgra & 0xffffff;
}

// Pixels are four bytes each, and rows are `stride` bytes apart. For example, (5, 2) with a stride
// of 1280 starts at byte 2 * 1280 + 20 = 2580. The size_t cast keeps the row offset from
// overflowing unsigned int on large images.
uint32_t PixelOf(const Platform::ScreenImage& image, unsigned int x, unsigned int y) {
	uint32_t value;
	memcpy(&value, image.data + (size_t) y * image.stride + x * 4, 4);
	return value;
}

// The test window's pattern: left half red, right half green, a blue square in the middle.
constexpr int WX = 200, WY = 150;
// WW / 2 = 160 and WH / 2 = 120, so the blue square spans x 140..179 and y 100..139 in window
// coordinates.
constexpr unsigned int WW = 320, WH = 240;

// The blue square is filled last, so it overwrites the red/green border it sits on.
void DrawPattern(TestWindow& window) {
	window.Fill(0, 0, WW / 2, WH, RED);
	window.Fill(WW / 2, 0, WW / 2, WH, GREEN);
	window.Fill(WW / 2 - 20, WH / 2 - 20, 40, 40, BLUE);
}

// Gives the colour DrawPattern leaves at window position (x, y). For example, (150, 110) is BLUE,
// (100, 10) is RED and (200, 10) is GREEN.
uint32_t PatternAt(unsigned int x, unsigned int y) {
	if(x >= WW / 2 - 20 && x < WW / 2 + 20 && y >= WH / 2 - 20 && y < WH / 2 + 20)
		return BLUE;
	return (x < WW / 2)? RED : GREEN;
}

// `pixel` reads a pixel from some image. The offset turns window coordinates into that image's
// coordinates: 0 for images that start at the window, and WX, WY for monitor-sized images.
template<typename Pixel>
void ExpectPattern(Pixel pixel, int offset_x, int offset_y) {
	unsigned int wrong = 0;
	for(unsigned int y = 0; y < WH; ++y) {
		for(unsigned int x = 0; x < WW; ++x) {
			// The counter goes up only for wrong pixels, thanks to short-circuiting. Only the
			// first five are reported, so a broken image doesn't flood the output.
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

	Platform::UserText error;
	// The parameter chooses shared-memory transfer (true) or the plain transfer (false).
	std::unique_ptr<Platform::ScreenPlatform> platform = Platform::X11Screen::Open(nullptr, &error, GetParam());
	ASSERT_NE(platform, nullptr) << error.English();
	// The server has one screen and no extra monitor layout, so the single monitor is the whole
	// 1920 x 1080 screen.
	EXPECT_EQ(platform->GetMonitors(), (std::vector<Platform::ScreenRect>{{0, 0, 1920, 1080}}));

	// Grab of any rectangle.
	std::unique_ptr<Platform::ScreenGrabber> grabber = platform->CreateGrabber(&error);
	ASSERT_NE(grabber, nullptr);
	// Prepare fixes the size of the rectangle that each later Grab reads.
	ASSERT_TRUE(grabber->Prepare(WW, WH));
	ASSERT_EQ(grabber->Grab(WX, WY), Platform::ScreenGrabber::GrabResult::OK);
	// A grabber image starts at the grabbed rectangle, so the pattern is checked with no offset.
	Platform::ScreenImage grabbed = grabber->GetImage();
	ASSERT_EQ(grabbed.width, WW);
	ExpectPattern([&](int x, int y) { return PixelOf(grabbed, x, y); }, 0, 0);
	// 1900 + 320 = 2220 exceeds the 1920-pixel width.
	EXPECT_EQ(grabber->Grab(1900, 1000), Platform::ScreenGrabber::GrabResult::FAILED) << "a rectangle that sticks out of the screen can't be read";

	// Duplication: the first acquire copies, an unchanged screen copies nothing, a change is noticed.
	Platform::ScreenPlatform::DuplicationStatus status;
	// The rectangle given only chooses the monitor. GetRect below shows that the duplicator covers
	// the whole monitor that contains it.
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = platform->CreateDuplicator({WX, WY, WX + 10, WY + 10}, &status, &error);
	ASSERT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::OK) << error.English();
	EXPECT_EQ(duplicator->GetRect(), (Platform::ScreenRect{0, 0, 1920, 1080}));
	EXPECT_FALSE(duplicator->HasImage());
	// The area to read is passed anew on each Acquire, and it need not be the rectangle used to
	// create the duplicator.
	const Platform::ScreenRect area = {WX, WY, WX + (int32_t) WW, WY + (int32_t) WH};
	// The first Acquire reports an image even though nothing has changed, because there is no
	// image yet.
	EXPECT_EQ(duplicator->Acquire(16, area), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	Platform::ScreenImage image = duplicator->GetImage();
	// The duplicator's image is monitor-sized, so window pixel (x, y) sits at (WX + x, WY + y).
	ExpectPattern([&](int x, int y) { return PixelOf(image, x, y); }, WX, WY);
	// The 50 ms wait runs out with no change, so there is no new image.
	EXPECT_EQ(duplicator->Acquire(50, area), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);

	window.Fill(0, 0, 10, 10, WHITE);
	EXPECT_EQ(duplicator->Acquire(1000, area), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	// `image` was taken before this Acquire. The test expects it to show the change, so it relies
	// on GetImage exposing the duplicator's kept image rather than a snapshot.
	EXPECT_EQ(Rgb(PixelOf(image, WX + 5, WY + 5)), WHITE);
	// A zero wait only reports changes already pending. The last one was consumed above.
	EXPECT_EQ(duplicator->Acquire(0, area), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);

	// The rectangle runs from x 1900 to 1930, past the right edge at 1920, so no single monitor
	// contains it.
	platform->CreateDuplicator({1900, 0, 1930, 10}, &status, &error);
	EXPECT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::NO_MONITOR);
}

// Runs every case once with shared memory and once without, and names each run after the mode.
INSTANTIATE_TEST_SUITE_P(ImageTransfer, X11PlatformTest, testing::Values(true, false),
						 [](const testing::TestParamInfo<bool>& info) { return info.param? "SharedMemory" : "Plain"; });

// ---- Duplication reads only what changed inside the area ----

// A window over the whole screen, so that changes can be made anywhere.
constexpr int SW = 1920, SH = 1080;

// Uses EXPECT, because ASSERT can't return a value from a non-void function. Callers ASSERT on the
// result.
std::unique_ptr<Platform::X11Screen> OpenScreen(bool use_shm) {
	Platform::UserText error;
	std::unique_ptr<Platform::X11Screen> screen = Platform::X11Screen::Open(nullptr, &error, use_shm);
	EXPECT_NE(screen, nullptr) << error.English();
	return screen;
}

std::unique_ptr<Platform::X11Duplicator> MakeDuplicator(Platform::X11Screen* screen, const Platform::ScreenRect& area) {
	Platform::ScreenPlatform::DuplicationStatus status;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = screen->CreateDuplicator(area, &status, &error);
	EXPECT_EQ(status, Platform::ScreenPlatform::DuplicationStatus::OK) << error.English();
	// The cast holds because X11Screen creates X11Duplicator objects. It gives access to
	// GetPixelsRead.
	return std::unique_ptr<Platform::X11Duplicator>(static_cast<Platform::X11Duplicator*>(duplicator.release()));
}

// The duplicated image inside `area` is what a fresh grab of the screen reads there.
void ExpectCurrent(Platform::X11Screen* screen, Platform::ScreenDuplicator* duplicator, const Platform::ScreenRect& area) {
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenGrabber> grabber = screen->CreateGrabber(&error);
	// Compares a fresh grab of the area with the duplicator's image at the same screen place. The
	// grab image starts at (0, 0); the duplicator image uses monitor coordinates.
	unsigned int width = area.x2 - area.x1, height = area.y2 - area.y1;
	ASSERT_TRUE(grabber->Prepare(width, height));
	ASSERT_EQ(grabber->Grab(area.x1, area.y1), Platform::ScreenGrabber::GrabResult::OK);
	Platform::ScreenImage truth = grabber->GetImage(), image = duplicator->GetImage();
	unsigned int wrong = 0;
	for(unsigned int y = 0; y < height; ++y) {
		for(unsigned int x = 0; x < width; ++x) {
			uint32_t expected = Rgb(PixelOf(truth, x, y)), got = Rgb(PixelOf(image, area.x1 + x, area.y1 + y));
			if(got != expected && ++wrong <= 5)
				ADD_FAILURE() << "pixel (" << area.x1 + x << ", " << area.y1 + y << ") is " << std::hex << got << ", expected " << expected;
		}
	}
	EXPECT_EQ(wrong, 0u);
}

struct Fill {
	int x, y;
	unsigned int width, height;
	uint32_t rgb;
};

// One change scenario: the area read on every Acquire, the fills drawn, and the expected result
// and pixel count of the Acquire that follows them.
struct DamageCase {
	const char* name;
	Platform::ScreenRect area;
	std::vector<Fill> fills;
	Platform::ScreenDuplicator::AcquireResult result;
	uint64_t pixels_read; // by the Acquire after the fills
};

// Lets gtest print a case by its name instead of dumping its bytes in failure messages.
void PrintTo(const DamageCase& c, std::ostream* out) {
	*out << c.name;
}

class X11DamageTest : public testing::TestWithParam<std::tuple<DamageCase, bool>> {};

TEST_P(X11DamageTest, ReadsOnlyTheChangedPartOfTheArea) {
	VISTREL_REQUIRE_X_SERVER();
	const DamageCase& c = std::get<0>(GetParam());
	TestWindow window(0, 0, SW, SH);
	// The screen is painted before the screen connection is opened. The first Acquire then reads a
	// settled image, and this fill is not left pending.
	window.Fill(0, 0, SW, SH, BLUE);
	std::unique_ptr<Platform::X11Screen> screen = OpenScreen(std::get<1>(GetParam()));
	ASSERT_NE(screen, nullptr);
	std::unique_ptr<Platform::X11Duplicator> duplicator = MakeDuplicator(screen.get(), c.area);
	ASSERT_NE(duplicator, nullptr);

	ASSERT_EQ(duplicator->Acquire(16, c.area), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	// For SMALL_AREA this is 320 * 240 = 76800. The first Acquire must read exactly this many
	// pixels.
	uint64_t area_pixels = (uint64_t) (c.area.x2 - c.area.x1) * (c.area.y2 - c.area.y1);
	EXPECT_EQ(duplicator->GetPixelsRead(), area_pixels) << "the first read covers the area, not the monitor";
	ExpectCurrent(screen.get(), duplicator.get(), c.area);

	for(const Fill& fill : c.fills)
		window.Fill(fill.x, fill.y, fill.width, fill.height, fill.rgb);
	EXPECT_EQ(duplicator->Acquire(200, c.area), c.result);
	// Only pixels read after the first Acquire are compared with the case's count.
	EXPECT_EQ(duplicator->GetPixelsRead() - area_pixels, c.pixels_read);
	ExpectCurrent(screen.get(), duplicator.get(), c.area);
	// After the changes are read nothing is left pending, so a zero wait has no new image.
	EXPECT_EQ(duplicator->Acquire(0, c.area), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);
}

// SMALL_AREA spans x 100..419 and y 100..339.
const Platform::ScreenRect SMALL_AREA = {100, 100, 420, 340}, WHOLE_SCREEN = {0, 0, SW, SH};

// Expected counts: the red fill in Outside ends at 98, just short of the area. Inside reads 20 *
// 20. PartlyInside clips 400..499 x 300..399 to 400..419 x 300..339, which is 20 * 40. The
// whole-screen cases read 16 * 16 and 1920 * 8.
INSTANTIATE_TEST_SUITE_P(Cases, X11DamageTest, testing::Combine(testing::Values(
	DamageCase{"Outside", SMALL_AREA, {{1500, 800, 64, 16, WHITE}, {0, 0, 99, 99, RED}}, Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE, 0},
	DamageCase{"Inside", SMALL_AREA, {{150, 150, 20, 20, WHITE}}, Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE, 400},
	DamageCase{"PartlyInside", SMALL_AREA, {{400, 300, 100, 100, RED}, {1500, 800, 64, 16, WHITE}},
			   Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE, 20 * 40},
	DamageCase{"SmallChangeOfAWholeScreenArea", WHOLE_SCREEN, {{10, 1000, 16, 16, WHITE}}, Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE, 256},
	DamageCase{"WideChangeOfAWholeScreenArea", WHOLE_SCREEN, {{0, 500, SW, 8, RED}}, Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE, SW * 8}
), testing::Values(true, false)), [](const testing::TestParamInfo<std::tuple<DamageCase, bool>>& info) {
	return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param)? "SharedMemory" : "Plain");
});

class X11MovingAreaTest : public testing::TestWithParam<bool> {};

TEST_P(X11MovingAreaTest, ChangesOutsideAreRememberedUntilTheAreaCoversThem) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(0, 0, SW, SH);
	window.Fill(0, 0, SW, SH, BLUE);
	std::unique_ptr<Platform::X11Screen> screen = OpenScreen(GetParam());
	ASSERT_NE(screen, nullptr);
	// Two areas the same size, far apart, so a change inside b is well outside a.
	const Platform::ScreenRect a = {100, 100, 420, 340}, b = {900, 400, 1220, 640};
	std::unique_ptr<Platform::X11Duplicator> duplicator = MakeDuplicator(screen.get(), a);
	ASSERT_NE(duplicator, nullptr);
	ASSERT_EQ(duplicator->Acquire(0, a), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	// b was never read, so switching to it reads it in full and reports a new image.
	ASSERT_EQ(duplicator->Acquire(0, b), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	uint64_t read = duplicator->GetPixelsRead();

	// Changed inside b while the area is a: no wait ends, nothing is read.
	window.Fill(1000, 450, 30, 10, WHITE);
	EXPECT_EQ(duplicator->Acquire(100, a), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);
	EXPECT_EQ(duplicator->GetPixelsRead(), read);

	// Back on b, the change is read at once, and only the change.
	EXPECT_EQ(duplicator->Acquire(0, b), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	// Only the 30 x 10 white fill is read: 300 pixels.
	EXPECT_EQ(duplicator->GetPixelsRead() - read, 300u);
	ExpectCurrent(screen.get(), duplicator.get(), b);
	EXPECT_EQ(Rgb(PixelOf(duplicator->GetImage(), 1010, 455)), WHITE);
}

TEST_P(X11MovingAreaTest, ManyScatteredChangesAreKeptUntilRead) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(0, 0, SW, SH);
	window.Fill(0, 0, SW, SH, BLUE);
	std::unique_ptr<Platform::X11Screen> screen = OpenScreen(GetParam());
	ASSERT_NE(screen, nullptr);
	const Platform::ScreenRect small = {100, 100, 420, 340};
	std::unique_ptr<Platform::X11Duplicator> duplicator = MakeDuplicator(screen.get(), WHOLE_SCREEN);
	ASSERT_NE(duplicator, nullptr);
	ASSERT_EQ(duplicator->Acquire(0, WHOLE_SCREEN), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	// The whole screen was just read and nothing changed, so the small area has nothing new.
	ASSERT_EQ(duplicator->Acquire(0, small), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);
	uint64_t read = duplicator->GetPixelsRead();

	// More separate changes than are kept apart, all well away from the small area.
	for(int i = 0; i < 60; ++i)
		window.Fill(800 + (i % 10) * 100, 100 + (i / 10) * 150, 8 + i % 5, 8, (i % 2 == 0)? WHITE : RED);
	EXPECT_EQ(duplicator->Acquire(100, small), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);
	EXPECT_EQ(duplicator->GetPixelsRead(), read);
	// The many changes don't need to be read exactly. The image is checked against a fresh grab,
	// and no pixel count is expected.
	EXPECT_EQ(duplicator->Acquire(0, WHOLE_SCREEN), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	ExpectCurrent(screen.get(), duplicator.get(), WHOLE_SCREEN);
}

INSTANTIATE_TEST_SUITE_P(ImageTransfer, X11MovingAreaTest, testing::Values(true, false),
						 [](const testing::TestParamInfo<bool>& info) { return info.param? "SharedMemory" : "Plain"; });

TEST(X11ScreenTest, ImageTimeIsWhenTheChangeWasReadOrWhenTheWaitBegan) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(WX, WY, WW, WH);
	DrawPattern(window);
	std::unique_ptr<Platform::X11Screen> screen = OpenScreen(true);
	ASSERT_NE(screen, nullptr);
	const Platform::ScreenRect area = {WX, WY, WX + (int32_t) WW, WY + (int32_t) WH};
	std::unique_ptr<Platform::X11Duplicator> duplicator = MakeDuplicator(screen.get(), area);
	ASSERT_NE(duplicator, nullptr);
	ASSERT_EQ(duplicator->Acquire(0, area), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);

	// Nothing changes: the image was true from the moment it was asked for.
	int64_t before = hrt_time_micro();
	ASSERT_EQ(duplicator->Acquire(60, area), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);
	int64_t after = hrt_time_micro();
	EXPECT_GE(duplicator->GetImageTime(), before);
	// With no change, the time can be no later than the wait's end minus its 60 ms, which places
	// it at the start of the wait.
	EXPECT_LE(duplicator->GetImageTime(), after - 60000) << "stamped at the end of the wait";

	// A change that comes while the duplication waits is stamped when it was read, not when the wait
	// began. (The painter's window is mapped first, and the change that makes is read before.)
	TestWindow cover(WX, WY, 40, 40);
	// Keeps acquiring until a full 100 ms passes with no change, so the covering window's own
	// appearance is no longer pending.
	while(duplicator->Acquire(100, area) == Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE) {}
	// Written on the painter thread and read here after join.
	std::atomic<int64_t> drawn{0};
	std::thread painter([&] {
		// The delay lets the 2000 ms Acquire start waiting before the fill happens.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		drawn = hrt_time_micro();
		cover.Fill(0, 0, 40, 40, WHITE);
	});
	before = hrt_time_micro();
	Platform::ScreenDuplicator::AcquireResult result = duplicator->Acquire(2000, area);
	after = hrt_time_micro();
	painter.join();
	ASSERT_EQ(result, Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	// The stamp must come after the fill was made, so it is the time the change was read, not the
	// time the wait began.
	EXPECT_GT(duplicator->GetImageTime(), drawn.load()) << "stamped before the change was made";
	EXPECT_GT(drawn.load(), before);
	EXPECT_LE(duplicator->GetImageTime(), after);
	// The cover window sits at WX, WY, so monitor pixel (WX + 20, WY + 20) is inside its 40 x 40
	// fill.
	EXPECT_EQ(Rgb(PixelOf(duplicator->GetImage(), WX + 20, WY + 20)), WHITE);
}

TEST(X11ScreenTest, CapturedFramesShowWhatWasDrawnAndFollowChanges) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(WX, WY, WW, WH);
	DrawPattern(window);
	testsupport::LogCapture log;
	ScreenInput input(WX, WY, WW, WH, false, false, false);
	CaptureSink sink(0, 20);
	sink.ConnectVideoSource(&input);
	// Waits for three frames so the capture is running before one is inspected.
	ASSERT_TRUE(sink.WaitForFrames(3));
	CaptureSink::Frame frame = sink.GetLastFrame();
	ASSERT_EQ(frame.width, WW);
	ASSERT_EQ(frame.height, WH);
	ExpectPattern([&](int x, int y) { return frame.Pixel(x, y); }, 0, 0);
	// The log shows that the damage-tracking path with shared memory was used for capture.
	EXPECT_TRUE(log.Contains("Using X damage tracking with shared memory (XDamage, XShm) for capture.")) << log.Dump().toStdString();

	window.Fill(0, 0, WW, WH, BLUE);
	// Counts from the current frame total, so the five frames come after the fill was drawn.
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 5));
	EXPECT_EQ(Rgb(sink.GetLastFrame().Pixel(10, 10)), BLUE);

	// Nothing changes any more: frames keep coming, all with the same image.
	sink.Clear();
	ASSERT_TRUE(sink.WaitForFrames(10));
	std::deque<CaptureSink::Frame> frames = sink.GetFrames();
	for(const CaptureSink::Frame& f : frames) {
		// Every frame must equal the last one, so frames repeated while nothing changes keep the
		// same pixels.
		EXPECT_EQ(f.pixels, frames.back().pixels);
		EXPECT_EQ(Rgb(f.Pixel(WW - 1, WH - 1)), BLUE);
	}
	// Any log line containing "lost" fails the test.
	EXPECT_FALSE(log.Contains("lost")) << log.Dump().toStdString();
}

TEST(X11ScreenTest, CursorMovedWithXTestIsDrawnAtItsPlace) {
	VISTREL_REQUIRE_X_SERVER();
	TestWindow window(WX, WY, WW, WH);
	window.SetSquareCursor(8);
	window.MovePointer(10, 10); // outside the window: the root window's cursor
	ScreenInput input(WX, WY, WW, WH, true, false, false);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(&input);
	// Two frames show the capture is running before the pointer is moved over the window.
	ASSERT_TRUE(sink.WaitForFrames(2));

	// Over the window the cursor becomes the white square; its hotspot is its top-left corner.
	window.MovePointer(WX + 100, WY + 60);
	bool found = false;
	CaptureSink::Frame frame;
	// The pointer move reaches the capture asynchronously. Each attempt waits for one new frame,
	// giving up after 50.
	for(int attempt = 0; attempt < 50 && !found; ++attempt) {
		ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 1));
		frame = sink.GetLastFrame();
		found = (Rgb(frame.Pixel(100, 60)) == WHITE);
	}
	ASSERT_TRUE(found) << "no cursor at the pointer position";
	// The 8 x 8 square covers x 100..107 and y 60..67 because its hotspot is its top-left corner.
	for(unsigned int y = 60; y < 68; ++y) {
		for(unsigned int x = 100; x < 108; ++x)
			EXPECT_EQ(Rgb(frame.Pixel(x, y)), WHITE) << x << ", " << y;
	}
	// The pixels just outside each edge must show the window's black background, so the square is
	// exactly 8 pixels wide and tall.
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
	// Both the old corner and the old centre must be black again.
	EXPECT_EQ(Rgb(frame.Pixel(100, 60)), BLACK);
	EXPECT_EQ(Rgb(frame.Pixel(104, 64)), BLACK);
}

TEST(X11ScreenTest, SinkAskingForThirtyFramesPerSecondGetsAboutThirty) {
	VISTREL_REQUIRE_X_SERVER();
	ScreenInput input(0, 0, 1920, 1080, true, false, false);
	// A frame interval of 1000000 / 30 = 33333 microseconds asks for 30 frames per second.
	CaptureSink sink(1000000 / 30, 0);
	sink.ConnectVideoSource(&input);
	ASSERT_TRUE(sink.WaitForFrames(1));
	// Counting starts after the first frame, so start-up time is not part of the two seconds.
	unsigned int start = sink.GetFrameCount();
	std::this_thread::sleep_for(std::chrono::seconds(2));
	unsigned int frames = sink.GetFrameCount() - start;
	// Two seconds at 30 frames per second is 60 frames. Anything from 40 to 75 is accepted, to
	// allow for timing spread.
	EXPECT_GE(frames, 40u);
	EXPECT_LE(frames, 75u);
}

TEST(X11ScreenTest, RecordsThreeSecondsAndLogsTheFrameRate) {
	VISTREL_REQUIRE_X_SERVER();
	ScreenInput input(0, 0, 1920, 1080, true, false, false);
	CaptureSink sink(0, 0); // as many frames as the capture gives
	sink.ConnectVideoSource(&input);
	int64_t start = hrt_time_micro();
	std::this_thread::sleep_for(std::chrono::seconds(3));
	unsigned int frames = sink.GetFrameCount();
	// The measured time is used instead of a fixed 3, because the sleep can run longer.
	double seconds = (double) (hrt_time_micro() - start) * 1.0e-6;
	double fps = frames / seconds;
	Logger::LogInfo(QString("[X11ScreenTest] Captured %1 frames of 1920 x 1080 in %2 s: %3 frames per second.")
					.arg(frames).arg(seconds, 0, 'f', 2).arg(fps, 0, 'f', 1));
	// Stores the rate as a test property, which gtest writes to its XML report.
	RecordProperty("frames_per_second", std::to_string(fps));
	// Only checks that some frames arrived. The rate itself is logged, not limited.
	EXPECT_GT(frames, 0u);
}
