// The PipeWire side of a screen cast against a producer the test controls (on the session's PipeWire):
// red-first pixels are turned into BGRA, images are stamped with the producer's time, damage limits
// what is read again, no damage information means everything is, and the cursor comes as metadata.
#include "TestProducer.h"
#include "WaylandSession.h"
#include "platform/Clock.h"
#include "platform/PipeWireScreen.h"

#include <memory>
#include <thread>

namespace {

using namespace wayland_test;
using Platform::ScreenRect;

constexpr unsigned int WIDTH = 64, HEIGHT = 48;

std::vector<uint8_t> Picture(uint8_t r, uint8_t g, uint8_t b) {
	std::vector<uint8_t> pixels(size_t(WIDTH) * HEIGHT * 4);
	for(size_t i = 0; i < pixels.size(); i += 4) {
		pixels[i] = r;
		pixels[i + 1] = g;
		pixels[i + 2] = b;
		pixels[i + 3] = 0;
	}
	return pixels;
}

// The colour at (x, y) of a BGRA image, as "r g b".
std::string ColourAt(const Platform::ScreenImage& image, unsigned int x, unsigned int y) {
	const uint8_t* p = image.data + ptrdiff_t(y) * image.stride + ptrdiff_t(x) * 4;
	return std::to_string(p[2]) + " " + std::to_string(p[1]) + " " + std::to_string(p[0]);
}

}

TEST(PipeWireScreen, ReadsWhatTheProducerSendsAndOnlyWhereItChanged) {
	VISTREL_REQUIRE_WAYLAND_SESSION();
	TestProducer producer(WIDTH, HEIGHT);
	uint32_t node = SPA_ID_INVALID;
	ASSERT_TRUE(WaitFor([&]() { return (node = producer.NodeId()) != SPA_ID_INVALID; }, 5000));
	int fd = TestProducer::ConnectToPipeWire();
	ASSERT_GE(fd, 0);

	// Opening waits for the first image, which goes out once the stream is linked.
	std::unique_ptr<Platform::PipeWireScreen> screen;
	Platform::UserText error;
	std::thread opener([&]() { screen = Platform::PipeWireScreen::Open(fd, node, nullptr, &error); });
	TestProducer::Frame first;
	first.pixels = Picture(200, 10, 30);
	first.pts_ns = (Platform::MonotonicMicroseconds() - 5000) * 1000;
	first.cursor = true;
	first.cursor_x = 10;
	first.cursor_y = 12;
	first.hotspot = 1;
	first.cursor_size = 4;
	bool sent = producer.Send(first);
	opener.join();
	ASSERT_TRUE(sent);
	ASSERT_NE(screen, nullptr) << error.English();
	const ScreenRect whole = {0, 0, int32_t(WIDTH), int32_t(HEIGHT)};
	EXPECT_EQ(screen->GetMonitors(), std::vector<ScreenRect>{whole});

	Platform::ScreenPlatform::DuplicationStatus status;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = screen->CreateDuplicator(whole, &status, &error);
	ASSERT_NE(duplicator, nullptr) << error.English();
	ASSERT_EQ(duplicator->Acquire(1000, whole), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	EXPECT_EQ(ColourAt(duplicator->GetImage(), 5, 5), "200 10 30");
	EXPECT_EQ(duplicator->GetImageTime(), first.pts_ns / 1000);
	int32_t x = 0, y = 0;
	ASSERT_TRUE(screen->GetCursorPosition(&x, &y));
	EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 12));
	Platform::CursorImage cursor;
	ASSERT_TRUE(screen->GetCursorImage(&cursor));
	EXPECT_EQ(std::make_pair(cursor.width, cursor.height), std::make_pair(4u, 4u));
	EXPECT_EQ(std::make_pair(cursor.hotspot_x, cursor.hotspot_y), std::make_pair(1, 1));
	EXPECT_EQ(cursor.pixels[0] & cursor.pixels[3], 255);

	// All green, but the producer says only the top left 8 x 8 changed: only that is read again.
	TestProducer::Frame second;
	second.pixels = Picture(10, 200, 10);
	second.damage = {{{0, 0}, {8, 8}}};
	second.pts_ns = Platform::MonotonicMicroseconds() * 1000;
	ASSERT_TRUE(producer.Send(second));
	ASSERT_EQ(duplicator->Acquire(1000, whole), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	EXPECT_EQ(ColourAt(duplicator->GetImage(), 2, 2), "10 200 10");
	EXPECT_EQ(ColourAt(duplicator->GetImage(), 20, 20), "200 10 30");
	EXPECT_FALSE(screen->GetCursorPosition(&x, &y)) << "the cursor was hidden";
	// Nothing new: nothing read, the image stays as it was.
	EXPECT_EQ(duplicator->Acquire(50, whole), Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE);

	// Without damage information anything may have changed: all of it is read.
	TestProducer::Frame third;
	third.pixels = Picture(10, 10, 200);
	third.pts_ns = Platform::MonotonicMicroseconds() * 1000;
	ASSERT_TRUE(producer.Send(third));
	ASSERT_EQ(duplicator->Acquire(1000, whole), Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	EXPECT_EQ(ColourAt(duplicator->GetImage(), 20, 20), "10 10 200");
	duplicator.reset();
	screen.reset();
}
