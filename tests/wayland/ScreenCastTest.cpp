// The screen cast through the desktop portal and its PipeWire stream, against the real portal,
// compositor and PipeWire of the private headless session: what the paint client shows arrives,
// stamped with the monotonic clock; the token the system gives starts the next cast; a cast that the
// system stops ends, and its images say so.
#include "WaylandSession.h"
#include "platform/Clock.h"
#include "platform/ScreenCast.h"

#include <memory>

namespace {

using namespace wayland_test;
using State = Platform::ScreenCast::State;
using Platform::ScreenRect;

const ScreenRect WHOLE = {0, 0, OUTPUT_WIDTH, OUTPUT_HEIGHT};

// Waits, as the window's event loop does, until the cast is in `wanted` or can't get there any more.
State WaitForState(Platform::ScreenCast* cast, State wanted, int timeout_ms) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	State state = cast->GetState();
	while(state != wanted && (state == State::STARTING || (wanted == State::ENDED && state == State::RUNNING))
			&& std::chrono::steady_clock::now() < deadline) {
		WaitReadable(cast->GetEventDescriptor(), 100);
		state = cast->GetState();
	}
	return state;
}

std::unique_ptr<Platform::ScreenCast> StartRunningCast(const std::string& token) {
	Platform::ScreenCastOptions options;
	options.restore_token = token;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenCast> cast = Platform::StartScreenCast(options, &error);
	EXPECT_NE(cast, nullptr) << error.English();
	if(cast == nullptr)
		return nullptr;
	State state = WaitForState(cast.get(), State::RUNNING, 20000);
	EXPECT_EQ(state, State::RUNNING) << cast->GetError().English();
	return (state == State::RUNNING)? std::move(cast) : nullptr;
}

void PixelAt(const Platform::ScreenImage& image, unsigned int x, unsigned int y, int* r, int* g, int* b) {
	const uint8_t* p = image.data + ptrdiff_t(y) * image.stride + ptrdiff_t(x) * 4;
	*b = p[0];
	*g = p[1];
	*r = p[2];
}

bool ShowsQuarters(const Platform::ScreenImage& image) {
	for(size_t i = 0; i < 4; ++i) {
		int r, g, b;
		PixelAt(image, unsigned(QUARTER_MIDDLES[i][0] * image.width), unsigned(QUARTER_MIDDLES[i][1] * image.height), &r, &g, &b);
		if(!Near(r, g, b, QUARTERS[i]))
			return false;
	}
	return true;
}

std::unique_ptr<Platform::ScreenDuplicator> Duplicate(Platform::ScreenPlatform* screen, const ScreenRect& rect,
													  Platform::ScreenPlatform::DuplicationStatus expected) {
	Platform::ScreenPlatform::DuplicationStatus status;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = screen->CreateDuplicator(rect, &status, &error);
	EXPECT_EQ(status, expected) << error.English();
	return duplicator;
}

}

// The paint client on the output, shared by a running cast.
class ScreenCast : public testing::Test {
protected:
	PaintClient client;
	std::unique_ptr<Platform::ScreenCast> cast;
	std::shared_ptr<Platform::ScreenPlatform> screen;

	void SetUp() override {
		VISTREL_REQUIRE_WAYLAND_SESSION();
		ASSERT_TRUE(client.Start());
		cast = StartRunningCast("");
		ASSERT_NE(cast, nullptr);
		screen = cast->GetScreen();
	}
};

TEST_F(ScreenCast, SharesTheOutputStampedWithTheMonotonicClockAndATokenForNextTime) {
	EXPECT_EQ(screen->GetMonitors(), std::vector<ScreenRect>{WHOLE});

	std::unique_ptr<Platform::ScreenDuplicator> duplicator = Duplicate(screen.get(), WHOLE, Platform::ScreenPlatform::DuplicationStatus::OK);
	ASSERT_NE(duplicator, nullptr);
	int64_t before = 0, after = 0;
	bool shown = WaitFor([&]() {
		before = Platform::MonotonicMicroseconds();
		duplicator->Acquire(100, WHOLE);
		after = Platform::MonotonicMicroseconds();
		return duplicator->HasImage() && ShowsQuarters(duplicator->GetImage());
	}, 15000);
	ASSERT_TRUE(shown) << "the paint client's quarters never arrived";
	// The image may be older than the call that read it, but not by much, and not from the future.
	EXPECT_GT(duplicator->GetImageTime(), before - 1000000);
	EXPECT_LE(duplicator->GetImageTime(), after);

	// Off the output there is no duplicator; a grab across its edge is black outside.
	Duplicate(screen.get(), {OUTPUT_WIDTH - 10, 0, OUTPUT_WIDTH + 10, 10}, Platform::ScreenPlatform::DuplicationStatus::NO_MONITOR);
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenGrabber> grabber = screen->CreateGrabber(&error);
	ASSERT_NE(grabber, nullptr) << error.English();
	ASSERT_TRUE(grabber->Prepare(20, 20));
	ASSERT_EQ(grabber->Grab(OUTPUT_WIDTH - 10, -10), Platform::ScreenGrabber::GrabResult::OK);
	struct Probe { unsigned int x, y; int r, g, b; } probes[] = {
		{5, 15, QUARTERS[1].r, QUARTERS[1].g, QUARTERS[1].b}, // on the output: the top right quarter
		{15, 15, 0, 0, 0}, // right of the output
		{5, 5, 0, 0, 0}, // above it
	};
	for(const Probe& probe : probes) {
		int r, g, b;
		PixelAt(grabber->GetImage(), probe.x, probe.y, &r, &g, &b);
		EXPECT_TRUE(Near(r, g, b, {"", probe.r, probe.g, probe.b})) << probe.x << "," << probe.y << ": " << r << " " << g << " " << b;
	}

	// The system remembers the choice under the token: the next cast starts with it.
	std::string token = cast->GetRestoreToken();
	EXPECT_FALSE(token.empty());
	grabber.reset();
	duplicator.reset();
	screen.reset();
	cast.reset();
	std::unique_ptr<Platform::ScreenCast> again = StartRunningCast(token);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->GetScreen()->GetMonitors(), std::vector<ScreenRect>{WHOLE});
}

TEST_F(ScreenCast, EndsWhenTheSystemStopsSharing) {
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = Duplicate(screen.get(), WHOLE, Platform::ScreenPlatform::DuplicationStatus::OK);
	ASSERT_NE(duplicator, nullptr);
	ASSERT_TRUE(WaitFor([&]() { duplicator->Acquire(100, WHOLE); return duplicator->HasImage(); }, 10000));

	ASSERT_TRUE(EndScreenCasts());
	EXPECT_EQ(WaitForState(cast.get(), State::ENDED, 15000), State::ENDED);
	EXPECT_FALSE(cast->GetError().IsEmpty());
	// What was read stays; nothing new comes.
	EXPECT_EQ(duplicator->Acquire(100, WHOLE), Platform::ScreenDuplicator::AcquireResult::LOST);
	EXPECT_TRUE(duplicator->HasImage());
}
