#pragma once

#include "platform/ControlProtocol.h"

#include <QCoreApplication>
#include <QString>

// The parsed command line. Singleton created in qMain after the logger, parsed once, read-only
// afterwards; the static getters are valid only while it exists.
class CommandLineOptions {
	Q_DECLARE_TR_FUNCTIONS(CommandLineOptions)

private:
	static CommandLineOptions* s_instance;

	QString m_settings_file, m_log_file, m_stats_file;
	bool m_redirect_stderr, m_systray, m_start_hidden, m_start_recording, m_activate_schedule;
	bool m_sync_diagram, m_benchmark, m_gui;
	bool m_default_settings_file;
	bool m_control;
	Platform::ControlAction m_control_action;

public:
	CommandLineOptions();
	~CommandLineOptions();

	// Parses QCoreApplication::arguments() (without the program path). On an error the error line
	// and the help text are logged and CommandLineException is thrown. Per-user folders are only
	// touched when the program goes on after the command line (not for --help or --version): the
	// log folder is created for "--logfile" without a file name.
	void Parse();

	// After Parse, for a program that opens its window: when the default settings file is used and
	// only the file of an older version exists (OldSettingsFile), copies that one into its place.
	// When that fails, a warning is logged and the older file is used as the settings file.
	void AdoptOldSettingsFile();

	static const QString& GetSettingsFile() { return s_instance->m_settings_file; }
	// Empty when no log file should be written.
	static const QString& GetLogFile() { return s_instance->m_log_file; }
	// Null when no statistics file should be written.
	static const QString& GetStatsFile() { return s_instance->m_stats_file; }
	static bool GetRedirectStderr() { return s_instance->m_redirect_stderr; }
	static bool GetSystray() { return s_instance->m_systray; }
	static bool GetStartHidden() { return s_instance->m_start_hidden; }
	static bool GetStartRecording() { return s_instance->m_start_recording; }
	static bool GetActivateSchedule() { return s_instance->m_activate_schedule; }
	static bool GetSyncDiagram() { return s_instance->m_sync_diagram; }
	static bool GetBenchmark() { return s_instance->m_benchmark; }
	static bool GetGui() { return s_instance->m_gui; }
	// --control ACTION: the program only sends the request to the running instance.
	static bool HasControlAction() { return s_instance->m_control; }
	static Platform::ControlAction GetControlAction() { return s_instance->m_control_action; }

	// Like GetSyncDiagram, but false when no command line exists (pipeline code used by tests).
	static bool IsSyncDiagramRequested() { return s_instance != nullptr && s_instance->m_sync_diagram; }

};

// Logs the help text.
void PrintOptionHelp();

// The per-user data folder (plus `subdir`), where the user's profiles are, created if needed. When
// it can't be created, a warning is logged (once per folder) and the path is returned all the same:
// writing there then fails where it is tried.
QString GetApplicationUserDir(const QString& subdir = QString());

// The folder of the program's data `subdir` ("translations", "output-profiles"): next to the
// program, else where a system install puts it (main/InstallLayout.h). Nothing is created.
QString GetApplicationSystemDir(const QString& subdir = QString());

// The settings file when none is given: "settings.conf" in the per-user configuration folder
// ($XDG_CONFIG_HOME/Vistrel on Linux). Nothing is created.
QString DefaultSettingsFile();
// Where older versions kept the settings file (in the per-user data folder); see AdoptOldSettingsFile.
QString OldSettingsFile();
// A new log file name in the per-user log folder ($XDG_STATE_HOME/Vistrel/logs on Linux), which is
// created if needed; deletes log files there older than 30 days.
QString DefaultLogFile();
QString DefaultStatsFile();
