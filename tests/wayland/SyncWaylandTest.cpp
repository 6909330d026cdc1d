// Audio/video sync through the portal: the real program records the output and "System audio" while
// the sync stimulus flashes the whole output (a Wayland surface, each flash dated by the compositor's
// presentation time) and beeps at the same instants; in the file every flash keeps its beep, offset as
// exact device timestamps say it should be.
#include "SyncAnalysis.h"
#include "WaylandSession.h"
#include "e2e/ProgramDriver.h"

#include <csignal>
#include <cstdio>

TEST(SyncWayland, ProgramKeepsFlashesWithTheirBeeps) {
	VISTREL_REQUIRE_WAYLAND_SESSION();
	constexpr int FRAME_RATE = 30;
	e2e::ProgramDriver driver;
	e2e::RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray", "--start-hidden"},
							 {"QT_QPA_PLATFORM=wayland", std::string("DBUS_SESSION_BUS_ADDRESS") + "=" + getenv("DBUS_SESSION_BUS_ADDRESS")}));
	// The steady state is measured, as on X11: the audio timestamps settle within the first seconds.
	ASSERT_TRUE(e2e::WaitFor([&]() { return driver.TotalTime() >= 5000000; }, 30000)) << driver.LogText();

	std::string output;
	int status = testsupport::RunCommand({SYNC_STIMULUS_BINARY, "--wayland", "--seconds=9"}, {}, &output);
	printf("%s", output.c_str());
	ASSERT_EQ(status, 0) << output;
	size_t events = 0;
	ASSERT_EQ(sscanf(output.c_str(), "events: %zu", &events), 1) << output;
	ASSERT_GE(events, 5u);
	double reference_median_ms = 0.0, reference_mean_ms = 0.0;
	size_t at = output.find("offset median ", output.find("reference: "));
	ASSERT_NE(at, std::string::npos) << output;
	ASSERT_EQ(sscanf(output.c_str() + at, "offset median %lf ms, mean %lf ms", &reference_median_ms, &reference_mean_ms), 2) << output;

	kill(driver.program.GetPid(), SIGTERM);
	ASSERT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();
	avsync::FileOnsets onsets = avsync::FindFileOnsets(driver.VideoFile(settings).toStdString());
	ASSERT_TRUE(onsets.opened) << onsets.error;
	avsync::SyncFigures figures = avsync::MeasureSync(onsets.flashes, onsets.beeps);
	printf("recorded through the portal: %s\n", avsync::FormatFigures(figures).c_str());
	EXPECT_EQ(figures.paired, events);
	// As on X11: each flash lands on its nearest frame, so the mean of n events scatters by
	// interval / sqrt(12 n); the bound is 8 ms or three times that.
	double bound_ms = std::max(8.0, 3.0 * 1000.0 / FRAME_RATE / std::sqrt(12.0 * double(std::max<size_t>(1, figures.paired))));
	EXPECT_NEAR(figures.mean * 1e3, reference_mean_ms, bound_ms);
	EXPECT_LT(figures.p90 - figures.p10, 1.0 / FRAME_RATE + 0.010);
}
