/*
 * Parses the command line into the one CommandLineOptions object and works out the per-user paths.
 * Parse walks the arguments in order, and each option sets a flag or a value. An unknown option, a
 * missing value or an unwanted value logs an error, prints the help and throws
 * CommandLineException. The path helpers pick platform folders and create them when needed.
 * AdoptOldSettingsFile copies settings from the older location only when the default file is in
 * use and doesn't exist yet.
 */
#include "main/CommandLineOptions.h"

#include "av/Exceptions.h"
#include "main/InstallLayout.h"
#include "main/Logger.h"
#include "main/VersionInfo.h"
#include "platform/Display.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

// Set by the constructor and cleared by the destructor; null while no object exists.
CommandLineOptions* CommandLineOptions::s_instance = nullptr;

namespace {

// The help text names the folders of the platform it was built for.
const char* const HELP_TEXT[] = {
	"Usage: vistrel [OPTIONS]",
	"",
	"Options:",
	"  --help                Show this help message.",
	"  --version             Show version information.",
	"  --settingsfile=FILE   Load and save program settings to FILE. If omitted,",
#ifdef _WIN32
	"                        %APPDATA%\\Vistrel\\settings.conf is used.",
	"  --logfile[=FILE]      Write log messages to FILE. If FILE is omitted,",
	"                        %APPDATA%\\Vistrel\\log-DATE_TIME.txt is used.",
	"  --statsfile[=FILE]    Write recording statistics to FILE. If FILE is omitted,",
	"                        %TEMP%\\vistrel-stats-PID is used. It will",
	"                        be updated continuously and deleted when the recording",
	"                        page is closed.",
#else
	"                        $XDG_CONFIG_HOME/Vistrel/settings.conf is used",
	"                        (XDG_CONFIG_HOME defaults to ~/.config).",
	"  --logfile[=FILE]      Write log messages to FILE. If FILE is omitted,",
	"                        $XDG_STATE_HOME/Vistrel/logs/log-DATE_TIME.txt is used",
	"                        (XDG_STATE_HOME defaults to ~/.local/state).",
	"  --statsfile[=FILE]    Write recording statistics to FILE. If FILE is omitted,",
	"                        $TMPDIR/vistrel-stats-PID is used (TMPDIR defaults to",
	"                        /tmp). It will be updated continuously and deleted",
	"                        when the recording page is closed.",
#endif
	"  --no-redirect-stderr  Don't redirect stderr to the log.",
	"  --no-systray          Don't show the system tray icon.",
	"  --start-hidden        Start the application in hidden form.",
	"  --start-recording     Start the recording immediately.",
	"  --control ACTION      Tell the running instance to start, pause, save or",
	"                        cancel the recording (ACTION: start, pause, save,",
	"                        cancel), then exit.",
	"  --activate-schedule   Activate the recording schedule immediately.",
	"  --syncdiagram         Show synchronization diagram (for debugging).",
	"  --benchmark           Run the internal benchmark.",
#ifndef _WIN32
	"  --session-type=TYPE   Record as in an 'x11' or a 'wayland' session instead of",
	"                        the session's own type (XDG_SESSION_TYPE).",
#endif
};

// Creates `dir` if needed. A folder that can't be created is not fatal here: what is written into
// it later fails and says so where the user acted. Warns once per folder.
void MakeUserDir(const QString& dir) {
	// mkpath also succeeds when the folder already exists, so only a real failure reaches the
	// warning.
	if(QDir(QDir::rootPath()).mkpath(dir))
		return;
	// Shared by all calls. The lock covers only the list, and the warning is logged after it is
	// released.
	static std::mutex mutex;
	static QStringList warned;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if(warned.contains(dir))
			return;
		warned.append(dir);
	}
	Logger::LogWarning("[MakeUserDir] " + CommandLineOptions::tr("Warning: Can't create folder '%1', nothing can be stored there!").arg(dir));
}

#ifndef _WIN32
// An XDG base folder: the variable if it holds an absolute path (others are invalid), else the
// default below the home folder.
QString XdgBaseDir(const char* variable, const QString& default_below_home) {
	// For example, XDG_CONFIG_HOME set to "conf" (relative) is ignored and gives ~/.config.
	QString dir = qEnvironmentVariable(variable);
	if(dir.isEmpty() || QDir::isRelativePath(dir))
		dir = QDir::homePath() + "/" + default_below_home;
	return QDir::cleanPath(dir);
}
#endif

QString UserConfigDir() {
#ifdef _WIN32
	return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
	return XdgBaseDir("XDG_CONFIG_HOME", ".config") + "/Vistrel";
#endif
}

QString UserLogDir() {
#ifdef _WIN32
	return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
	return XdgBaseDir("XDG_STATE_HOME", ".local/state") + "/Vistrel/logs";
#endif
}

// Never returns: after logging and printing the help it throws, which the callers' value checks
// rely on.
[[noreturn]] void ParseError(const QString& message) {
	Logger::LogError("[CommandLineOptions::Parse] " + message);
	PrintOptionHelp();
	throw CommandLineException();
}

// Checks for null, not empty, so "--settingsfile=" passes with an empty value.
void CheckOptionHasValue(const QString& option, const QString& value) {
	if(value.isNull())
		ParseError(CommandLineOptions::tr("Error: Command-line option '%1' requires a value!").arg(option));
}

void CheckOptionHasNoValue(const QString& option, const QString& value) {
	if(!value.isNull())
		ParseError(CommandLineOptions::tr("Error: Command-line option '%1' does not take a value!").arg(option));
}

}

CommandLineOptions::CommandLineOptions() {
	// The default is already set at construction, so it holds even for a command line without
	// --settingsfile.
	m_settings_file = DefaultSettingsFile();
	m_redirect_stderr = true;
	m_systray = true;
	m_start_hidden = false;
	m_start_recording = false;
	m_activate_schedule = false;
	m_sync_diagram = false;
	m_benchmark = false;
	m_gui = true;
	m_default_settings_file = true;
	m_control = false;
	m_control_action = Platform::ControlAction::START;
	s_instance = this;
}

CommandLineOptions::~CommandLineOptions() {
	s_instance = nullptr;
}

void CommandLineOptions::Parse() {
	QStringList args = QCoreApplication::arguments();
	bool default_log_file = false;
	// Starts at 1 to skip the program name.
	for(qsizetype i = 1; i < args.size(); ++i) {
		const QString& arg = args[i];
		// Bare words are rejected here; the one allowed bare word, the value of --control, is
		// consumed by that option before the loop reaches it.
		if(!arg.startsWith("-"))
			ParseError(CommandLineOptions::tr("Error: Unknown command-line argument '%1'!").arg(arg));

		// A missing "=" leaves the value null; "--option=" gives an empty but present value.
		QString option, value;
		qsizetype p = arg.indexOf('=');
		if(p == -1) {
			option = arg;
		} else {
			option = arg.left(p);
			value = arg.mid(p + 1);
			// Makes "--option=" count as having a value in the null checks below.
			if(value.isNull())
				value = QString("");
		}

		if(option == "--help") {
			CheckOptionHasNoValue(option, value);
			PrintOptionHelp();
			// Parsing goes on, so later options are still checked. Only the GUI start is
			// cancelled.
			m_gui = false;
		} else if(option == "--version") {
			CheckOptionHasNoValue(option, value);
			Logger::LogInfo(GetVersionInfo());
			m_gui = false;
		} else if(option == "--settingsfile") {
			CheckOptionHasValue(option, value);
			m_settings_file = value;
			m_default_settings_file = false;
		} else if(option == "--logfile") {
			// A bare --logfile leaves the choice of the default until after the loop. "--logfile="
			// gives an empty name and no default. A later --logfile overrides an earlier one.
			default_log_file = value.isNull();
			m_log_file = value;
		} else if(option == "--statsfile") {
			// "--statsfile=" names no file (it would be written into the working folder as "-new-..." files).
			if(!value.isNull() && value.isEmpty())
				ParseError(CommandLineOptions::tr("Error: Command-line option '%1' requires a value!").arg(option));
			m_stats_file = value.isNull()? DefaultStatsFile() : value;
		} else if(option == "--no-redirect-stderr") {
			CheckOptionHasNoValue(option, value);
			m_redirect_stderr = false;
		} else if(option == "--no-systray") {
			CheckOptionHasNoValue(option, value);
			m_systray = false;
		} else if(option == "--start-hidden") {
			CheckOptionHasNoValue(option, value);
			m_start_hidden = true;
		} else if(option == "--start-recording") {
			CheckOptionHasNoValue(option, value);
			m_start_recording = true;
		} else if(option == "--activate-schedule") {
			CheckOptionHasNoValue(option, value);
			m_activate_schedule = true;
		} else if(option == "--control") {
			// "--control save" (the form the help shows) or, like the other options, "--control=save".
			if(value.isNull() && i + 1 < args.size() && !args[i + 1].startsWith("-"))
				value = args[++i];
			CheckOptionHasValue(option, value);
			// On success the action is written straight into m_control_action; otherwise parsing
			// stops with an error.
			if(!Platform::ControlActionFromName(value.toStdString(), &m_control_action))
				ParseError(CommandLineOptions::tr("Error: Unknown action '%1' for '%2', use start, pause, save or cancel!").arg(value, option));
			m_control = true;
			m_gui = false;
		} else if(option == "--syncdiagram") {
			CheckOptionHasNoValue(option, value);
			m_sync_diagram = true;
		} else if(option == "--benchmark") {
			CheckOptionHasNoValue(option, value);
			m_benchmark = true;
		} else if(option == "--session-type") {
			CheckOptionHasValue(option, value);
			// The choice itself was made before the toolkit started; here it is checked and logged.
			std::string reason, error;
			if(!Platform::ChooseDisplaySession(value.toStdString(), &reason, &error))
				ParseError(CommandLineOptions::tr("Error: %1").arg(QString::fromStdString(error)));
		} else {
			ParseError(CommandLineOptions::tr("Error: Unknown command-line option '%1'!").arg(option));
		}
	}

	// Only a program that goes on after the command line touches the per-user folders.
	if(default_log_file)
		m_log_file = (m_gui || m_benchmark)? DefaultLogFile() : QString();
}

// Meant to run after Parse, once m_default_settings_file tells whether --settingsfile was given.
void CommandLineOptions::AdoptOldSettingsFile() {
	// The older file is never changed; when it can't be copied, it is used as before.
	QString old_file = OldSettingsFile();
	// On Windows the old and new names are the same AppData file, so the equality test returns
	// here and nothing is copied.
	if(!m_default_settings_file || old_file.isEmpty() || old_file == m_settings_file ||
			QFileInfo::exists(m_settings_file) || !QFileInfo(old_file).isFile())
		return;
	MakeUserDir(QFileInfo(m_settings_file).absolutePath());
	if(!QFile::copy(old_file, m_settings_file)) {
		Logger::LogWarning("[CommandLineOptions::AdoptOldSettingsFile] " + tr("Warning: Can't copy the settings from '%1' to '%2', the old file is used!")
						   .arg(old_file, m_settings_file));
		// Falls back to the old file, so the user's settings are still loaded and saved.
		m_settings_file = old_file;
		return;
	}
	Logger::LogInfo("[CommandLineOptions::AdoptOldSettingsFile] " + tr("Settings copied from '%1' to '%2'.").arg(old_file, m_settings_file));
}

void PrintOptionHelp() {
	QString text;
	// Every line gets a newline and an empty line ends the block. The text goes to the log as one
	// message.
	for(const char* line : HELP_TEXT)
		text += QString(line) + "\n";
	text += "\n";
	Logger::LogInfo(text);
}

QString GetApplicationUserDir(const QString& subdir) {
	// Falls back to ~/.cdx when Qt reports no writable AppData location. The folder is created in
	// either case.
	QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
	if(dir.isEmpty())
		dir = QDir::homePath() + "/.cdx";
	if(!subdir.isEmpty())
		dir += "/" + subdir;
	MakeUserDir(dir);
	return dir;
}

QString GetApplicationSystemDir(const QString& subdir) {
	// The folder search itself is done by FindProgramDataDir, starting from the executable's
	// folder.
	return FindProgramDataDir(QCoreApplication::applicationDirPath(), subdir);
}

QString DefaultSettingsFile() {
	return UserConfigDir() + "/settings.conf";
}

QString OldSettingsFile() {
	QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
	// Empty when Qt gives no AppData location, which AdoptOldSettingsFile treats as no old file.
	return dir.isEmpty()? QString() : dir + "/settings.conf";
}

QString DefaultLogFile() {
	QDateTime now = QDateTime::currentDateTime();
	QString dir = UserLogDir();
	MakeUserDir(dir);
	// Prunes only names matching log-*.txt. The file named below is created later by the logger,
	// not here.
	const QFileInfoList old_logs = QDir(dir).entryInfoList(QStringList("log-*.txt"), QDir::Files | QDir::NoDotAndDotDot);
	for(const QFileInfo& info : old_logs) {
		// daysTo counts calendar days between the two dates, so a log is removed once it is more
		// than 30 of them old.
		if(info.lastModified().daysTo(now) > 30)
			QFile::remove(info.absoluteFilePath());
	}
	return dir + "/log-" + now.toString("yyyy-MM-dd_hh.mm.ss") + ".txt";
}

QString DefaultStatsFile() {
	// The process ID keeps concurrently running instances from sharing one statistics file.
	return QDir(QDir::tempPath()).filePath("vistrel-stats-" + QString::number(QCoreApplication::applicationPid()));
}
