#include "main/CommandLineOptions.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const HELP_FIRST_LINE = "Usage: vistrel [OPTIONS]";

struct ProgramRun {
	int exit_code;
	std::string output;
};

// Runs the real program headless, with its per-user folder in a temporary place.
ProgramRun RunProgram(const std::vector<std::string>& args) {
	static QTemporaryDir home;
	std::vector<std::string> argv = {VISTREL_BINARY};
	argv.insert(argv.end(), args.begin(), args.end());
	ProgramRun run;
	run.exit_code = testsupport::RunCommand(argv, {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + home.path().toStdString(),
												   "HOME=" + home.path().toStdString()}, &run.output);
	return run;
}

struct CommandLineCase {
	std::vector<std::string> args;
	int exit_code;
	const char* error; // expected error line, or null for none
};

}

TEST(CommandLine, ExitCodesAndErrors) {
	const CommandLineCase cases[] = {
		{{"recording.mkv"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line argument 'recording.mkv'!"},
		{{"--bogus"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--bogus'!"},
		{{"--bogus=3"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--bogus'!"},
		{{"--Help"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--Help'!"},
		{{"--help="}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--help' does not take a value!"},
		{{"--version=1"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--version' does not take a value!"},
		{{"--no-systray=yes"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--no-systray' does not take a value!"},
		{{"--settingsfile"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--settingsfile' requires a value!"},
		{{"--help", "--bogus"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--bogus'!"},
		{{"--settingsfile=", "--help"}, 0, nullptr},
		{{"--logfile=", "--statsfile", "--no-redirect-stderr", "--help"}, 0, nullptr},
	};
	for(const CommandLineCase& c : cases) {
		std::string name;
		for(const std::string& a : c.args)
			name += a + " ";
		SCOPED_TRACE(name);
		ProgramRun run = RunProgram(c.args);
		EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
		// Errors and --help both end with the help text; no start-up lines.
		EXPECT_NE(run.output.find(HELP_FIRST_LINE), std::string::npos) << run.output;
		EXPECT_EQ(run.output.find("Vistrel started"), std::string::npos);
		if(c.error != nullptr) {
			EXPECT_NE(run.output.find(std::string("\033[1;31m") + c.error + "\033[0m\n"), std::string::npos) << run.output;
			EXPECT_LT(run.output.find(c.error), run.output.rfind(HELP_FIRST_LINE));
		} else {
			EXPECT_EQ(run.output.find("Error:"), std::string::npos) << run.output;
		}
	}
}

TEST(CommandLine, HelpTextIsExact) {
	ProgramRun run = RunProgram({"--help"});
	ASSERT_EQ(run.exit_code, 0);
	const std::string expected =
		"Usage: vistrel [OPTIONS]\n"
		"\n"
		"Options:\n"
		"  --help                Show this help message.\n"
		"  --version             Show version information.\n"
		"  --settingsfile=FILE   Load and save program settings to FILE. If omitted,\n"
		"                        %APPDATA%/Vistrel/settings.conf is used.\n"
		"  --logfile[=FILE]      Write log messages to FILE. If FILE is omitted,\n"
		"                        %APPDATA%/Vistrel/log-DATE_TIME.txt is used.\n"
		"  --statsfile[=FILE]    Write recording statistics to FILE. If FILE is omitted,\n"
		"                        %TEMP%/vistrel-stats-PID is used. It will\n"
		"                        be updated continuously and deleted when the recording\n"
		"                        page is closed.\n"
		"  --no-redirect-stderr  Don't redirect stderr to the log.\n"
		"  --no-systray          Don't show the system tray icon.\n"
		"  --start-hidden        Start the application in hidden form.\n"
		"  --start-recording     Start the recording immediately.\n"
		"  --activate-schedule   Activate the recording schedule immediately.\n"
		"  --syncdiagram         Show synchronization diagram (for debugging).\n"
		"  --benchmark           Run the internal benchmark.\n"
		"\n"
		"\n";
	EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST(CommandLine, VersionText) {
	ProgramRun run = RunProgram({"--version"});
	ASSERT_EQ(run.exit_code, 0);
	size_t start = run.output.find("Vistrel 0.4.4\n");
	ASSERT_NE(start, std::string::npos) << run.output;
	for(const char* prefix : {"Qt: header ", "libavformat: header ", "libavcodec: header ", "libavutil: header ", "libswscale: header "})
		EXPECT_NE(run.output.find(prefix, start), std::string::npos) << prefix;
	EXPECT_EQ(run.output.find("Vistrel started"), std::string::npos);
}

TEST(CommandLine, LogFileGetsStartedAndStoppedLines) {
	// Under the headless fallback the program refuses to open its window but still writes the
	// start-up and shutdown lines; with an explicit offscreen platform it runs its event loop, so this
	// uses the error path to end on its own.
	QTemporaryDir dir;
	std::string log = dir.filePath("vistrel.log").toStdString();
	std::string output;
	int code = testsupport::RunCommand({VISTREL_BINARY, "--logfile=" + log},
									   {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=" + dir.path().toStdString()}, &output);
	EXPECT_EQ(code, 1) << output;
	QFile file(QString::fromStdString(log));
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	QString text = QString::fromUtf8(file.readAll());
	EXPECT_TRUE(text.contains(" (I) ==================== Vistrel started ====================\n")) << text.toStdString();
	EXPECT_TRUE(text.contains(" (I) [CPUFeatures::Detect] CPU features:"));
	EXPECT_TRUE(text.contains(" (E) [qMain] Error: No display available!"));
	EXPECT_TRUE(text.contains(" (I) ==================== Vistrel stopped ====================\n"));
}

TEST(Folders, DefaultLogFilePrunesOnlyOldLogs) {
	QTemporaryDir dir;
	qputenv("XDG_DATA_HOME", dir.path().toUtf8());
	QString logs = dir.path() + "/Vistrel/logs";
	ASSERT_TRUE(QDir().mkpath(logs));
	QDateTime now = QDateTime::currentDateTime();
	struct OldFile {
		const char* name;
		int age_days;
		bool kept;
	};
	const OldFile files[] = {
		{"log-old.txt", 40, false},
		{"log-month.txt", 31, false},
		{"log-recent.txt", 10, true},
		{"log-edge.txt", 30, true},
		{"notes-old.txt", 40, true},
		{"log-old.log", 40, true},
	};
	for(const OldFile& f : files) {
		QFile file(logs + "/" + f.name);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly));
		ASSERT_TRUE(file.setFileTime(now.addDays(-f.age_days), QFileDevice::FileModificationTime));
	}
	QString name = DefaultLogFile();
	for(const OldFile& f : files)
		EXPECT_EQ(QFile::exists(logs + "/" + f.name), f.kept) << f.name;
	EXPECT_TRUE(name.startsWith(logs + "/log-" + now.toString("yyyy-MM-dd_")));
	EXPECT_TRUE(name.endsWith(".txt"));
	EXPECT_EQ(DefaultSettingsFile(), dir.path() + "/Vistrel/settings.conf");
	EXPECT_EQ(DefaultStatsFile(), QDir(QDir::tempPath()).filePath("vistrel-stats-" + QString::number(QCoreApplication::applicationPid())));
	qunsetenv("XDG_DATA_HOME");
}

TEST(Folders, UncreatableUserDirIsAnError) {
	QTemporaryDir dir;
	QString blocker = dir.filePath("file");
	{
		QFile f(blocker);
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
	}
	qputenv("XDG_DATA_HOME", blocker.toUtf8());
	EXPECT_THROW(GetApplicationUserDir("logs"), std::runtime_error);
	qunsetenv("XDG_DATA_HOME");
}

TEST(CommandLine, MessagesFollowTheSystemLanguage) {
	// Our German catalogue sits next to the program in "translations"; "de_AT" falls back to "de".
	std::string output;
	int code = testsupport::RunCommand({VISTREL_BINARY, "--bogus"}, {"QT_QPA_PLATFORM=offscreen", "LANGUAGE=", "LC_ALL=de_AT.UTF-8"}, &output);
	EXPECT_EQ(code, 1);
	EXPECT_NE(output.find("[CommandLineOptions::Parse] Fehler: Unbekannte Befehlszeilenoption '--bogus'!"), std::string::npos) << output;
	// The help text is never translated.
	EXPECT_NE(output.find("Usage: vistrel [OPTIONS]"), std::string::npos);
}
