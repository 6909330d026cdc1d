// The real program controlled from scripts: termination signals save what was recorded (also while
// paused) and end it cleanly, SIGUSR1 starts and pauses, SIGUSR2 saves and, with --start-recording,
// goes on into the next file; a console that goes away changes none of that. `vistrel --control`
// does the same from a desktop's shortcut, and its exit code says whether it was done.
#include "ProgramDriver.h"
#include "support/MediaReader.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace e2e;

namespace {

struct TerminationCase {
	const char* name;
	int signal_number;
	bool paused;
};

void ExpectRecording(const QString& file, double min_seconds, double max_seconds) {
	testsupport::DecodedFile f = testsupport::DecodeMediaFile(file);
	ASSERT_TRUE(f.opened) << file.toStdString();
	ASSERT_TRUE(f.video.present && f.audio.present) << file.toStdString();
	EXPECT_GE(f.video.Duration(), min_seconds) << file.toStdString();
	EXPECT_LE(f.video.Duration(), max_seconds) << file.toStdString();
	EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.25) << file.toStdString();
}

}

class ProgramTermination : public testing::TestWithParam<TerminationCase> {};

TEST_P(ProgramTermination, SavesAndEnds) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	const TerminationCase& c = GetParam();
	ProgramDriver driver;
	RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray", "--start-hidden"}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 2000000; }, 30000)) << driver.LogText();
	if(c.paused) {
		kill(driver.program.GetPid(), SIGUSR1);
		ASSERT_TRUE(WaitFor([&] { return driver.Paused(); }, 5000)) << driver.LogText();
	}
	int64_t recorded = driver.TotalTime();
	kill(driver.program.GetPid(), c.signal_number);
	EXPECT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();
	EXPECT_TRUE(driver.Log().contains("[PageRecord::StopPage] Stopped page.")) << driver.LogText();
	ASSERT_EQ(driver.VideoFiles(), QStringList({"recording.mkv"}));
	// Paused: exactly what was recorded; otherwise also what came until the signal arrived.
	ExpectRecording(driver.VideoFile(settings), double(recorded) * 1e-6 - 0.3, double(recorded) * 1e-6 + (c.paused? 0.3 : 1.5));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTermination, testing::Values(
	TerminationCase{"SIGTERM", SIGTERM, false},
	TerminationCase{"SIGINT_paused", SIGINT, true},
	TerminationCase{"SIGHUP", SIGHUP, false}),
	[](const testing::TestParamInfo<TerminationCase>& info) { return std::string(info.param.name); });

TEST(ProgramControl, SaveSignalGoesOnIntoTheNextFile) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	ProgramDriver driver;
	RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray"}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 2000000; }, 30000)) << driver.LogText();
	int64_t first = driver.TotalTime();
	kill(driver.program.GetPid(), SIGUSR2);
	// The first file is complete while the program records the next one.
	ASSERT_TRUE(WaitFor([&] { return driver.VideoFiles().size() == 2 && driver.Recording() && driver.TotalTime() >= 1000000; }, 30000))
		<< driver.LogText();
	ExpectRecording(driver.Path("videos/recording.mkv"), double(first) * 1e-6 - 0.3, double(first) * 1e-6 + 1.5);
	EXPECT_TRUE(driver.program.IsRunning());

	kill(driver.program.GetPid(), SIGTERM);
	EXPECT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();
	ExpectRecording(driver.Path("videos/recording-2.mkv"), 0.7, 30.0);
}

// Each request is carried out before the command returns (a saved file is complete then); the command
// needs no display, and says so when there is nothing to control or the request can't be carried out.
TEST(ProgramControl, CommandLineRequestsAreCarriedOutBeforeTheyReturn) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	ProgramDriver driver;
	RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray", "--start-hidden"}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 2000000; }, 30000)) << driver.LogText();

	// The log is written before the answer is sent: what it says is done is done when the command returns.
	std::string output;
	ASSERT_EQ(driver.Control("pause", &output), 0) << output << driver.LogText();
	EXPECT_TRUE(driver.Log().contains("[PageRecord::StopOutput] Stopped output.")) << driver.LogText();
	ASSERT_TRUE(WaitFor([&] { return driver.Paused(); }, 5000)) << driver.LogText();
	int64_t paused = driver.TotalTime();
	ASSERT_EQ(driver.Control("start", &output), 0) << output << driver.LogText();
	EXPECT_EQ(driver.Log().count("[PageRecord::StartOutput] Started output."), 2) << driver.LogText();
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= paused + 1000000; }, 10000)) << driver.LogText();
	int64_t recorded = driver.TotalTime();
	ASSERT_EQ(driver.Control("save", &output), 0) << output << driver.LogText();
	EXPECT_TRUE(driver.Log().contains("[PageRecord::StopPage] Stopped page.")) << driver.LogText();
	ExpectRecording(driver.Path("videos/recording.mkv"), double(recorded) * 1e-6 - 0.3, double(recorded) * 1e-6 + 1.5);

	// With --start-recording the next file is being recorded; cancelled, it is gone.
	ASSERT_TRUE(WaitFor([&] { return driver.VideoFiles().size() == 2; }, 10000)) << driver.LogText();
	ASSERT_EQ(driver.Control("cancel", &output), 0) << output << driver.LogText();
	EXPECT_EQ(driver.VideoFiles(), QStringList({"recording.mkv"}));
	EXPECT_EQ(driver.Control("save", &output), 1);
	EXPECT_NE(output.find("Error: The running instance did not carry out 'save': nothing has been recorded, there is nothing to save"),
			  std::string::npos) << output;
	EXPECT_TRUE(driver.Log().contains("[MainWindow::OnControlAction] Carried out 'cancel' for the command line.")) << driver.LogText();

	kill(driver.program.GetPid(), SIGTERM);
	EXPECT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();
	EXPECT_EQ(driver.Control("save", &output), 1);
	EXPECT_NE(output.find("Error: No running Vistrel instance of this user to control."), std::string::npos) << output;
}

// Killed without warning, the file plays up to shortly before the kill: Matroska writes out a
// cluster every second, MP4 a fragment at every key frame (every 2 s).
class ProgramKilled : public testing::TestWithParam<const char*> {};

TEST_P(ProgramKilled, FilePlaysUpToTheKill) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	ProgramDriver driver;
	RecordingSettings settings;
	settings.container = settings.suffix = GetParam();
	settings.audio_codec = (settings.container == "mp4")? "aac" : "vorbis";
	ASSERT_TRUE(driver.Start(settings, {"--no-systray", "--start-hidden"}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 10000000; }, 40000)) << driver.LogText();
	kill(driver.program.GetPid(), SIGKILL);
	driver.program.WaitForExit(10000);
	ExpectRecording(driver.VideoFile(settings), 7.0, 11.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, ProgramKilled, testing::Values("mkv", "mp4"));

// The X server goes away mid-recording: the program says why, ends with an error code, and the file
// plays up to shortly before the loss.
TEST(ProgramDisplayLost, EndsWithErrorAndKeepsTheFile) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	if(!testsupport::HaveProgram("Xvfb"))
		GTEST_SKIP() << "Xvfb is not installed";
	// A server of this test's own: the shared one must survive.
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	testsupport::ChildProcess xvfb;
	ASSERT_TRUE(xvfb.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, {}, fds[1]));
	close(fds[1]);
	std::string number;
	char c;
	while(read(fds[0], &c, 1) == 1 && c != '\n')
		number += c;
	close(fds[0]);
	ASSERT_FALSE(number.empty());

	ProgramDriver driver;
	RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray"}, {"DISPLAY=:" + number}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 3000000; }, 30000)) << driver.LogText();
	int64_t recorded = driver.TotalTime();
	xvfb.Stop();
	int exit_code = driver.program.WaitForExit(30000);
	EXPECT_NE(exit_code, 0);
	EXPECT_NE(exit_code, -1) << "still running, or ended by a signal";
	EXPECT_TRUE(driver.Log().contains("The X11 connection broke")) << driver.LogText();
	// Finished as a save would: nothing on the way out may end the process early or wait on the dead connection.
	EXPECT_TRUE(driver.Log().contains("[PageRecord::SaveOnExit] Saved the recording.")) << driver.LogText();
	EXPECT_FALSE(QFileInfo::exists(driver.Path("stats"))) << "the statistics file outlived the program";
	testsupport::DecodedFile f = testsupport::DecodeMediaFile(driver.VideoFile(settings));
	ASSERT_TRUE(f.opened);
	ASSERT_TRUE(f.video.present);
	EXPECT_GE(f.video.Duration(), double(recorded) * 1e-6 - 0.5);
}

// The recorded microphone is unplugged mid-recording and plugged in again (a source made from the monitor
// of a null sink with a tone, unloaded and loaded again): the recording goes on with silence in
// its place, says so in the information panel's warning (the statistics file) and the log, and
// records the device again when it is back. Sound and picture keep one timeline throughout.
TEST(ProgramAudioSource, AVanishedSourceIsSilenceAndAWarningUntilItReturns) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	constexpr double TONE_HZ = 1200.0;
	const std::vector<std::string> source_args = {"module-remap-source", "source_name=vistrel_usb", "master=vistrel_usb_sink.monitor"};
	testsupport::AudioServerModules modules;
	std::string error, source_module;
	ASSERT_FALSE(modules.Load({"module-null-sink", "sink_name=vistrel_usb_sink", "rate=48000", "channels=2"}, &error).empty()) << error;
	ASSERT_FALSE(modules.Load({"module-sine", "sink=vistrel_usb_sink", "frequency=1200"}, &error).empty()) << error;
	ASSERT_FALSE((source_module = modules.Load(source_args, &error)).empty()) << error;

	ProgramDriver driver;
	RecordingSettings settings;
	settings.audio_source = "vistrel_usb";
	ASSERT_TRUE(driver.Start(settings, {"--no-systray", "--start-hidden"}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 4000000; }, 30000)) << driver.LogText();
	EXPECT_EQ(driver.Stats().count("warning"), 0u);

	double unplugged = double(driver.TotalTime()) * 1e-6;
	ASSERT_TRUE(modules.Unload(source_module));
	const QString warning = "Warning: The audio source 'vistrel_usb' stopped working, recording silence until it comes back ...";
	ASSERT_TRUE(WaitFor([&] { return driver.Stats()["warning"].contains(warning); }, 10000)) << driver.LogText();
	EXPECT_TRUE(driver.Log().contains(warning)) << driver.LogText();
	ASSERT_TRUE(WaitFor([&] { return driver.TotalTime() >= int64_t((unplugged + 3.0) * 1e6); }, 10000));

	double plugged = double(driver.TotalTime()) * 1e-6;
	ASSERT_FALSE((source_module = modules.Load(source_args, &error)).empty()) << error;
	ASSERT_TRUE(WaitFor([&] { return driver.Stats().count("warning") == 0; }, 10000)) << driver.LogText();
	EXPECT_TRUE(driver.Log().contains("The audio source 'vistrel_usb' works again.")) << driver.LogText();
	// How long a returning device takes to deliver depends on the machine's load: the tone is looked
	// for after the moment the program said it works again.
	double works_again = double(driver.TotalTime()) * 1e-6;
	ASSERT_TRUE(WaitFor([&] { return driver.TotalTime() >= int64_t((works_again + 3.0) * 1e6); }, 15000));
	kill(driver.program.GetPid(), SIGTERM);
	ASSERT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();

	testsupport::DecodedFile f = testsupport::DecodeMediaFile(driver.VideoFile(settings));
	ASSERT_TRUE(f.opened && f.video.present && f.audio.present);
	EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.25);
	// The picture never waited for the sound (a busy machine may still skip a few frames).
	EXPECT_FALSE(driver.Log().contains("buffer overflow")) << driver.LogText();
	for(size_t i = 1; i < f.video.frame_times.size(); ++i)
		EXPECT_LT(f.video.frame_times[i] - f.video.frame_times[i - 1], 0.5) << "no picture lost at " << f.video.frame_times[i] << " s"
			<< " (unplugged at " << unplugged << " s, plugged in at " << plugged << " s)";
	const double rate = f.audio.sample_rate;
	auto tone = [&](double from, double to) {
		return testsupport::ToneAmplitude(f.audio.samples, size_t(from * rate), size_t((to - from) * rate), rate, TONE_HZ);
	};
	// The times read from the statistics file may be up to a second old. (Windows of 0.1 s: while the
	// drift correction settles after the device's return it may shift the pitch by a few tenths of a
	// per cent, which a longer window would count as a weaker tone.)
	EXPECT_GT(tone(unplugged - 1.1, unplugged - 1.0), 0.3);
	EXPECT_LT(testsupport::Rms(f.audio.samples, size_t((unplugged + 1.5) * rate), size_t((plugged - unplugged - 1.8) * rate)), 1e-3);
	EXPECT_GT(tone(works_again + 1.5, works_again + 1.6), 0.3) << "plugged in at " << plugged << " s, working again at " << works_again << " s";
}

TEST(ProgramControl, AConsoleThatGoesAwayDoesNotEndTheRecording) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	int console[2];
	ASSERT_EQ(pipe(console), 0);
	ASSERT_EQ(fcntl(console[0], F_SETFL, O_NONBLOCK), 0);
	ProgramDriver driver;
	driver.console_fd = console[1];
	RecordingSettings settings;
	bool started = driver.Start(settings, {"--no-systray", "--start-hidden"});
	close(console[1]);
	ASSERT_TRUE(started);

	// The console is read (so it never fills) until the program records; then the terminal closes.
	std::string shown;
	auto read_console = [&]() {
		char buffer[4096];
		ssize_t n;
		while((n = read(console[0], buffer, sizeof(buffer))) > 0)
			shown.append(buffer, size_t(n));
	};
	bool recording = WaitFor([&] { read_console(); return driver.Recording() && driver.TotalTime() >= 1000000; }, 30000);
	close(console[0]);
	ASSERT_TRUE(recording) << driver.LogText();
	EXPECT_NE(shown.find("Vistrel started"), std::string::npos) << shown;

	// Saving writes to the console that is gone; the recording is saved all the same.
	kill(driver.program.GetPid(), SIGTERM);
	EXPECT_EQ(driver.program.WaitForExit(30000), 0) << driver.LogText();
	EXPECT_TRUE(driver.Log().contains("Vistrel stopped")) << driver.LogText();
	ExpectRecording(driver.VideoFile(settings), 0.7, 60.0);
}
