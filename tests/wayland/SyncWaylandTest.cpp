// Audio/video sync through the portal: the real program records the output and "System audio" while
// the sync stimulus flashes the whole output (a Wayland surface) and beeps at the same instants; in the
// file every flash keeps its beep, offset as exact device timestamps say it should be.
#include "SyncAnalysis.h"
#include "WaylandSession.h"

#include <csignal>
#include <cstdio>

namespace {

constexpr int FRAME_RATE = 30;

// The stimulus's own reference and what the file shows, from one recording.
struct SyncRun {
	size_t events = 0;
	double reference_mean_ms = 0.0, reference_spread_ms = 0.0;
	avsync::SyncFigures recorded;
};

void RecordStimulus(SyncRun* run) {
	// Something on the screen changes before the stimulus covers it: a compositor sends images only then.
	wayland_test::PaintClient client;
	ASSERT_TRUE(client.Start());
	e2e::ProgramDriver driver;
	e2e::RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray", "--start-hidden"}, wayland_test::ProgramEnvironment()));
	// The steady state is measured, as on X11: the audio timestamps settle within the first seconds.
	ASSERT_TRUE(wayland_test::WaitFor([&]() { return driver.TotalTime() >= 5000000; }, 30000)) << driver.LogText();

	std::string output;
	int status = testsupport::RunCommand({SYNC_STIMULUS_BINARY, "--wayland", "--seconds=9"}, {}, &output);
	printf("%s", output.c_str());
	ASSERT_EQ(status, 0) << output;
	ASSERT_EQ(sscanf(output.c_str(), "events: %zu", &run->events), 1) << output;
	ASSERT_GE(run->events, 5u);
	size_t at = output.find("reference: ");
	ASSERT_NE(at, std::string::npos) << output;
	double median = 0.0, p10 = 0.0, p90 = 0.0;
	ASSERT_EQ(sscanf(output.c_str() + output.find("offset median ", at), "offset median %lf ms, mean %lf ms, p10..p90 %lf..%lf ms", &median,
					 &run->reference_mean_ms, &p10, &p90), 4) << output;
	run->reference_spread_ms = p90 - p10;

	kill(driver.program.GetPid(), SIGTERM);
	ASSERT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();
	avsync::FileOnsets onsets = avsync::FindFileOnsets(driver.VideoFile(settings).toStdString());
	ASSERT_TRUE(onsets.opened) << onsets.error;
	run->recorded = avsync::MeasureSync(onsets.flashes, onsets.beeps);
	printf("recorded through the portal: %s\n", avsync::FormatFigures(run->recorded).c_str());
}

}

TEST(SyncWayland, ProgramKeepsFlashesWithTheirBeeps) {
	VISTREL_REQUIRE_WAYLAND_SESSION();
	// The reference dates each beep by the sound server's timing of its own monitor; when that timing
	// was disturbed (its spread is then more than an output frame) the run measures nothing and is made
	// again, at most three times.
	constexpr double REFRESH_MS = 1000.0 / 60.0;
	SyncRun run;
	for(int attempt = 0; attempt < 3; ++attempt) {
		run = SyncRun();
		RecordStimulus(&run);
		if(HasFatalFailure())
			return;
		if(run.reference_spread_ms <= REFRESH_MS)
			break;
		printf("the reference's spread was %.1f ms: measuring again\n", run.reference_spread_ms);
	}
	ASSERT_LE(run.reference_spread_ms, REFRESH_MS) << "the reference was disturbed in every run";
	EXPECT_EQ(run.recorded.paired, run.events);
	// As on X11: each flash lands on its nearest frame, so the mean of n events scatters by
	// interval / sqrt(12 n); the bound is 8 ms or three times that. Here the flash is dated when the
	// compositor took it (this compositor reports no presentation times), and it reaches the screen,
	// and the screen cast, with the compositor's next output frame: up to one refresh later, which the
	// mean and the spread may also show.
	double bound_ms = std::max(8.0, 3.0 * 1000.0 / FRAME_RATE / std::sqrt(12.0 * double(std::max<size_t>(1, run.recorded.paired))));
	EXPECT_NEAR(run.recorded.mean * 1e3, run.reference_mean_ms, bound_ms + REFRESH_MS);
	EXPECT_LT(run.recorded.p90 - run.recorded.p10, 1.0 / FRAME_RATE + REFRESH_MS * 1e-3 + 0.010);
}
