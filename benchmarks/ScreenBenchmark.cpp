// CPU cost of screen capture on the X server of $DISPLAY (skipped without one), 1920 x 1080.
//
// BM_Screen*Frame: one captured frame per iteration of the platform primitives (duplication of an
// idle screen, of a screen that changed, and the grab of a rectangle). BM_ScreenInput30fps: the whole
// ScreenInput at 30 frames per second for 5 seconds, cursor drawn, the same load as
// `ffmpeg -f x11grab -framerate 30 -video_size 1920x1080 -t 5` (benchmarks/screen/compare-x11grab.sh
// runs both, and takes FFmpeg's start-up out). "cpu_ms_per_frame" is this process's CPU time, all threads; "server_ms_per_frame" the
// X server's, when VISTREL_XSERVER_PID names it (the server does the copy for shared-memory reads).
//
// BM_ScreenSmallArea*: a 320 x 240 area of a 3840 x 2160 monitor while a clock elsewhere on it ticks
// every frame, the case where reading what changed anywhere on the monitor costs a hundred times
// what the area needs. They need a display that large (skipped otherwise), for example
// `Xvfb -displayfd 3 -screen 0 3840x2160x24 3>&1` with DISPLAY and VISTREL_XSERVER_PID set to it.

#include "input/ScreenInput.h"

#include "av/Clock.h"
#include "platform/X11Screen.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace {

constexpr unsigned int WIDTH = 1920, HEIGHT = 1080;
const Platform::ScreenRect WHOLE_SCREEN = {0, 0, WIDTH, HEIGHT};

// The small area on the large monitor, and where the clock ticks: same monitor, outside the area.
constexpr int32_t LARGE_WIDTH = 3840, LARGE_HEIGHT = 2160;
const Platform::ScreenRect SMALL_AREA = {1000, 800, 1320, 1040}, CLOCK = {3600, 60, 3664, 76};

double ProcessCpuSeconds() {
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
}

// The X server's CPU seconds from /proc, or -1 when unknown.
double ServerCpuSeconds() {
	const char* pid = getenv("VISTREL_XSERVER_PID");
	if(pid == nullptr || *pid == '\0')
		return -1.0;
	std::ifstream file(std::string("/proc/") + pid + "/stat");
	std::string line;
	if(!std::getline(file, line))
		return -1.0;
	// Fields after the command name (which is in parentheses): state is field 3, utime 14, stime 15.
	std::istringstream rest(line.substr(line.rfind(')') + 2));
	std::string field;
	unsigned long long utime = 0, stime = 0;
	for(int i = 3; i <= 15 && rest >> field; ++i) {
		if(i == 14)
			utime = std::stoull(field);
		if(i == 15)
			stime = std::stoull(field);
	}
	return (double) (utime + stime) / sysconf(_SC_CLK_TCK);
}

// Measures process and server CPU over a span of frames and sets the counters.
class CpuMeter {

private:
	double m_process, m_server;

public:
	CpuMeter() : m_process(ProcessCpuSeconds()), m_server(ServerCpuSeconds()) {}

	void Report(benchmark::State& state, double frames) {
		state.counters["frames"] = frames;
		state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - m_process) * 1000.0 / frames;
		if(m_server >= 0.0)
			state.counters["server_ms_per_frame"] = (ServerCpuSeconds() - m_server) * 1000.0 / frames;
	}

};

std::unique_ptr<Platform::ScreenPlatform> OpenPlatform(benchmark::State& state) {
	const char* display = getenv("DISPLAY");
	if(display == nullptr || *display == '\0') {
		state.SkipWithError("no DISPLAY: start an X server (benchmarks/screen/compare-x11grab.sh does)");
		return nullptr;
	}
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenPlatform> platform = Platform::CreateScreenPlatform(&error);
	if(platform == nullptr)
		state.SkipWithError(error.English().c_str());
	return platform;
}

// Changes a small part of the screen through a connection of its own, like a blinking text cursor.
class ScreenChanger {

private:
	Display* m_display;
	GC m_gc;
	unsigned long m_count;
	Platform::ScreenRect m_rect;

public:
	explicit ScreenChanger(const Platform::ScreenRect& rect = {100, 100, 116, 116}) : m_count(0), m_rect(rect) {
		m_display = XOpenDisplay(nullptr);
		m_gc = XCreateGC(m_display, DefaultRootWindow(m_display), 0, nullptr);
	}

	~ScreenChanger() {
		XFreeGC(m_display, m_gc);
		XCloseDisplay(m_display);
	}

	void Change() {
		XSetForeground(m_display, m_gc, (++m_count & 1)? 0xffffff : 0x000000);
		XFillRectangle(m_display, DefaultRootWindow(m_display), m_gc, m_rect.x1, m_rect.y1, m_rect.x2 - m_rect.x1,
					   m_rect.y2 - m_rect.y1);
		XSync(m_display, False);
	}

};

void BM_ScreenDuplicationIdleFrame(benchmark::State& state) {
	std::unique_ptr<Platform::ScreenPlatform> platform = OpenPlatform(state);
	if(platform == nullptr)
		return;
	Platform::ScreenPlatform::DuplicationStatus status;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = platform->CreateDuplicator({0, 0, WIDTH, HEIGHT}, &status, &error);
	if(duplicator == nullptr) {
		state.SkipWithError("no duplication");
		return;
	}
	duplicator->Acquire(0, WHOLE_SCREEN);
	CpuMeter meter;
	for(auto _ : state) {
		benchmark::DoNotOptimize(duplicator->Acquire(0, WHOLE_SCREEN));
	}
	meter.Report(state, state.iterations());
}
BENCHMARK(BM_ScreenDuplicationIdleFrame)->Unit(benchmark::kMicrosecond);

void BM_ScreenDuplicationChangedFrame(benchmark::State& state) {
	std::unique_ptr<Platform::ScreenPlatform> platform = OpenPlatform(state);
	if(platform == nullptr)
		return;
	Platform::ScreenPlatform::DuplicationStatus status;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = platform->CreateDuplicator({0, 0, WIDTH, HEIGHT}, &status, &error);
	if(duplicator == nullptr) {
		state.SkipWithError("no duplication");
		return;
	}
	ScreenChanger changer;
	duplicator->Acquire(0, WHOLE_SCREEN);
	CpuMeter meter;
	unsigned int copies = 0;
	for(auto _ : state) {
		state.PauseTiming();
		changer.Change();
		state.ResumeTiming();
		copies += (duplicator->Acquire(100, WHOLE_SCREEN) == Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE);
	}
	meter.Report(state, state.iterations());
	state.counters["copies"] = copies;
}
BENCHMARK(BM_ScreenDuplicationChangedFrame)->Unit(benchmark::kMicrosecond);

void BM_ScreenGrabFrame(benchmark::State& state) {
	std::unique_ptr<Platform::ScreenPlatform> platform = OpenPlatform(state);
	if(platform == nullptr)
		return;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenGrabber> grabber = platform->CreateGrabber(&error);
	if(grabber == nullptr || !grabber->Prepare(WIDTH, HEIGHT)) {
		state.SkipWithError("no grabber");
		return;
	}
	CpuMeter meter;
	for(auto _ : state) {
		benchmark::DoNotOptimize(grabber->Grab(0, 0));
	}
	meter.Report(state, state.iterations());
}
BENCHMARK(BM_ScreenGrabFrame)->Unit(benchmark::kMicrosecond);

// The real screen services, except that duplication is refused, so ScreenInput grabs every frame.
class GrabOnlyPlatform : public Platform::ScreenPlatform {

private:
	std::unique_ptr<Platform::ScreenPlatform> m_platform;

public:
	explicit GrabOnlyPlatform(std::unique_ptr<Platform::ScreenPlatform> platform) : m_platform(std::move(platform)) {}
	std::vector<Platform::ScreenRect> GetMonitors() override { return m_platform->GetMonitors(); }
	bool GetCursorPosition(int32_t* x, int32_t* y) override { return m_platform->GetCursorPosition(x, y); }
	bool GetCursorImage(Platform::CursorImage* image) override { return m_platform->GetCursorImage(image); }
	std::unique_ptr<Platform::ScreenGrabber> CreateGrabber(Platform::UserText* error) override { return m_platform->CreateGrabber(error); }
	std::unique_ptr<Platform::ScreenDuplicator> CreateDuplicator(const Platform::ScreenRect&, DuplicationStatus* status,
																 Platform::UserText* error) override {
		*status = DuplicationStatus::UNAVAILABLE;
		*error = {"GrabOnlyPlatform", "refused by the benchmark", {}};
		return nullptr;
	}
	const char* GetDuplicationName() override { return m_platform->GetDuplicationName(); }

};

class CountingSink : public VideoSink {

public:
	std::atomic<unsigned int> m_frames{0};
	int64_t m_next = INT64_MIN + 1;

	~CountingSink() override { ConnectVideoSource(nullptr); }
	int64_t GetNextVideoTimestamp() override { return m_next; }
	void ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t timestamp) override {
		m_next = ((m_next == INT64_MIN + 1)? timestamp : m_next) + 1000000 / 30;
		++m_frames;
	}

};

// Arg: 0 = idle screen (duplication), 1 = screen changing every frame (duplication), 2 = grab path.
void BM_ScreenInput30fps(benchmark::State& state) {
	std::unique_ptr<Platform::ScreenPlatform> platform = OpenPlatform(state);
	if(platform == nullptr)
		return;
	int mode = state.range(0);
	std::shared_ptr<Platform::ScreenPlatform> used;
	if(mode == 2)
		used = std::make_shared<GrabOnlyPlatform>(std::move(platform));
	else
		used = std::move(platform);
	for(auto _ : state) {
		CountingSink sink;
		ScreenInput input(0, 0, WIDTH, HEIGHT, true, false, false, used);
		std::atomic<bool> stop{false};
		std::thread changer_thread;
		if(mode == 1) {
			changer_thread = std::thread([&] {
				ScreenChanger changer;
				while(!stop) {
					changer.Change();
					std::this_thread::sleep_for(std::chrono::microseconds(1000000 / 30));
				}
			});
		}
		// Steady state only: the first frame sets up the shared images.
		sink.ConnectVideoSource(&input);
		while(sink.m_frames == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		unsigned int first = sink.m_frames;
		CpuMeter meter;
		std::this_thread::sleep_for(std::chrono::seconds(5));
		sink.ConnectVideoSource(nullptr);
		meter.Report(state, sink.m_frames.load() - first);
		stop = true;
		if(changer_thread.joinable())
			changer_thread.join();
	}
}
BENCHMARK(BM_ScreenInput30fps)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The screen services if the display has a monitor of at least 3840 x 2160 at the origin, else null
// (the benchmark is skipped).
std::unique_ptr<Platform::ScreenPlatform> OpenLargePlatform(benchmark::State& state) {
	std::unique_ptr<Platform::ScreenPlatform> platform = OpenPlatform(state);
	if(platform == nullptr)
		return nullptr;
	std::vector<Platform::ScreenRect> monitors = platform->GetMonitors();
	if(monitors.empty() || !monitors[0].Contains({0, 0, LARGE_WIDTH, LARGE_HEIGHT})) {
		state.SkipWithError("needs a 3840 x 2160 monitor: Xvfb -screen 0 3840x2160x24");
		return nullptr;
	}
	return platform;
}

// One frame of the area per iteration, right after the clock ticked: what the duplication reads.
void BM_ScreenSmallAreaDuplicationFrame(benchmark::State& state) {
	std::unique_ptr<Platform::ScreenPlatform> platform = OpenLargePlatform(state);
	if(platform == nullptr)
		return;
	Platform::ScreenPlatform::DuplicationStatus status;
	Platform::UserText error;
	std::unique_ptr<Platform::ScreenDuplicator> duplicator = platform->CreateDuplicator(SMALL_AREA, &status, &error);
	if(duplicator == nullptr) {
		state.SkipWithError("no duplication");
		return;
	}
	ScreenChanger clock(CLOCK);
	duplicator->Acquire(0, SMALL_AREA);
	auto* x11 = dynamic_cast<Platform::X11Duplicator*>(duplicator.get());
	uint64_t pixels = (x11 != nullptr)? x11->GetPixelsRead() : 0;
	CpuMeter meter;
	for(auto _ : state) {
		clock.Change();
		benchmark::DoNotOptimize(duplicator->Acquire(0, SMALL_AREA));
	}
	meter.Report(state, state.iterations());
	if(x11 != nullptr)
		state.counters["bytes_read_per_frame"] = (double) (x11->GetPixelsRead() - pixels) * 4.0 / state.iterations();
}
BENCHMARK(BM_ScreenSmallAreaDuplicationFrame)->Unit(benchmark::kMicrosecond);

// The whole ScreenInput recording the area at 30 frames per second for 5 seconds, cursor drawn, the
// clock ticking at the same rate.
void BM_ScreenSmallAreaInput30fps(benchmark::State& state) {
	std::shared_ptr<Platform::ScreenPlatform> platform = OpenLargePlatform(state);
	if(platform == nullptr)
		return;
	for(auto _ : state) {
		CountingSink sink;
		ScreenInput input(SMALL_AREA.x1, SMALL_AREA.y1, SMALL_AREA.x2 - SMALL_AREA.x1, SMALL_AREA.y2 - SMALL_AREA.y1, true,
						   false, false, platform);
		std::atomic<bool> stop{false};
		std::thread clock_thread([&] {
			ScreenChanger clock(CLOCK);
			while(!stop) {
				clock.Change();
				std::this_thread::sleep_for(std::chrono::microseconds(1000000 / 30));
			}
		});
		sink.ConnectVideoSource(&input);
		while(sink.m_frames == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		unsigned int first = sink.m_frames;
		CpuMeter meter;
		std::this_thread::sleep_for(std::chrono::seconds(5));
		sink.ConnectVideoSource(nullptr);
		meter.Report(state, sink.m_frames.load() - first);
		stop = true;
		clock_thread.join();
	}
}
BENCHMARK(BM_ScreenSmallAreaInput30fps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}
