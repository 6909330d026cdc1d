/*
 * Runs the built program as a child process with chosen arguments and environment, and checks its
 * exit code, its console output and the log and settings files it leaves; other tests call the
 * folder and option functions in this process, with ScopedEnvironment setting the variables they
 * read for one scope. RunProgram gives every run in this test process the same temporary home
 * folder. RunWithClosedConsole hands the program a pipe whose read end is already closed, so any
 * console write meets a reader that is gone.
 */
#include "main/CommandLineOptions.h"
#include "main/Logger.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Used three ways: its presence shows the help text was printed, rfind finds the last help text so
// an error can be checked to come before it, and its absence shows that --control printed no help.
const char* const HELP_FIRST_LINE = "Usage: vistrel [OPTIONS]";

// Exit code and the text RunCommand captured from the program.
struct ProgramRun {
	int exit_code;
	std::string output;
};

// Runs the real program headless, with its per-user folder in a temporary place.
ProgramRun RunProgram(const std::vector<std::string>& args) {
	// Static, so it is made on the first call and every later run in this test process shares the
	// same folder.
	static QTemporaryDir home;
	std::vector<std::string> argv = {VISTREL_BINARY};
	argv.insert(argv.end(), args.begin(), args.end());
	ProgramRun run;
	// The offscreen platform lets the program run without a display; HOME and XDG_DATA_HOME both
	// point at the shared temporary folder.
	run.exit_code = testsupport::RunCommand(argv, {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + home.path().toStdString(),
												   "HOME=" + home.path().toStdString()}, &run.output);
	return run;
}

// Gives an empty string when the file cannot be opened, so the polling loop further down can read
// a log file before the program has created it.
QString ReadText(const QString& path) {
	QFile f(path);
	return f.open(QIODevice::ReadOnly)? QString::fromUtf8(f.readAll()) : QString();
}

struct CommandLineCase {
	std::vector<std::string> args;
	int exit_code;
	// Null means the run must print no "Error:" at all.
	const char* error; // expected error line, or null for none
};

}

TEST(CommandLine, ExitCodesAndErrors) {
	// Examples the table pins down: "--bogus=3" is reported as '--bogus', so the name is cut at
	// '=' first; "--help=" counts as having a value; "--statsfile=" is rejected for an empty value
	// while "--settingsfile=" and "--logfile=" are accepted with --help; "--help" does not stop
	// parsing, so a later bad option still fails; and "--control --help" does not take "--help" as
	// its action.
	const CommandLineCase cases[] = {
		{{"recording.mkv"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line argument 'recording.mkv'!"},
		{{"--bogus"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--bogus'!"},
		{{"--bogus=3"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--bogus'!"},
		{{"--Help"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--Help'!"},
		{{"--help="}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--help' does not take a value!"},
		{{"--version=1"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--version' does not take a value!"},
		{{"--no-systray=yes"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--no-systray' does not take a value!"},
		{{"--settingsfile"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--settingsfile' requires a value!"},
		{{"--statsfile="}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--statsfile' requires a value!"},
		{{"--help", "--bogus"}, 1, "[CommandLineOptions::Parse] Error: Unknown command-line option '--bogus'!"},
		{{"--session-type=mir", "--help"}, 1, "[CommandLineOptions::Parse] Error: Unknown session type 'mir' (x11 or wayland)."},
		{{"--session-type"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--session-type' requires a value!"},
		{{"--session-type=wayland", "--help"}, 0, nullptr},
		{{"--control"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--control' requires a value!"},
		{{"--control", "--help"}, 1, "[CommandLineOptions::Parse] Error: Command-line option '--control' requires a value!"},
		{{"--control", "stop"}, 1, "[CommandLineOptions::Parse] Error: Unknown action 'stop' for '--control', use start, pause, save or cancel!"},
		{{"--control=Save"}, 1, "[CommandLineOptions::Parse] Error: Unknown action 'Save' for '--control', use start, pause, save or cancel!"},
		{{"--settingsfile=", "--help"}, 0, nullptr},
		{{"--logfile=", "--statsfile", "--no-redirect-stderr", "--help"}, 0, nullptr},
	};
	for(const CommandLineCase& c : cases) {
		// The arguments joined with trailing spaces, so a failure names the case.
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
			// The error must be a whole line: wrapped in the bold-red escape and the reset, then a
			// newline.
			EXPECT_NE(run.output.find(std::string("\033[1;31m") + c.error + "\033[0m\n"), std::string::npos) << run.output;
			// The error comes before the last help text, i.e. the help is printed after the error.
			EXPECT_LT(run.output.find(c.error), run.output.rfind(HELP_FIRST_LINE));
		} else {
			EXPECT_EQ(run.output.find("Error:"), std::string::npos) << run.output;
		}
	}
}

TEST(CommandLine, HelpTextIsExact) {
	ProgramRun run = RunProgram({"--help"});
	ASSERT_EQ(run.exit_code, 0);
	// Searched for rather than compared, so output around it is allowed, but the text itself,
	// including the two closing empty lines, must match exactly.
	const std::string expected =
		"Usage: vistrel [OPTIONS]\n"
		"\n"
		"Options:\n"
		"  --help                Show this help message.\n"
		"  --version             Show version information.\n"
		"  --settingsfile=FILE   Load and save program settings to FILE. If omitted,\n"
		"                        $XDG_CONFIG_HOME/Vistrel/settings.conf is used\n"
		"                        (XDG_CONFIG_HOME defaults to ~/.config).\n"
		"  --logfile[=FILE]      Write log messages to FILE. If FILE is omitted,\n"
		"                        $XDG_STATE_HOME/Vistrel/logs/log-DATE_TIME.txt is used\n"
		"                        (XDG_STATE_HOME defaults to ~/.local/state).\n"
		"  --statsfile[=FILE]    Write recording statistics to FILE. If FILE is omitted,\n"
		"                        $TMPDIR/vistrel-stats-PID is used (TMPDIR defaults to\n"
		"                        /tmp). It will be updated continuously and deleted\n"
		"                        when the recording page is closed.\n"
		"  --no-redirect-stderr  Don't redirect stderr to the log.\n"
		"  --no-systray          Don't show the system tray icon.\n"
		"  --start-hidden        Start the application in hidden form.\n"
		"  --start-recording     Start the recording immediately.\n"
		"  --control ACTION      Tell the running instance to start, pause, save or\n"
		"                        cancel the recording (ACTION: start, pause, save,\n"
		"                        cancel), then exit.\n"
		"  --activate-schedule   Activate the recording schedule immediately.\n"
		"  --syncdiagram         Show synchronization diagram (for debugging).\n"
		"  --benchmark           Run the internal benchmark.\n"
		"  --session-type=TYPE   Record as in an 'x11' or a 'wayland' session instead of\n"
		"                        the session's own type (XDG_SESSION_TYPE).\n"
		"\n"
		"\n";
	EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST(CommandLine, VersionText) {
	ProgramRun run = RunProgram({"--version"});
	ASSERT_EQ(run.exit_code, 0);
	// The library lines are searched from here, so each must come after the version line.
	size_t start = run.output.find("Vistrel 0.4.4\n");
	ASSERT_NE(start, std::string::npos) << run.output;
	for(const char* prefix : {"Qt: header ", "libavformat: header ", "libavcodec: header ", "libavutil: header ", "libswscale: header "})
		EXPECT_NE(run.output.find(prefix, start), std::string::npos) << prefix;
	EXPECT_EQ(run.output.find("Vistrel started"), std::string::npos);
}

TEST(CommandLine, ControlWithoutARunningInstanceNeedsNoDisplay) {
	// A runtime folder of the test's own: nobody listens there.
	QTemporaryDir dir;
	// Both spellings of the option, separate value and "=value", must take the same path.
	for(const std::vector<std::string>& args : {std::vector<std::string>{"--control", "save"}, std::vector<std::string>{"--control=pause"}}) {
		SCOPED_TRACE(args[0]);
		std::vector<std::string> argv = {VISTREL_BINARY};
		argv.insert(argv.end(), args.begin(), args.end());
		std::string output;
		// Empty DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM leave no display; XDG_RUNTIME_DIR is
		// the fresh folder, so no running instance can be found there.
		int code = testsupport::RunCommand(argv, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + dir.path().toStdString(),
												  "XDG_RUNTIME_DIR=" + dir.path().toStdString()}, &output);
		EXPECT_EQ(code, 1) << output;
		EXPECT_NE(output.find("[qMain] Error: No running Vistrel instance of this user to control.\033[0m\n"), std::string::npos) << output;
		EXPECT_EQ(output.find(HELP_FIRST_LINE), std::string::npos) << output;
		EXPECT_EQ(output.find("Vistrel started"), std::string::npos) << output;
		// The missing instance is reported before any display check runs, since "No display" must
		// not appear.
		EXPECT_EQ(output.find("No display"), std::string::npos) << output;
	}
}

TEST(CommandLine, LogFileGetsStartedAndStoppedLines) {
	// Under the headless fallback the program refuses to open its window but still writes the
	// start-up and shutdown lines; with an explicit offscreen platform it runs its event loop, so this
	// uses the error path to end on its own.
	QTemporaryDir dir;
	std::string log = dir.filePath("vistrel.log").toStdString();
	std::string output;
	// No display, so the run ends with code 1, yet the log must hold both the started and the
	// stopped banner.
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

namespace {

// Sets environment variables for one scope and restores them after.
class ScopedEnvironment {
	// Each name with its earlier value, or nullopt when it was unset; the names are kept as
	// pointers, so they must outlive the object (the tests pass literals).
	std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
public:
	ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
		for(const auto& v : values) {
			// Checking whether the variable is set tells an unset variable from an empty one, so
			// an empty variable is restored as empty rather than removed.
			m_saved.emplace_back(v.first, qEnvironmentVariableIsSet(v.first)? std::optional<QByteArray>(qgetenv(v.first)) : std::nullopt);
			// A null value unsets the variable for the scope.
			if(v.second == nullptr)
				qunsetenv(v.first);
			else
				qputenv(v.first, v.second);
		}
	}
	// Puts back each saved value, or unsets the name when it had none.
	~ScopedEnvironment() {
		for(const auto& v : m_saved) {
			if(v.second)
				qputenv(v.first, *v.second);
			else
				qunsetenv(v.first);
		}
	}
};

}

TEST(Folders, DefaultLogFilePrunesOnlyOldLogs) {
	QTemporaryDir dir;
	ScopedEnvironment env({{"XDG_STATE_HOME", dir.path().toUtf8().constData()}});
	QString logs = dir.path() + "/Vistrel/logs";
	ASSERT_TRUE(QDir().mkpath(logs));
	QDateTime now = QDateTime::currentDateTime();
	struct OldFile {
		const char* name;
		int age_days;
		bool kept;
	};
	// Only "log-*.txt" files older than 30 days go: 40 and 31 days are removed, 30 and 10 are
	// kept; other names and the ".log" ending are kept whatever their age.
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
		// Ages are set through the modification time, which is what the pruning is checked
		// against.
		ASSERT_TRUE(file.setFileTime(now.addDays(-f.age_days), QFileDevice::FileModificationTime));
	}
	// The pruning happens during this call.
	QString name = DefaultLogFile();
	for(const OldFile& f : files)
		EXPECT_EQ(QFile::exists(logs + "/" + f.name), f.kept) << f.name;
	EXPECT_TRUE(name.startsWith(logs + "/log-" + now.toString("yyyy-MM-dd_")));
	EXPECT_TRUE(name.endsWith(".txt"));
	// The statistics file is the temporary folder plus the process id.
	EXPECT_EQ(DefaultStatsFile(), QDir(QDir::tempPath()).filePath("vistrel-stats-" + QString::number(QCoreApplication::applicationPid())));
}

TEST(Folders, SettingsAndLogsFollowTheXdgBaseFolders) {
	// Unset or relative (invalid) variables fall back to the defaults below the home folder.
	QTemporaryDir home, config, state;
	const std::string h = home.path().toStdString(), c = config.path().toStdString(), s = state.path().toStdString();
	// Each case gives the two variables (null meaning unset) and the paths expected from them.
	const struct {
		const char* config_home;
		const char* state_home;
		QString settings, logs;
	} cases[] = {
		{c.c_str(), s.c_str(), config.path() + "/Vistrel/settings.conf", state.path() + "/Vistrel/logs"},
		{nullptr, nullptr, home.path() + "/.config/Vistrel/settings.conf", home.path() + "/.local/state/Vistrel/logs"},
		{"", "", home.path() + "/.config/Vistrel/settings.conf", home.path() + "/.local/state/Vistrel/logs"},
		{"relative/config", "relative/state", home.path() + "/.config/Vistrel/settings.conf", home.path() + "/.local/state/Vistrel/logs"},
	};
	for(const auto& t : cases) {
		SCOPED_TRACE(t.settings.toStdString());
		// HOME is set in every case, so the fallback paths are predictable.
		ScopedEnvironment env({{"HOME", h.c_str()}, {"XDG_CONFIG_HOME", t.config_home}, {"XDG_STATE_HOME", t.state_home}});
		EXPECT_EQ(DefaultSettingsFile(), t.settings);
		EXPECT_EQ(QFileInfo(DefaultLogFile()).absolutePath(), t.logs);
		// DefaultLogFile also creates the logs folder.
		EXPECT_TRUE(QFileInfo(t.logs).isDir());
	}
}

TEST(Folders, SettingsOfTheOlderLocationAreAdoptedOnce) {
	struct Case {
		const char* name;
		bool old_exists, new_exists, config_blocked;
		bool use_old;           // the older file stays the settings file
		const char* new_content; // what the new file holds after, null: it does not exist
	};
	// The older file stays in use only when the new folder cannot be made; otherwise "only old"
	// copies its content to the new place and "both" leaves the new file as it was.
	const Case cases[] = {
		{"only old", true, false, false, false, "old"},
		{"both", true, true, false, false, "new"},
		{"only new", false, true, false, false, "new"},
		{"neither", false, false, false, false, nullptr},
		{"new folder impossible", true, false, true, true, nullptr},
	};
	for(const Case& t : cases) {
		SCOPED_TRACE(t.name);
		QTemporaryDir dir;
		QString config = dir.filePath("config"), data = dir.filePath("data");
		ScopedEnvironment env({{"XDG_CONFIG_HOME", config.toUtf8().constData()}, {"XDG_DATA_HOME", data.toUtf8().constData()}});
		auto write = [](const QString& path, const char* text) {
			ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
			QFile f(path);
			ASSERT_TRUE(f.open(QIODevice::WriteOnly));
			f.write(text);
		};
		// The older place is below XDG_DATA_HOME, the new one below XDG_CONFIG_HOME.
		QString old_file = data + "/Vistrel/settings.conf", new_file = config + "/Vistrel/settings.conf";
		ASSERT_EQ(OldSettingsFile(), old_file);
		if(t.old_exists)
			write(old_file, "old");
		if(t.new_exists)
			write(new_file, "new");
		// A plain file where the config folder should be makes creating the Vistrel folder below
		// it impossible.
		if(t.config_blocked)
			write(config, "a file where the folder belongs");
		testsupport::LogCapture capture;
		{
			// The options object ends with this scope, before the files are looked at.
			CommandLineOptions options;
			options.AdoptOldSettingsFile();
			EXPECT_EQ(CommandLineOptions::GetSettingsFile().toStdString(), (t.use_old? old_file : new_file).toStdString());
			// Only once: a second start finds the new file.
			options.AdoptOldSettingsFile();
			EXPECT_EQ(CommandLineOptions::GetSettingsFile().toStdString(), (t.use_old? old_file : new_file).toStdString());
		}
		if(t.new_content != nullptr) {
			EXPECT_EQ(ReadText(new_file), t.new_content);
		} else {
			EXPECT_FALSE(QFileInfo::exists(new_file));
		}
		// The older file is never changed or removed, in any case.
		if(t.old_exists) {
			EXPECT_EQ(ReadText(old_file), "old");
		}
		bool warned = false;
		for(const auto& line : capture.Lines())
			warned |= (line.first == Logger::TYPE_WARNING && line.second.contains(old_file));
		EXPECT_EQ(warned, t.use_old);
	}
}

TEST(Folders, UncreatableUserDirIsReportedNotFatal) {
	// What is stored there later fails where it is tried; start-up goes on.
	QTemporaryDir dir;
	// XDG_DATA_HOME is pointed at this plain file, so no folder can be created below it.
	QString blocker = dir.filePath("file");
	{
		QFile f(blocker);
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
	}
	ScopedEnvironment env({{"XDG_DATA_HOME", blocker.toUtf8().constData()}});
	testsupport::LogCapture capture;
	QString profiles;
	// The path is still returned even though it cannot be created.
	EXPECT_NO_THROW(profiles = GetApplicationUserDir("output-profiles"));
	EXPECT_EQ(profiles, blocker + "/Vistrel/output-profiles");
	// A second call for the same folder adds no log line: the count below stays one.
	EXPECT_NO_THROW(GetApplicationUserDir("output-profiles"));
	auto lines = capture.Lines();
	ASSERT_EQ(lines.size(), 1u) << "one warning per folder";
	EXPECT_EQ(lines[0].first, Logger::TYPE_WARNING);
	EXPECT_TRUE(lines[0].second.contains(profiles)) << lines[0].second.toStdString();
}

namespace {

// A per-user folder that cannot be used: every XDG base folder and the home folder are files.
std::vector<std::string> UnusableUserFolders(const QTemporaryDir& dir) {
	// Every variable points at one plain file, so nothing can be created below any of them.
	QString blocker = dir.filePath("not-a-folder");
	QFile f(blocker);
	// Creates the file only when it is missing, so calling twice with the same folder works.
	if(!f.exists() && f.open(QIODevice::WriteOnly))
		f.close();
	std::string b = blocker.toStdString();
	return {"HOME=" + b, "XDG_CONFIG_HOME=" + b, "XDG_DATA_HOME=" + b, "XDG_STATE_HOME=" + b, "XDG_CACHE_HOME=" + b};
}

}

TEST(CommandLine, WorksWithAnUnusablePerUserFolder) {
	QTemporaryDir dir;
	std::vector<std::string> env = UnusableUserFolders(dir);
	env.push_back("QT_QPA_PLATFORM=offscreen");
	// Settings in a usable folder of their own while everything else stays unusable.
	const std::string elsewhere = "--settingsfile=" + dir.filePath("elsewhere/settings.conf").toStdString();
	const struct {
		std::vector<std::string> args;
		const char* shown;
	} cases[] = {
		{{"--help"}, HELP_FIRST_LINE},
		{{"--version"}, "Vistrel 0.4.4\n"},
		{{elsewhere, "--help"}, HELP_FIRST_LINE},
		{{"--logfile", "--version"}, "Vistrel 0.4.4\n"},
	};
	// Each run must exit 0, show its text, and print neither an error nor a warning; "--logfile"
	// without a value points at the default below the unusable state folder.
	for(const auto& c : cases) {
		SCOPED_TRACE(c.args[0]);
		std::vector<std::string> argv = {VISTREL_BINARY};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		std::string output;
		EXPECT_EQ(testsupport::RunCommand(argv, env, &output), 0) << output;
		EXPECT_NE(output.find(c.shown), std::string::npos) << output;
		EXPECT_EQ(output.find("Error"), std::string::npos) << output;
		EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
	}
}

TEST(CommandLine, WindowOpensWithAnUnusablePerUserFolderAndSettingsElsewhere) {
	QTemporaryDir dir;
	std::vector<std::string> env = UnusableUserFolders(dir);
	// No session bus can be reached, so the window starts without one.
	env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
	QString log = dir.filePath("vistrel.log");
	testsupport::ChildProcess program;
	ASSERT_TRUE(program.Start({VISTREL_BINARY, "--settingsfile=" + dir.filePath("elsewhere/settings.conf").toStdString(),
							   "--logfile=" + log.toStdString(), "--no-systray"}, env));
	// The window is being built once the profile boxes have looked for their folder (and said that it
	// can't be made); termination is handled from then on.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	// Polls until the log mentions the profiles folder, the program ends, or 20 s pass, whichever
	// is first.
	while(!ReadText(log).contains("/Vistrel/output-profiles") && program.IsRunning() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// Checked before the signal is sent, since termination is only handled once the window is
	// being built.
	ASSERT_TRUE(ReadText(log).contains(" (W) [MakeUserDir] Warning: Can't create folder")) << ReadText(log).toStdString();
	kill(program.GetPid(), SIGTERM);
	// Exit code 0 means SIGTERM led to an orderly shutdown.
	EXPECT_EQ(program.WaitForExit(20000), 0) << ReadText(log).toStdString();
	QString text = ReadText(log);
	EXPECT_TRUE(text.contains("Vistrel stopped")) << text.toStdString();
	EXPECT_FALSE(text.contains("Start-up failed")) << text.toStdString();
	// The window saved its settings where they were asked to go.
	EXPECT_TRUE(QFileInfo::exists(dir.filePath("elsewhere/settings.conf"))) << text.toStdString();
}

namespace {

// Runs the program with its standard output and error going into a pipe nobody reads any more, as
// "vistrel 2>&1 | head -2" after head has ended. Returns the exit code, or minus the signal number
// that ended it.
int RunWithClosedConsole(const std::vector<std::string>& args, const std::vector<std::string>& env) {
	int fds[2];
	if(pipe(fds) != 0)
		return -1000;
	// The read end is closed before the start, so nothing can ever read what the program writes.
	close(fds[0]);
	// The shell only redirects: exec replaces it with the program, $0 is the program path and $@
	// its arguments; standard output goes to the pipe's write end and standard error follows it.
	std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 1>&" + std::to_string(fds[1]) + " 2>&1", VISTREL_BINARY};
	argv.insert(argv.end(), args.begin(), args.end());
	testsupport::ChildProcess program;
	bool started = program.Start(argv, env, fds[1]);
	// The parent drops its copy so only the child holds the write end.
	close(fds[1]);
	if(!started)
		return -1000;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	int status = 0;
	// Polls without blocking every 20 ms, giving up after 30 s; -1000 marks setup failure or a
	// timeout and cannot be an exit code or a negated signal.
	while(waitpid(program.GetPid(), &status, WNOHANG) == 0) {
		if(std::chrono::steady_clock::now() > deadline)
			return -1000;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	// A program ended by SIGPIPE (13) gives -13, so the cases expecting 0 or 1 fail.
	return WIFEXITED(status)? WEXITSTATUS(status) : -WTERMSIG(status);
}

}

TEST(CommandLine, AConsoleThatIsGoneIsNoError) {
	QTemporaryDir dir;
	const std::string home = dir.path().toStdString();
	const struct {
		std::vector<std::string> args;
		int exit_code;
	} cases[] = {
		{{"--help"}, 0},
		{{"--version"}, 0},
		{{"--bogus"}, 1},
		// Start-up without a display: the start-up lines and the captured stderr go to the console.
		{{"--logfile=" + dir.filePath("vistrel.log").toStdString()}, 1},
	};
	for(const auto& c : cases) {
		SCOPED_TRACE(c.args[0]);
		// No display, so the log-file case ends with code 1 after writing its start-up lines to
		// the dead console.
		EXPECT_EQ(RunWithClosedConsole(c.args, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + home, "XDG_CONFIG_HOME=" + home,
												"XDG_DATA_HOME=" + home, "XDG_STATE_HOME=" + home}), c.exit_code);
	}
	// The log file still gets the shutdown banner although the console is gone.
	EXPECT_TRUE(ReadText(dir.filePath("vistrel.log")).contains("Vistrel stopped"));
}

TEST(CommandLine, MessagesFollowTheSystemLanguage) {
	// Our German catalogue sits next to the program in "translations"; "de_AT" falls back to "de".
	std::string output;
	// LANGUAGE is emptied so LC_ALL alone decides the language.
	int code = testsupport::RunCommand({VISTREL_BINARY, "--bogus"}, {"QT_QPA_PLATFORM=offscreen", "LANGUAGE=", "LC_ALL=de_AT.UTF-8"}, &output);
	EXPECT_EQ(code, 1);
	EXPECT_NE(output.find("[CommandLineOptions::Parse] Fehler: Unbekannte Befehlszeilenoption '--bogus'!"), std::string::npos) << output;
	// The help text is never translated.
	EXPECT_NE(output.find("Usage: vistrel [OPTIONS]"), std::string::npos);
}
