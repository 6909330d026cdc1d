#pragma once

// The real program, started by a test on the private X server and audio server with its own
// settings file, statistics file and log in a temporary folder, and watched from outside.
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

inline void Sleep(int ms) {
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline QString ReadFile(const QString& path) {
	QFile f(path);
	return f.open(QIODevice::ReadOnly)? QString::fromUtf8(f.readAll()) : QString();
}

inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
	auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
	while(Clock::now() < deadline) {
		if(condition())
			return true;
		Sleep(50);
	}
	return condition();
}

// What a test records: a fixed area with the sound of the default output ("loopback"), or of another source.
struct RecordingSettings {
	int x = 0, y = 0;
	unsigned int width = 320, height = 240;
	QString audio_source = "loopback";
	QString container = "mkv", suffix = "mkv", video_codec = "h264", audio_codec = "vorbis";
	bool separate_files = false;
};

// The settings file that records `s` into `video_file` (as the program names it).
inline QByteArray SettingsFileText(const RecordingSettings& s, const QString& video_file) {
	return QString("[welcome]\nskip_page=true\n"
				   "[input]\nvideo_area=fixed\nvideo_x=%1\nvideo_y=%2\nvideo_width=%3\nvideo_height=%4\nvideo_record_cursor=false\n"
				   "video_frame_rate=30\naudio_enabled=true\naudio_source=%5\naudio_source2=\n")
			.arg(s.x).arg(s.y).arg(s.width).arg(s.height).arg(s.audio_source).toUtf8()
		+ QString("[output]\nfile=%1\nseparate_files=%2\nadd_timestamp=false\ncontainer=%3\nvideo_codec=%4\nvideo_h264_preset=1\n"
				  "audio_codec=%5\naudio_kbit_rate=128\n")
			.arg(video_file, s.separate_files? "true" : "false", s.container, s.video_codec, s.audio_codec).toUtf8();
}

// The statistics file as key -> value; empty when it does not exist.
inline std::map<QString, QString> ReadStatistics(const QString& file) {
	std::map<QString, QString> values;
	for(const QString& line : ReadFile(file).split('\n', Qt::SkipEmptyParts)) {
		int tab = line.indexOf('\t');
		if(tab > 0)
			values[line.left(tab)] = line.mid(tab + 1);
	}
	return values;
}

class ProgramDriver {
	QTemporaryDir m_dir;

public:
	testsupport::ChildProcess program;
	// When set before Start: the program's standard output and error go to this descriptor (it must
	// stay open across exec) instead of /dev/null.
	int console_fd = -1;
	// Whether Start passes --start-recording.
	bool start_recording = true;
	// The program Start runs.
#ifdef VISTREL_BINARY
	std::string program_file = VISTREL_BINARY;
#else
	std::string program_file;
#endif

	QString Path(const QString& name) const { return m_dir.filePath(name); }
	// The program's XDG_RUNTIME_DIR: its control channel is there, not where another instance of the
	// user (a desktop's, another test's) has one.
	std::string RuntimeDir() const { return Path("runtime").toStdString(); }
	QString Log() const { return ReadFile(Path("vistrel.log")); }
	std::string LogText() const { return Log().toStdString(); }
	// The file the recording goes to first (later ones get "-2", "-3", ...).
	QString VideoFile(const RecordingSettings& s) const { return Path("videos/recording." + s.suffix); }
	QStringList VideoFiles() const { return QDir(Path("videos")).entryList(QDir::Files, QDir::Name); }

	// Writes the settings and starts the program with --start-recording (see start_recording) and
	// `extra` arguments.
	bool Start(const RecordingSettings& s, const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
		QDir().mkpath(Path("videos"));
		if(!QDir().mkpath(Path("runtime")) || !QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
			return false;
		QFile f(Path("settings.conf"));
		if(!f.open(QIODevice::WriteOnly))
			return false;
		f.write(SettingsFileText(s, VideoFile(s)));
		f.close();
		std::vector<std::string> argv = {program_file, "--settingsfile=" + Path("settings.conf").toStdString(),
										  "--statsfile=" + Path("stats").toStdString(), "--logfile=" + Path("vistrel.log").toStdString()};
		if(start_recording)
			argv.insert(argv.begin() + 1, "--start-recording");
		argv.insert(argv.end(), extra.begin(), extra.end());
		std::vector<std::string> environment;
		// `env` may replace these.
		for(const std::string& entry : {std::string("QT_QPA_PLATFORM=xcb"), "XDG_DATA_HOME=" + m_dir.path().toStdString(),
										"HOME=" + m_dir.path().toStdString(), std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"),
										"XDG_RUNTIME_DIR=" + RuntimeDir()}) {
			std::string name = entry.substr(0, entry.find('=') + 1);
			if(std::none_of(env.begin(), env.end(), [&name](const std::string& e) { return e.compare(0, name.size(), name) == 0; }))
				environment.push_back(entry);
		}
		environment.insert(environment.end(), env.begin(), env.end());
		if(console_fd != -1) {
			// The shell gives the program the console and replaces itself with it (same PID).
			std::string fd = std::to_string(console_fd);
			argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 1>&" + fd + " 2>&" + fd + " " + fd + ">&-"});
			return program.Start(argv, environment, console_fd);
		}
		return program.Start(argv, environment);
	}

	// Runs "vistrel --control ACTION" for the started program as a desktop's shortcut would: as the same
	// user, without a display. Returns its exit code, with what it wrote in `output`.
	int Control(const std::string& action, std::string* output) const {
		output->clear();
		return testsupport::RunCommand({program_file, "--control", action},
			{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HOME=" + m_dir.path().toStdString(), "XDG_RUNTIME_DIR=" + RuntimeDir()}, output);
	}

	std::map<QString, QString> Stats() const { return ReadStatistics(Path("stats")); }
	bool Recording() const { return Stats()["recording"] == "1"; }
	bool Paused() const { return Stats()["recording"] == "0"; }
	int64_t TotalTime() const { return Stats()["total_time"].toLongLong(); }
};

}
