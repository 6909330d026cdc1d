// The real program records as a user drives it: started with --start-recording on a private X server
// with a tray host and a private audio server, paused and resumed with the global hotkey (XTest key
// presses), saved through the tray icon's menu; the statistics file follows it, and the file(s) it
// leaves behind hold the picture and the sound without the pause.
#include "ProgramDriver.h"
#include "support/MediaReader.h"

#include <gtest/gtest.h>

#include <QFileInfo>

// X11 after Qt: Xlib defines macros that clash with Qt's names.
#include "ChangingWindow.h"
#include "support/X11Driving.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>

namespace {

using namespace e2e;
using namespace testsupport;

// Right of where the program's own window appears, so that the window does not cover it.
constexpr int AREA_X = 1400, AREA_Y = 100;
constexpr unsigned int AREA_WIDTH = 320, AREA_HEIGHT = 240;

}

class ProgramRecording : public testing::TestWithParam<bool> {};

TEST_P(ProgramRecording, HotkeyPauseAndTraySave) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	if(!testsupport::HaveProgram("trayer")) {
		if(testsupport::InCI())
			FAIL() << "trayer is not installed";
		GTEST_SKIP() << "trayer is not installed";
	}
	const bool separate_files = GetParam();

	Display* display = XOpenDisplay(testsupport::XDisplayName().c_str());
	ASSERT_NE(display, nullptr);
	// The tray host must own the tray before the program looks for it.
	testsupport::ChildProcess tray;
	ASSERT_TRUE(tray.Start({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"}));
	Atom tray_selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
	ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(display, tray_selection) != None; }, 10000));

	e2e::ChangingWindow changing(AREA_X, AREA_Y, AREA_WIDTH, AREA_HEIGHT);

	// (Without a session bus, the program's tray icon goes to the X tray host.)
	ProgramDriver driver;
	RecordingSettings settings;
	settings.x = AREA_X;
	settings.y = AREA_Y;
	settings.width = AREA_WIDTH;
	settings.height = AREA_HEIGHT;
	settings.separate_files = separate_files;
	ASSERT_TRUE(driver.Start(settings));
	testsupport::ChildProcess& program = driver.program;
	QString stats_file = driver.Path("stats");
	auto recording = [&](const char* value) { return driver.Stats()["recording"] == value; };
	auto total_time = [&] { return driver.TotalTime(); };

	ASSERT_TRUE(WaitFor([&] { return recording("1") && total_time() >= 3000000; }, 30000)) << driver.LogText();
	std::map<QString, QString> stats = driver.Stats();
	EXPECT_EQ(stats["capturing"], "1");
	EXPECT_EQ(stats["size_out_width"], QString::number(AREA_WIDTH));
	EXPECT_EQ(stats["file_name"], "recording.mkv");

	// Pause with the hotkey, wait, resume with it.
	// The time recorded before the pause lies between the last figure before the key press and that
	// figure plus the time until the pause was seen (with separate files the figure restarts at 0).
	int64_t before_pause = total_time();
	Clock::time_point pause_pressed = Clock::now();
	PressKeys(display, {XK_Control_L, XK_Shift_L, XK_r});
	ASSERT_TRUE(WaitFor([&] { return recording("0"); }, 5000)) << driver.LogText();
	double pause_latency = std::chrono::duration<double>(Clock::now() - pause_pressed).count();
	int64_t paused_at = total_time();
	Sleep(2000);
	EXPECT_EQ(total_time(), paused_at) << "time went on while paused";
	if(separate_files)
		paused_at = 0;
	PressKeys(display, {XK_Control_L, XK_Shift_L, XK_r});
	Clock::time_point resumed = Clock::now();
	ASSERT_TRUE(WaitFor([&] { return recording("1") && total_time() >= paused_at + 2000000; }, 20000)) << driver.LogText();
	Clock::time_point save_requested = Clock::now();

	// Save through the tray icon's menu: the third entry.
	// The icon is embedded in the tray host's window, so it is never a child of the root.
	Window icon = FindViewableWindow(display, DefaultRootWindow(display), [](Display* d, Window w) { return HasClass(d, w, "vistrel"); }, 2, 10);
	ASSERT_NE(icon, 0u) << "no tray icon";
	ClickWindow(display, icon, 3);
	Sleep(500);
	PressKeys(display, {XK_Down});
	PressKeys(display, {XK_Down});
	PressKeys(display, {XK_Down});
	PressKeys(display, {XK_Return});
	ASSERT_TRUE(WaitFor([&] { return driver.Log().contains("[PageRecord::StopPage] Stopping page ..."); }, 20000)) << driver.LogText();
	Clock::time_point saved = Clock::now();
	ASSERT_TRUE(WaitFor([&] { return driver.Log().contains("[PageRecord::StopPage] Stopped page."); }, 20000)) << driver.LogText();
	EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(stats_file); }, 3000)) << "the statistics file outlived the page";

	// The main window: the only top-level window of the program.
	Window main_window = FindViewableWindow(display, DefaultRootWindow(display), [](Display* d, Window w) { return HasClass(d, w, "vistrel"); }, 1, 1);
	ASSERT_NE(main_window, 0u);
	CloseWindow(display, main_window);
	EXPECT_EQ(program.WaitForExit(20000), 0) << driver.LogText();
	XCloseDisplay(display);

	QStringList files = driver.VideoFiles();
	ASSERT_EQ(files, separate_files? QStringList({"recording-2.mkv", "recording.mkv"}) : QStringList({"recording.mkv"}));
	double total_duration = 0.0;
	for(const QString& name : files) {
		testsupport::DecodedFile f = testsupport::DecodeMediaFile(driver.Path("videos/" + name));
		ASSERT_TRUE(f.opened) << name.toStdString();
		ASSERT_TRUE(f.video.present && f.audio.present) << name.toStdString();
		EXPECT_EQ(f.video.width, AREA_WIDTH);
		EXPECT_EQ(f.video.height, AREA_HEIGHT);
		EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.25) << name.toStdString();
		total_duration += f.video.Duration();
		for(const e2e::Colour& colour : e2e::COLOURS)
			EXPECT_TRUE(e2e::HasColour(f.video, colour)) << name.toStdString() << " " << colour.name;
		size_t window_size = f.audio.sample_rate / 5;
		ASSERT_GT(f.audio.samples.size(), 2 * window_size);
		size_t middle = f.audio.samples.size() / 2;
		double tone = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, testsupport::SINK_TONE_HZ);
		double elsewhere = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, 3000.0);
		EXPECT_GT(tone, 0.02) << name.toStdString();
		EXPECT_GT(tone, 10.0 * elsewhere) << name.toStdString();
	}
	// The pause is not in the recording: what was recorded before it, then from the resume to the save.
	auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
	EXPECT_GT(total_duration, double(before_pause) * 1e-6 + seconds(save_requested - resumed) - 0.3);
	EXPECT_LT(total_duration, double(before_pause) * 1e-6 + pause_latency + seconds(saved - resumed) + 0.3);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramRecording, testing::Values(false, true),
	[](const testing::TestParamInfo<bool>& info) { return std::string(info.param? "SeparateFiles" : "OneFile"); });
