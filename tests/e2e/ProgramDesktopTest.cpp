// The real program among other desktop programs: a folder it opens (through the desktop's opener)
// starts a program that outlives it; that program gets the console, not the log, and the recorder
// still ends as soon as its window is closed.
#include "ProgramDriver.h"

#include <gtest/gtest.h>

// X11 after Qt: Xlib defines macros that clash with Qt's names.
#include "support/X11Driving.h"

#include <X11/keysym.h>

#include <csignal>

using namespace e2e;
using namespace testsupport;

TEST(ProgramDesktop, AnOpenedFolderDoesNotHoldUpTheEnd) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	ProgramDriver driver;
	driver.start_recording = false;
	// A stand-in for the desktop's opener: it writes to its stderr and leaves a long-lived child, as a
	// file manager or a browser does.
	ASSERT_TRUE(QDir().mkpath(driver.Path("bin")));
	{
		QFile f(driver.Path("bin/xdg-open"));
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write(QString("#!/bin/sh\n"
						"echo \"stand-in opener: $1\" >&2\n"
						"readlink /proc/$$/fd/2 > '%1'\n"
						"sleep 60 &\n"
						"echo $! > '%2'\n").arg(driver.Path("stderr-of-opener"), driver.Path("child-pid")).toUtf8());
		ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
	}
	RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray"}, {"PATH=" + driver.Path("bin").toStdString() + ":" + qgetenv("PATH").toStdString(),
														  "XDG_CURRENT_DESKTOP="}));

	Display* display = XOpenDisplay(testsupport::XDisplayName().c_str());
	ASSERT_NE(display, nullptr);
	Window window = 0;
	ASSERT_TRUE(WaitFor([&] { return (window = FindViewableWindow(display, DefaultRootWindow(display), [](Display* d, Window w) { return HasTitle(d, w, "Vistrel 0.4.4"); })) != 0; }, 20000))
		<< driver.LogText();

	// Record a moment, save: the done page offers to open the folder of the recording.
	kill(driver.program.GetPid(), SIGUSR1);
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 1000000; }, 30000)) << driver.LogText();
	kill(driver.program.GetPid(), SIGUSR2);
	ASSERT_TRUE(WaitFor([&] { return driver.Log().contains("[PageRecord::StopPage] Stopped page."); }, 30000)) << driver.LogText();
	Sleep(500);
	XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
	XSync(display, False);
	Sleep(300);
	// The page's first button, "Open folder", has the focus.
	PressKeys(display, {XK_space});
	bool opened = WaitFor([&] { return QFileInfo::exists(driver.Path("child-pid")); }, 10000);
	QString child_pid = ReadFile(driver.Path("child-pid")).trimmed();

	CloseWindow(display, window);
	XCloseDisplay(display);
	int code = driver.program.WaitForExit(20000);
	if(!child_pid.isEmpty())
		kill(pid_t(child_pid.toInt()), SIGKILL);
	ASSERT_TRUE(opened) << driver.LogText();
	EXPECT_EQ(code, 0) << "the program waited for a program it had opened\n" << driver.LogText();
	EXPECT_EQ(ReadFile(driver.Path("stderr-of-opener")).trimmed(), "/dev/null");
	EXPECT_FALSE(driver.Log().contains("stand-in opener")) << driver.LogText();
	EXPECT_TRUE(driver.Log().contains("Vistrel stopped")) << driver.LogText();
}
