// The real program on a private X server: it starts, shows its window, and ends cleanly when the
// window is closed, with the start and stop lines in its log file.
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/X11Driving.h"

#include <X11/Xatom.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

QString ReadFile(const QString& path) {
	QFile f(path);
	return f.open(QIODevice::ReadOnly)? QString::fromUtf8(f.readAll()) : QString();
}

}

// How the program is asked to end: as a window manager closes a window, or as a terminal's Ctrl+C
// or a session's shutdown does.
enum class Ending { WINDOW_CLOSE, SIGINT_SIGNAL, SIGTERM_SIGNAL };

class StartupX11 : public testing::TestWithParam<Ending> {};

TEST_P(StartupX11, WindowOpensAndTheProgramEndsCleanly) {
	VISTREL_REQUIRE_X_SERVER();
	const Ending ending = GetParam();
	QTemporaryDir dir;
	QString log = dir.filePath("vistrel.log");
	testsupport::ChildProcess program;
	ASSERT_TRUE(program.Start({VISTREL_BINARY, "--logfile=" + log.toStdString(), "--settingsfile=" + dir.filePath("settings.conf").toStdString(), "--no-systray"},
							  {"QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=" + dir.path().toStdString(), "HOME=" + dir.path().toStdString()}));

	Display* display = XOpenDisplay(testsupport::XDisplayName().c_str());
	ASSERT_NE(display, nullptr);
	Window window = 0;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while(window == 0 && std::chrono::steady_clock::now() < deadline && program.IsRunning()) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		window = testsupport::FindViewableWindow(display, DefaultRootWindow(display),
												 [](Display* d, Window w) { return testsupport::HasTitle(d, w, "Vistrel 0.4.4"); });
	}
	ASSERT_NE(window, 0u) << ReadFile(log).toStdString();
	EXPECT_TRUE(ReadFile(log).contains(" (I) ==================== Vistrel started ====================\n"));

	if(ending == Ending::SIGINT_SIGNAL || ending == Ending::SIGTERM_SIGNAL) {
		XCloseDisplay(display);
		kill(program.GetPid(), (ending == Ending::SIGINT_SIGNAL)? SIGINT : SIGTERM);
		EXPECT_EQ(program.WaitForExit(20000), 0) << "the program did not end cleanly after the signal";
		EXPECT_TRUE(ReadFile(log).contains(" (I) ==================== Vistrel stopped ====================\n")) << ReadFile(log).toStdString();
		return;
	}

	testsupport::CloseWindow(display, window);
	XCloseDisplay(display);

	EXPECT_EQ(program.WaitForExit(20000), 0) << "the program did not end cleanly after its window was closed";
	EXPECT_TRUE(ReadFile(log).contains(" (I) ==================== Vistrel stopped ====================\n")) << ReadFile(log).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Endings, StartupX11, testing::Values(Ending::WINDOW_CLOSE, Ending::SIGINT_SIGNAL, Ending::SIGTERM_SIGNAL));

// A folder or link the program opens starts programs that may outlive it (a file manager, a
// browser). They get the console, not the log's capture, and the program does not wait for them.
TEST(StderrCapture, ProgramsOpenedFromTheDesktopGetTheConsoleAndDoNotHoldUpTheEnd) {
	VISTREL_REQUIRE_X_SERVER();
	QTemporaryDir dir;
	ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")) && QDir().mkpath(dir.filePath("folder")));
	// A stand-in for the desktop's opener: it writes to its stderr and leaves a long-lived child.
	QString opener = dir.filePath("bin/xdg-open");
	{
		QFile f(opener);
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write(QString("#!/bin/sh\n"
						"echo 'stand-in opener writes to stderr' >&2\n"
						"readlink /proc/$$/fd/2 > '%1/stderr-of-opener'\n"
						"sleep 60 &\n"
						"echo $! > '%1/child-pid'\n"
						": > '%1/folder/done'\n").arg(dir.path()).toUtf8());
		ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
	}
	QString log = dir.filePath("log.txt");
	testsupport::ChildProcess probe;
	ASSERT_TRUE(probe.Start({LOGGER_PROBE, log.toStdString(), "open-url", dir.filePath("folder").toStdString()},
							{"QT_QPA_PLATFORM=xcb", "PATH=" + dir.filePath("bin").toStdString() + ":" + qgetenv("PATH").toStdString(),
							 "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "XDG_CURRENT_DESKTOP=", "HOME=" + dir.path().toStdString()}));
	int code = probe.WaitForExit(20000);
	QString child_pid = ReadFile(dir.filePath("child-pid")).trimmed();
	if(!child_pid.isEmpty())
		kill(pid_t(child_pid.toInt()), SIGKILL);
	EXPECT_EQ(code, 0) << "the program waited for a program it had opened";
	ASSERT_FALSE(child_pid.isEmpty()) << "the stand-in opener did not run";
	// The probe's own stderr is /dev/null.
	EXPECT_EQ(ReadFile(dir.filePath("stderr-of-opener")).trimmed(), "/dev/null");
	QString text = ReadFile(log);
	EXPECT_FALSE(text.contains("stand-in opener")) << text.toStdString();
	EXPECT_TRUE(text.contains(" (I) last line\n")) << text.toStdString();
}
