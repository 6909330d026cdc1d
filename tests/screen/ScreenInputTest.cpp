// ScreenInput against the scripted desktop: screen layout, choice between duplication and grab,
// reads limited to the rectangle, dead space, cursor drawing, following the cursor, frame times and
// the frame rate measurement.

#include "input/ScreenInput.h"

#include "av/Exceptions.h"
#include "screen/CaptureSink.h"
#include "screen/FakeScreen.h"
#include "support/LogCapture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using testsupport::CaptureSink;
using testsupport::FakeScreen;
using testsupport::LogCapture;
using Rect = ScreenInput::Rect;

namespace Platform {

// For readable failure messages.
std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
	return out << "(" << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ")";
}

}

namespace {

// Two layouts used throughout: side by side with different heights, and a second monitor left of
// and above the primary one (negative coordinates).
const std::vector<Rect> SIDE_BY_SIDE = {{0, 0, 640, 480}, {640, 0, 1040, 400}};
const std::vector<Rect> NEGATIVE = {{0, 0, 640, 480}, {-320, -100, 0, 140}};

struct Position {
	int32_t x, y;
	unsigned int generation;
};

// Where on the desktop a frame was taken, read from its top-left pixel.
Position FramePosition(const CaptureSink::Frame& frame) {
	Position p;
	FakeScreen::DecodePixel(frame.Pixel(0, 0), &p.x, &p.y, &p.generation);
	return p;
}

std::unique_ptr<ScreenInput> MakeInput(const std::shared_ptr<FakeScreen>& screen, int32_t x, int32_t y, unsigned int width,
										unsigned int height, bool record_cursor = false, bool follow_cursor = false,
										bool follow_fullscreen = false) {
	return std::make_unique<ScreenInput>((unsigned int) x, (unsigned int) y, width, height, record_cursor, follow_cursor,
										  follow_fullscreen, screen);
}

// Every pixel of the frame is the desktop's at the frame's position, except where `blank` says so.
void ExpectDesktop(const CaptureSink::Frame& frame, int32_t x, int32_t y, unsigned int generation,
				   const std::vector<Rect>& dead = {}) {
	unsigned int wrong = 0;
	for(unsigned int row = 0; row < frame.height; ++row) {
		for(unsigned int col = 0; col < frame.width; ++col) {
			int32_t px = x + (int32_t) col, py = y + (int32_t) row;
			bool is_dead = false;
			for(const Rect& d : dead)
				is_dead |= (d.x1 <= px && px < d.x2 && d.y1 <= py && py < d.y2);
			uint32_t expected = is_dead? 0 : FakeScreen::PixelAt(px, py, generation);
			if(frame.Pixel(col, row) != expected && ++wrong <= 5) {
				ADD_FAILURE() << "pixel (" << px << ", " << py << ") is " << std::hex << frame.Pixel(col, row)
							  << ", expected " << expected;
			}
		}
	}
	EXPECT_EQ(wrong, 0u);
}

// Every pixel of the frame is the desktop's current one at the frame's position.
void ExpectCurrentDesktop(const CaptureSink::Frame& frame, const FakeScreen& screen, int32_t x, int32_t y) {
	unsigned int wrong = 0;
	for(unsigned int row = 0; row < frame.height; ++row) {
		for(unsigned int col = 0; col < frame.width; ++col) {
			uint32_t expected = screen.DesktopPixel(x + (int32_t) col, y + (int32_t) row);
			if(frame.Pixel(col, row) != expected && ++wrong <= 5) {
				ADD_FAILURE() << "pixel (" << x + (int32_t) col << ", " << y + (int32_t) row << ") is " << std::hex
							  << frame.Pixel(col, row) << ", expected " << expected;
			}
		}
	}
	EXPECT_EQ(wrong, 0u);
}

// Runs the Qt event loop until `predicate` holds or the time is up.
template<typename F>
bool ProcessEventsUntil(F predicate, int timeout_ms = 5000) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while(!predicate()) {
		if(std::chrono::steady_clock::now() > deadline)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

}

// ---- Screen layout ----

struct LayoutCase {
	const char* name;
	std::vector<Rect> monitors;
	Rect bbox;
	std::vector<Rect> dead_space;
};

class ScreenLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(ScreenLayoutTest, BoundingBoxAndDeadSpace) {
	const LayoutCase& c = GetParam();
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(c.monitors);
	const Rect& first = c.monitors[0];
	auto input = MakeInput(screen, first.x1, first.y1, 16, 16);
	EXPECT_EQ(input->GetScreenBoundingBox(), c.bbox);
	EXPECT_EQ(input->GetScreens(), c.monitors);
	EXPECT_EQ(input->GetDeadSpace(), c.dead_space);
	for(size_t i = 0; i < c.dead_space.size(); ++i) {
		const Rect& d = c.dead_space[i];
		QString line = QString("Dead space %1: x1 = %2, y1 = %3, x2 = %4, y2 = %5").arg(i).arg(d.x1).arg(d.y1).arg(d.x2).arg(d.y2);
		EXPECT_TRUE(log.Contains(line)) << line.toStdString() << "\n" << log.Dump().toStdString();
	}
	EXPECT_TRUE(log.Contains(QString("Screen 0: x1 = %1, y1 = %2").arg(first.x1).arg(first.y1))) << log.Dump().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScreenLayoutTest, testing::Values(
	LayoutCase{"OneMonitor", {{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}, {}},
	LayoutCase{"SideBySideDifferentHeights", {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}, {0, 0, 3200, 1080},
			   {{1920, 1024, 3200, 1080}}},
	LayoutCase{"NegativeLeftAndAbove", {{0, 0, 1920, 1080}, {-1280, -200, 0, 824}}, {-1280, -200, 1920, 1080},
			   {{0, -200, 1920, 0}, {-1280, 824, 0, 1080}}},
	// A small monitor centred below a large one leaves dead space on both sides of it.
	LayoutCase{"CentredBelow", {{0, 0, 3840, 2160}, {1280, 2160, 2560, 2880}}, {0, 0, 3840, 2880},
			   {{0, 2160, 1280, 2880}, {2560, 2160, 3840, 2880}}}
), [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---- Construction errors ----

struct ConstructionCase {
	const char* name;
	std::vector<Rect> monitors;
	unsigned int width, height;
	const char* error; // null: construction succeeds
};

class ConstructionTest : public testing::TestWithParam<ConstructionCase> {};

TEST_P(ConstructionTest, ValidatesSizeAndLayout) {
	const ConstructionCase& c = GetParam();
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(c.monitors);
	if(c.error == nullptr) {
		EXPECT_NO_THROW(MakeInput(screen, 0, 0, c.width, c.height));
		EXPECT_EQ(log.Count("Error:"), 0) << log.Dump().toStdString();
	} else {
		EXPECT_THROW(MakeInput(screen, 0, 0, c.width, c.height), ScreenCaptureException);
		EXPECT_EQ(log.Count(c.error), 1) << log.Dump().toStdString();
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstructionTest, testing::Values(
	ConstructionCase{"WidthZero", {{0, 0, 640, 480}}, 0, 16, "[ScreenInput::Init] Error: Width or height is zero!"},
	ConstructionCase{"HeightZero", {{0, 0, 640, 480}}, 16, 0, "Error: Width or height is zero!"},
	ConstructionCase{"WidthTooLarge", {{0, 0, 640, 480}}, 20001, 1,
					 "Error: Width or height is too large, the maximum width and height is 20000!"},
	ConstructionCase{"LargestSize", {{0, 0, 20000, 2}}, 20000, 1, nullptr},
	ConstructionCase{"BoundingBoxTooWide", {{0, 0, 1920, 1080}, {19000, 0, 20100, 1080}}, 16, 16,
					 "Error: Invalid screen bounding box!\n    x1 = 0, y1 = 0, x2 = 20100, y2 = 1080"},
	ConstructionCase{"BoundingBoxTooHighAcrossNegative", {{0, 0, 100, 10000}, {0, -10001, 100, 0}}, 16, 16,
					 "Error: Invalid screen bounding box!"},
	ConstructionCase{"EmptyMonitor", {{100, 0, 100, 1080}}, 16, 16, "Error: Invalid screen bounding box!"}
), [](const testing::TestParamInfo<ConstructionCase>& info) { return std::string(info.param.name); });

TEST(ScreenInputTest, NoMonitorsKeepsTheConfiguredRectangle) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(std::vector<Rect>{});
	auto input = MakeInput(screen, -10, 20, 30, 40);
	EXPECT_EQ(input->GetScreenBoundingBox(), (Rect{-10, 20, 20, 60}));
	EXPECT_TRUE(input->GetDeadSpace().empty());
	EXPECT_EQ(log.Count("Warning: No monitors detected, multi-monitor support may not work properly."), 1);
}

// ---- Capture paths ----

TEST(ScreenInputTest, DeadSpaceIsBlackWithAlphaZero) {
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	// Covers the bottom of both monitors and the dead corner under the shorter one.
	auto input = MakeInput(screen, 600, 380, 80, 100);
	CaptureSink sink(0, 3);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	CaptureSink::Frame frame = sink.GetLastFrame();
	ASSERT_EQ(frame.width, 80u);
	ASSERT_EQ(frame.height, 100u);
	ExpectDesktop(frame, 600, 380, 0, input->GetDeadSpace());
	EXPECT_EQ(frame.Pixel(79, 99), 0u); // (679, 479) is dead
	EXPECT_EQ(screen->GetCounters().duplicators_created, 0u);
}

TEST(ScreenInputTest, SpanningTwoMonitorsGrabsAndRetriesDuplicationSilently) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(NEGATIVE);
	auto input = MakeInput(screen, -64, 0, 128, 64);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(10));
	input.reset();
	FakeScreen::Counters counters = screen->GetCounters();
	unsigned int frames = sink.GetFrameCount();
	EXPECT_EQ(counters.grabs, frames);
	EXPECT_EQ(counters.duplicator_requests, frames); // one new try per frame
	EXPECT_EQ(counters.duplicators_created, 0u);
	EXPECT_FALSE(log.Contains("duplication")) << log.Dump().toStdString();
	ExpectDesktop(sink.GetLastFrame(), -64, 0, 0);
}

TEST(ScreenInputTest, DuplicationCopiesOnlyWhenTheDesktopChanged) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(NEGATIVE);
	// Inside the monitor at negative coordinates.
	auto input = MakeInput(screen, -300, -90, 64, 48);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(10));
	ExpectDesktop(sink.GetLastFrame(), -300, -90, 0);
	EXPECT_EQ(screen->GetCounters().duplicator_copies, 1u);
	EXPECT_EQ(screen->GetCounters().grabs, 0u);

	screen->ChangeImage();
	unsigned int seen = sink.GetFrameCount();
	ASSERT_TRUE(sink.WaitForFrames(seen + 5));
	ExpectDesktop(sink.GetLastFrame(), -300, -90, 1);
	input.reset();
	FakeScreen::Counters counters = screen->GetCounters();
	EXPECT_EQ(counters.duplicator_copies, 2u);
	EXPECT_EQ(counters.duplicators_created, 1u);
	EXPECT_EQ(counters.grabs, 0u);
	EXPECT_EQ(log.Count("[ScreenInput::TryInitDxgi] Using the test screen's duplication for capture."), 1);
}

TEST(ScreenInputTest, DuplicationReadsOnlyChangesInsideTheRectangle) {
	auto screen = std::make_shared<FakeScreen>(NEGATIVE);
	const Rect area = {-300, -90, -236, -42};
	auto input = MakeInput(screen, area.x1, area.y1, 64, 48);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	EXPECT_EQ(screen->GetCounters().duplicator_pixels, 64u * 48u) << "the first read covers the rectangle, not the monitor";

	// A change elsewhere on the same monitor: nothing to read, and the frames stay right.
	screen->ChangeImage({-100, 50, -50, 100});
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 5));
	EXPECT_EQ(screen->GetCounters().duplicator_copies, 1u);
	ExpectCurrentDesktop(sink.GetLastFrame(), *screen, area.x1, area.y1);

	// A change that reaches into the rectangle shows up in the next frames.
	screen->ChangeImage({-280, -70, -200, 0});
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 5));
	CaptureSink::Frame frame = sink.GetLastFrame();
	ExpectCurrentDesktop(frame, *screen, area.x1, area.y1);
	EXPECT_EQ(frame.Pixel(30, 30), FakeScreen::PixelAt(-270, -60, 2));
	input.reset();
	EXPECT_EQ(screen->GetCounters().duplicator_copies, 2u);
	for(const FakeScreen::Read& read : screen->GetReads())
		EXPECT_EQ(read.area, area);
}

// The wait for a changed image is half the time to the next frame, so a change is stamped on the
// frame nearest to it at every frame rate (a later change is read with the next frame).
TEST(ScreenInputTest, DuplicationWaitsHalfAFrame) {
	struct Case {
		int64_t interval_us;
		unsigned int timeout_ms;
	};
	const Case cases[] = {{100000, 50}, {66667, 33}, {33333, 16}, {16667, 8}, {0, ScreenInput::DUPLICATION_TIMEOUT_MS}};
	for(const Case& c : cases) {
		auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
		screen->SetDuplicationMode(FakeScreen::DuplicationMode::NEVER_NEW);
		auto input = MakeInput(screen, 100, 100, 32, 32);
		CaptureSink sink(c.interval_us, 10);
		sink.ConnectVideoSource(input.get());
		ASSERT_TRUE(sink.WaitForFrames(3));
		input.reset();
		for(const FakeScreen::Read& read : screen->GetReads()) {
			if(!read.grab) {
				EXPECT_EQ(read.timeout_ms, c.timeout_ms) << c.interval_us;
			}
		}
	}
}

// A change 25 ms after a frame's time, at 15 frames per second (66.7 ms apart): nearer to that frame
// than to the next, so the frame's wait sees it and the frame carries the moment of the change.
TEST(ScreenInputTest, ChangeInTheFirstHalfOfTheIntervalLandsOnThatFrame) {
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	auto input = MakeInput(screen, 100, 100, 32, 32);
	CaptureSink sink(66667, 100);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(2));
	screen->SetChangeDuringWait(25);
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 3));
	input.reset();
	int during_wait = 0, later = 0;
	for(const FakeScreen::Read& read : screen->GetReads()) {
		if(read.grab || !read.new_image)
			continue;
		// Read 25 ms into the wait (the moment of the change), not at the start of the next frame's.
		if(read.image_time - read.call_time >= 20000)
			++during_wait;
		else
			++later;
	}
	EXPECT_GE(during_wait, 2);
	EXPECT_LE(later, 1); // the first frame's image
}

TEST(ScreenInputTest, NoNewImagePushesThePreviousImageAgain) {
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	screen->SetDuplicationMode(FakeScreen::DuplicationMode::NEVER_NEW);
	auto input = MakeInput(screen, 100, 100, 32, 32);
	CaptureSink sink(2000, 100);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	screen->ChangeImage();
	ASSERT_TRUE(sink.WaitForFrames(8));
	std::deque<CaptureSink::Frame> frames = sink.GetFrames();
	for(size_t i = 0; i < frames.size(); ++i) {
		ExpectDesktop(frames[i], 100, 100, 0);
		if(i != 0) {
			EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
		}
	}
}

TEST(ScreenInputTest, LostDuplicationWarnsOnceAndNeverReturns) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	screen->LoseDuplicationAfter(3);
	auto input = MakeInput(screen, 700, 10, 40, 30);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	screen->ChangeImage();
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 5));
	ExpectDesktop(sink.GetLastFrame(), 700, 10, 1);
	input.reset();
	FakeScreen::Counters counters = screen->GetCounters();
	EXPECT_EQ(counters.duplicator_requests, 1u);
	EXPECT_EQ(counters.acquires, 3u);
	EXPECT_EQ(counters.grabs, sink.GetFrameCount() - 2);
	EXPECT_EQ(log.Count("[ScreenInput::AcquireDxgiFrame] Desktop duplication was lost, falling back to GDI capture."), 1);
}

// Another desktop (a security prompt, the lock screen) hides ours for a while: duplication is
// interrupted and tried again once a second, the last image goes on meanwhile (the video neither
// stops nor shows anything else), and afterwards the desktop is duplicated again.
TEST(ScreenInputTest, HiddenDesktopRepeatsTheLastImageUntilDuplicationComesBack) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	auto input = MakeInput(screen, 700, 10, 40, 30);
	CaptureSink sink(20000, 1000);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	screen->SetDesktopHidden(true);
	screen->ChangeImage();
	unsigned int hidden_from = sink.GetFrameCount();
	unsigned int requests_before = screen->GetCounters().duplicator_requests;
	std::this_thread::sleep_for(std::chrono::milliseconds(2500));
	unsigned int hidden_frames = sink.GetFrameCount() - hidden_from;
	unsigned int retries = screen->GetCounters().duplicator_requests - requests_before;
	screen->SetDesktopHidden(false);
	ASSERT_TRUE(ProcessEventsUntil([&] { return FramePosition(sink.GetLastFrame()).generation == 1; }));
	EXPECT_TRUE(ProcessEventsUntil([&] { return screen->GetCounters().duplicators_created == 2; })) << "not duplicated again";
	input.reset();

	EXPECT_GT(hidden_frames, 50u) << "the video stopped while the desktop was hidden";
	EXPECT_GE(retries, 1u);
	EXPECT_LE(retries, 3u) << "duplication is tried again once a second, not with every frame";
	std::deque<CaptureSink::Frame> frames = sink.GetFrames();
	for(unsigned int i = hidden_from + 1; i < hidden_from + hidden_frames && i < frames.size(); ++i)
		ExpectDesktop(frames[i], 700, 10, 0);
	EXPECT_EQ(log.Count("[ScreenInput::AcquireDxgiFrame] Desktop duplication was interrupted"), 1) << log.Dump().toStdString();
	EXPECT_EQ(log.Count("[ScreenInput::InputThread] The desktop can't be read at the moment"), 1);
	EXPECT_EQ(log.Count("[ScreenInput::InputThread] The desktop can be read again."), 1);
}

TEST(ScreenInputTest, UnavailableDuplicationIsTriedOnce) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	screen->SetDuplicationMode(FakeScreen::DuplicationMode::UNAVAILABLE);
	auto input = MakeInput(screen, 0, 0, 40, 30);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(5));
	input.reset();
	EXPECT_EQ(screen->GetCounters().duplicator_requests, 1u);
	EXPECT_EQ(screen->GetCounters().grabs, sink.GetFrameCount());
	EXPECT_EQ(log.Count("[ScreenInput::TryInitDxgi] Desktop duplication is not available, using GDI capture."), 1);
}

TEST(ScreenInputTest, GrabOutsideTheDesktopEndsTheThreadWithAnError) {
	LogCapture log;
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	auto input = MakeInput(screen, 1000, 0, 100, 100); // sticks out on the right
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(ProcessEventsUntil([&] { return log.Contains("in input thread."); }));
	EXPECT_EQ(log.Count("[ScreenInput::InputThread] Error: Can't capture the screen!"), 1);
	EXPECT_EQ(log.Count("[ScreenInput::InputThread] Exception 'ScreenCaptureException' in input thread."), 1);
	EXPECT_EQ(sink.GetFrameCount(), 0u);
}

// ---- Cursor ----

class CursorTest : public testing::TestWithParam<bool> {};

// Opaque red 3 x 2 with a half-transparent right column; hotspot (1, 1).
const std::vector<uint8_t> CURSOR_PIXELS = {
	0, 0, 255, 255,   0, 0, 255, 255,   0, 0, 128, 128,
	0, 0, 255, 255,   0, 0, 255, 255,   0, 0, 128, 128,
};

uint32_t Blend(uint32_t desktop, const uint8_t* cursor) {
	uint32_t result = 0;
	for(int c = 0; c < 4; ++c) {
		unsigned int d = (desktop >> (8 * c)) & 0xff;
		result |= std::min(cursor[c] + (d * (255 - cursor[3]) + 127) / 255, 255u) << (8 * c);
	}
	return result;
}

// An inverting cursor (the I-beam) inverts the desktop under it instead of covering it, and leaves
// nothing behind when it moves on.
TEST_P(CursorTest, InvertingPixelsInvertTheDesktop) {
	bool duplicated = GetParam();
	auto screen = std::make_shared<FakeScreen>(NEGATIVE);
	if(!duplicated)
		screen->SetDuplicationMode(FakeScreen::DuplicationMode::UNAVAILABLE);
	// Opaque red, then a pixel that inverts; hotspot (0, 0).
	screen->SetCursorShape(2, 1, 0, 0, {0, 0, 255, 255, 0, 0, 0, 0}, {0, 0, 0, 0, 255, 255, 255, 0});
	screen->SetCursorPosition(-290, -80);
	auto input = MakeInput(screen, -300, -90, 64, 48, true);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	CaptureSink::Frame frame = sink.GetLastFrame();
	EXPECT_EQ(frame.Pixel(10, 10), 0xffff0000u);
	EXPECT_EQ(frame.Pixel(11, 10), FakeScreen::PixelAt(-289, -80, 0) ^ 0x00ffffffu);
	EXPECT_EQ(frame.Pixel(12, 10), FakeScreen::PixelAt(-288, -80, 0));

	screen->SetCursorPosition(-280, -70);
	unsigned int seen = sink.GetFrameCount();
	ASSERT_TRUE(sink.WaitForFrames(seen + 3));
	EXPECT_EQ(sink.GetLastFrame().Pixel(11, 10), FakeScreen::PixelAt(-289, -80, 0));
}

TEST_P(CursorTest, IsDrawnWhereItIsAndNotBurnedIn) {
	bool duplicated = GetParam();
	auto screen = std::make_shared<FakeScreen>(NEGATIVE);
	if(!duplicated)
		screen->SetDuplicationMode(FakeScreen::DuplicationMode::UNAVAILABLE);
	screen->SetCursorShape(3, 2, 1, 1, CURSOR_PIXELS);
	screen->SetCursorPosition(-290, -80);
	auto input = MakeInput(screen, -300, -90, 64, 48, true);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(3));
	CaptureSink::Frame frame = sink.GetLastFrame();
	// The cursor's top-left is at (-291, -81), i.e. (9, 9) in the frame.
	for(unsigned int row = 0; row < 2; ++row) {
		for(unsigned int col = 0; col < 3; ++col) {
			uint32_t desktop = FakeScreen::PixelAt(-291 + col, -81 + row, 0);
			EXPECT_EQ(frame.Pixel(9 + col, 9 + row), Blend(desktop, &CURSOR_PIXELS[(row * 3 + col) * 4])) << col << ", " << row;
		}
	}
	EXPECT_EQ(frame.Pixel(8, 9), FakeScreen::PixelAt(-292, -81, 0));
	EXPECT_EQ(frame.Pixel(12, 9), FakeScreen::PixelAt(-288, -81, 0));

	// Moved partly out of the frame at the top-left corner: only the visible part is drawn, and the old
	// place shows the desktop again even though the desktop image was not refreshed.
	screen->SetCursorPosition(-300, -90);
	unsigned int seen = sink.GetFrameCount();
	ASSERT_TRUE(sink.WaitForFrames(seen + 3));
	frame = sink.GetLastFrame();
	EXPECT_EQ(frame.Pixel(0, 0), Blend(FakeScreen::PixelAt(-300, -90, 0), &CURSOR_PIXELS[4 * 4]));
	EXPECT_EQ(frame.Pixel(1, 0), Blend(FakeScreen::PixelAt(-299, -90, 0), &CURSOR_PIXELS[5 * 4]));
	EXPECT_EQ(frame.Pixel(2, 0), FakeScreen::PixelAt(-298, -90, 0));
	for(unsigned int row = 9; row < 11; ++row) {
		for(unsigned int col = 9; col < 12; ++col)
			EXPECT_EQ(frame.Pixel(col, row), FakeScreen::PixelAt(-300 + col, -90 + row, 0)) << col << ", " << row;
	}
	input.reset();
	EXPECT_EQ(screen->GetCounters().duplicators_created, duplicated? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, CursorTest, testing::Values(true, false),
						 [](const testing::TestParamInfo<bool>& info) { return info.param? "Duplicated" : "Grabbed"; });

TEST_P(CursorTest, IsDrawnWhereTheRectangleSawItWhenItMovesBetweenQueries) {
	bool duplicated = GetParam();
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	if(!duplicated)
		screen->SetDuplicationMode(FakeScreen::DuplicationMode::UNAVAILABLE);
	screen->SetCursorShape(3, 2, 1, 1, CURSOR_PIXELS);
	// Every query finds the pointer on the other monitor, so the monitor a frame shows tells which
	// query chose it, and the cursor must be drawn at that query's position.
	screen->SetCursorPath({{100, 100}, {700, 50}});
	auto input = MakeInput(screen, 0, 0, 640, 480, true, true, true);
	CaptureSink sink(0, 12);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(12));
	input.reset();
	EXPECT_EQ(screen->GetCounters().cursor_queries, sink.GetFrameCount()) << "one pointer query per frame";

	unsigned int frames_per_monitor[2] = {0, 0};
	for(const CaptureSink::Frame& frame : sink.GetFrames()) {
		bool first = (frame.width == 640);
		++frames_per_monitor[first? 0 : 1];
		int32_t origin_x = first? 0 : 640, cursor_x = first? 100 : 700, cursor_y = first? 100 : 50;
		for(unsigned int row = 0; row < 2; ++row) {
			for(unsigned int col = 0; col < 3; ++col) {
				int32_t desktop_x = cursor_x - 1 + (int32_t) col, desktop_y = cursor_y - 1 + (int32_t) row;
				EXPECT_EQ(frame.Pixel(desktop_x - origin_x, desktop_y),
						  Blend(FakeScreen::PixelAt(desktop_x, desktop_y, 0), &CURSOR_PIXELS[(row * 3 + col) * 4]))
						<< "frame " << frame.width << " x " << frame.height << ", pixel (" << desktop_x << ", " << desktop_y << ")";
			}
		}
	}
	EXPECT_GE(frames_per_monitor[0], 5u);
	EXPECT_GE(frames_per_monitor[1], 5u);
}

// ---- Following the cursor ----

TEST(FollowCursorTest, PositionsAreEvenClampedAndSmoothed) {
	auto screen = std::make_shared<FakeScreen>(NEGATIVE); // bounding box (-320, -100, 640, 480)
	screen->SetCursorPosition(201, 151);
	auto input = MakeInput(screen, 0, 0, 100, 60, false, true);
	CaptureSink sink(10000, 1000);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(1));
	// The first frame goes straight to the cursor: ((201 - 50) >> 1) * 2 = 150, ((151 - 30) >> 1) * 2 = 120.
	Position first = FramePosition(sink.GetFrames().front());
	EXPECT_EQ(first.x, 150);
	EXPECT_EQ(first.y, 120);

	// A jump to the far left: the rectangle glides there and ends clamped at the bounding box.
	screen->SetCursorPosition(-301, 5);
	sink.Clear();
	ASSERT_TRUE(ProcessEventsUntil([&] {
		unsigned int x, y, w, h;
		input->GetCurrentRectangle(&x, &y, &w, &h);
		return (int32_t) x == -320 && (int32_t) y == -26;
	}, 10000));
	ASSERT_TRUE(sink.WaitForFrames(sink.GetFrameCount() + 1)); // the frame of that rectangle
	std::deque<CaptureSink::Frame> frames = sink.GetFrames();
	ASSERT_GE(frames.size(), 4u);
	Position previous = first;
	for(const CaptureSink::Frame& frame : frames) {
		Position p = FramePosition(frame);
		// The duplication copies only the area it is asked for, so this shows that every rectangle was.
		ExpectCurrentDesktop(frame, *screen, p.x, p.y);
		if(p.x != -320) {
			EXPECT_EQ(p.x % 2, 0) << p.x;
		}
		EXPECT_EQ(p.y % 2, 0) << p.y;
		EXPECT_GE(p.x, -320);
		EXPECT_LE(p.x, previous.x); // never overshoots, only approaches
		EXPECT_LE(p.y, previous.y);
		previous = p;
	}
	Position second = FramePosition(frames[0]);
	EXPECT_GT(second.x, -320) << "the first frame after the jump must not arrive at once";
	EXPECT_EQ(FramePosition(frames.back()).x, -320);
	EXPECT_EQ(FramePosition(frames.back()).y, -26); // (5 - 30) >> 1 = -13

	// Far right and bottom: clamped so the rectangle stays inside.
	screen->SetCursorPosition(10000, 10000);
	ASSERT_TRUE(ProcessEventsUntil([&] {
		unsigned int x, y, w, h;
		input->GetCurrentRectangle(&x, &y, &w, &h);
		return x == 540 && y == 420;
	}, 10000));
}

TEST(FollowCursorTest, FailedCursorPositionKeepsTheRectangle) {
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	screen->SetCursorPositionValid(false);
	auto input = MakeInput(screen, 20, 30, 100, 60, false, true);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(5));
	Position p = FramePosition(sink.GetLastFrame());
	EXPECT_EQ(p.x, 20);
	EXPECT_EQ(p.y, 30);
}

TEST(FollowCursorTest, FullscreenJumpsToTheMonitorUnderTheCursorAndSignals) {
	auto screen = std::make_shared<FakeScreen>(NEGATIVE);
	screen->SetCursorPosition(100, 100);
	auto input = MakeInput(screen, 0, 0, 640, 480, false, true, true);
	int changes = 0;
	QObject receiver;
	QObject::connect(input.get(), &ScreenInput::CurrentRectangleChanged, &receiver, [&] { ++changes; }, Qt::QueuedConnection);
	CaptureSink sink(0, 1);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(2));
	QCoreApplication::processEvents();
	EXPECT_EQ(changes, 0); // already on the monitor under the cursor

	screen->SetCursorPosition(-1, -100);
	ASSERT_TRUE(ProcessEventsUntil([&] { return changes == 1; }));
	unsigned int x, y, width, height;
	input->GetCurrentRectangle(&x, &y, &width, &height);
	EXPECT_EQ((int32_t) x, -320);
	EXPECT_EQ((int32_t) y, -100);
	EXPECT_EQ(width, 320u);
	EXPECT_EQ(height, 240u);
	unsigned int seen = sink.GetFrameCount();
	ASSERT_TRUE(sink.WaitForFrames(seen + 2));
	CaptureSink::Frame frame = sink.GetLastFrame();
	EXPECT_EQ(frame.width, 320u);
	EXPECT_EQ(frame.height, 240u);
	ExpectDesktop(frame, -320, -100, 0);

	// Into dead space: no monitor holds the cursor, so the rectangle stays.
	screen->SetCursorPosition(-100, 300);
	seen = sink.GetFrameCount();
	ASSERT_TRUE(sink.WaitForFrames(seen + 3));
	QCoreApplication::processEvents();
	EXPECT_EQ(changes, 1);
	input->GetCurrentSize(&width, &height);
	EXPECT_EQ(width, 320u);
}

// ---- Timing ----

TEST(ScreenInputTest, NoWishMeansNoFrames) {
	struct NoWishSink : public CaptureSink {
		NoWishSink() : CaptureSink(0, 0) {}
		int64_t GetNextVideoTimestamp() override { return INT64_MIN; }
	} sink;
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	auto input = MakeInput(screen, 0, 0, 16, 16);
	sink.ConnectVideoSource(input.get());
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	EXPECT_EQ(sink.GetFrameCount(), 0u);
}

// A frame carries the moment its image showed the desktop: when it was read, which for a change that
// came while the duplication waited is well after the wait began; for a duplication that found
// nothing new, the moment it was asked (the image was true all through the wait).
struct FrameTimeCase {
	const char* name;
	FakeScreen::DuplicationMode mode;
	unsigned int change_during_wait_ms;
};

void PrintTo(const FrameTimeCase& c, std::ostream* out) {
	*out << c.name;
}

class FrameTimeTest : public testing::TestWithParam<FrameTimeCase> {};

TEST_P(FrameTimeTest, FramesCarryTheTimeTheirImageWasRead) {
	const FrameTimeCase& c = GetParam();
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	screen->SetDuplicationMode(c.mode);
	screen->SetChangeDuringWait(c.change_during_wait_ms);
	auto input = MakeInput(screen, 100, 100, 32, 32);
	CaptureSink sink(20000, 100);
	sink.ConnectVideoSource(input.get());
	ASSERT_TRUE(sink.WaitForFrames(8));
	input.reset();
	std::deque<CaptureSink::Frame> frames = sink.GetFrames();
	std::vector<FakeScreen::Read> reads = screen->GetReads();
	ASSERT_EQ(frames.size(), reads.size());
	for(size_t i = 0; i < frames.size(); ++i) {
		const FakeScreen::Read& read = reads[i];
		EXPECT_EQ(read.grab, c.mode == FakeScreen::DuplicationMode::UNAVAILABLE);
		EXPECT_EQ(frames[i].timestamp, read.image_time) << "frame " << i;
		if(c.change_during_wait_ms != 0) {
			EXPECT_TRUE(read.new_image);
			EXPECT_GE(frames[i].timestamp, read.call_time + (int64_t) c.change_during_wait_ms * 1000) << "frame " << i;
		}
		if(!read.new_image) {
			EXPECT_EQ(frames[i].timestamp, read.call_time) << "frame " << i;
		}
		if(i != 0) {
			EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp);
		}
	}
	if(c.mode == FakeScreen::DuplicationMode::WORKS && c.change_during_wait_ms == 0) {
		EXPECT_FALSE(reads.back().new_image) << "a still screen is not read again";
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTimeTest, testing::Values(
	FrameTimeCase{"ChangeWhileTheDuplicationWaits", FakeScreen::DuplicationMode::WORKS, 10},
	FrameTimeCase{"StillScreen", FakeScreen::DuplicationMode::WORKS, 0},
	FrameTimeCase{"Grabbed", FakeScreen::DuplicationMode::UNAVAILABLE, 0}
), [](const testing::TestParamInfo<FrameTimeCase>& info) { return std::string(info.param.name); });

TEST(ScreenInputTest, FrameRateIsMeasuredAtMostEveryHalfSecond) {
	auto screen = std::make_shared<FakeScreen>(SIDE_BY_SIDE);
	auto input = MakeInput(screen, 0, 0, 16, 16);
	CaptureSink sink(10000, 0); // 100 frames per second
	sink.ConnectVideoSource(input.get());
	std::this_thread::sleep_for(std::chrono::milliseconds(600));
	double fps = input->GetFPS();
	EXPECT_GT(fps, 20.0);
	EXPECT_LT(fps, 150.0);
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(input->GetFPS(), fps);
}
