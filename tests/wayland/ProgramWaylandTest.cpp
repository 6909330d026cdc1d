// The real program in the private Wayland session: with --start-recording it asks the portal for the
// screen (no dialog in this session, as after the user's first choice), records the paint client with
// the tone the session plays through PipeWire's PulseAudio server, keeps the system's token for next
// time, is paused and saved by the commands a desktop shortcut runs, and when the system stops the
// sharing mid-recording (as the user can from the desktop) stops the video, says so, and saves the file.
#include "WaylandSession.h"
#include "support/MediaReader.h"

#include <QSettings>

#include <algorithm>

namespace {

using namespace wayland_test;

constexpr double TONE_HZ = 1000.0; // scripts/wayland-session.sh --tone, as CMake passes it

bool ShowsQuarter(const testsupport::DecodedVideo& video, size_t quarter) {
	for(size_t i = 0; i < video.thumbnails.size(); ++i) {
		int r, g, b;
		video.Pixel(i, QUARTER_MIDDLES[quarter][0], QUARTER_MIDDLES[quarter][1], &r, &g, &b);
		if(Near(r, g, b, QUARTERS[quarter]))
			return true;
	}
	return false;
}

}

// The paint client on the output, and the real program with the test driver's settings.
class ProgramWayland : public testing::Test {
protected:
	PaintClient client;
	e2e::ProgramDriver driver;
	e2e::RecordingSettings settings;

	void SetUp() override {
		VISTREL_REQUIRE_WAYLAND_SESSION();
		ASSERT_TRUE(client.Start());
	}
	bool StartProgram() { return driver.Start(settings, {}, ProgramEnvironment()); }
};

TEST_F(ProgramWayland, RecordsTheSharedScreenWithSoundAndKeepsTheToken) {
	ASSERT_TRUE(StartProgram());
	ASSERT_TRUE(WaitFor([&]() { return driver.Recording(); }, 30000)) << driver.LogText();
	ASSERT_TRUE(WaitFor([&]() { return driver.TotalTime() >= 3000000; }, 20000)) << driver.LogText();
	driver.program.Stop();

	std::string log = driver.LogText();
	EXPECT_NE(log.find("Wayland"), std::string::npos) << "the session's choice is logged";
	testsupport::DecodedFile file = testsupport::DecodeMediaFile(driver.VideoFile(settings));
	ASSERT_TRUE(file.opened) << log;
	ASSERT_TRUE(file.video.present && file.audio.present);
	EXPECT_EQ(file.video.width, unsigned(OUTPUT_WIDTH));
	EXPECT_EQ(file.video.height, unsigned(OUTPUT_HEIGHT));
	for(size_t quarter = 0; quarter < 4; ++quarter)
		EXPECT_TRUE(ShowsQuarter(file.video, quarter)) << QUARTERS[quarter].name;
	// The session plays the tone at 1/8 of full scale (about 0.08 arrives); on a loaded machine its
	// player may leave gaps.
	size_t half_second = file.audio.sample_rate / 2;
	double loudest = 0.0;
	for(size_t begin = 0; begin + half_second <= file.audio.samples.size(); begin += half_second)
		loudest = std::max(loudest, testsupport::ToneAmplitude(file.audio.samples, begin, half_second, file.audio.sample_rate, TONE_HZ));
	EXPECT_GT(loudest, 0.05);
	EXPECT_GT(file.video.Duration(), 2.5);
	EXPECT_NEAR(file.video.Duration(), file.audio.Duration(), 0.5);

	// The next recording may share the same output without asking.
	QSettings saved(driver.Path("settings.conf"), QSettings::IniFormat);
	EXPECT_FALSE(saved.value("input/video_screen_cast_token").toString().isEmpty());
}

TEST_F(ProgramWayland, DesktopShortcutCommandsStartPauseAndSave) {
	// What a shortcut of the desktop's own settings runs, as the same user. "start" asks the system for
	// the screen first; it is answered once the recording is on its way.
	driver.start_recording = false;
	ASSERT_TRUE(StartProgram());
	std::string output;
	ASSERT_TRUE(WaitFor([&]() { return driver.Control("start", &output) == 0; }, 20000)) << output << driver.LogText();
	ASSERT_TRUE(WaitFor([&]() { return driver.TotalTime() >= 1500000; }, 30000)) << driver.LogText();
	ASSERT_EQ(driver.Control("pause", &output), 0) << output;
	EXPECT_TRUE(WaitFor([&]() { return driver.Paused(); }, 5000)); // the statistics file follows within a second
	ASSERT_EQ(driver.Control("save", &output), 0) << output;
	testsupport::DecodedFile file = testsupport::DecodeMediaFile(driver.VideoFile(settings));
	ASSERT_TRUE(file.opened) << driver.LogText();
	EXPECT_GT(file.video.Duration(), 1.0);
	EXPECT_TRUE(ShowsQuarter(file.video, 0));
	driver.program.Stop();
}

TEST_F(ProgramWayland, SharingStoppedBySystemStopsTheVideoAndSavesTheFile) {
	ASSERT_TRUE(StartProgram());
	ASSERT_TRUE(WaitFor([&]() { return driver.TotalTime() >= 2000000; }, 30000)) << driver.LogText();

	ASSERT_TRUE(EndScreenCasts());
	bool stopped = WaitFor([&]() {
		std::map<QString, QString> stats = driver.Stats();
		return stats["recording"] == "0" && stats["warning"].contains("screen cast ended");
	}, 20000);
	EXPECT_TRUE(stopped) << driver.LogText();
	// Saved while the program goes on: the file is complete before it ends.
	testsupport::DecodedFile file = testsupport::DecodeMediaFile(driver.VideoFile(settings));
	ASSERT_TRUE(file.opened) << driver.LogText();
	EXPECT_GT(file.video.Duration(), 1.5);
	EXPECT_NE(driver.LogText().find("The screen cast ended"), std::string::npos);
	EXPECT_TRUE(driver.program.IsRunning());
	driver.program.Stop();
}
