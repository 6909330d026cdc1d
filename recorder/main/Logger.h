#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include "platform/StderrCapture.h"

#include <mutex>
#include <thread>

// The program's single sink for messages: console, optional log file, and the NewLine signal.
// Singleton: exists from early start-up to the end of qMain. The static logging functions may be
// called from any thread while the logger exists; without a logger they write to the console only.
class Logger : public QObject {
	Q_OBJECT

public:
	enum enum_type {
		TYPE_INFO = 0,
		TYPE_WARNING = 1,
		TYPE_ERROR = 2,
		TYPE_STDERR = 3,
	};

private:
	static Logger* s_instance;

	// --- m_mutex serialises every write of the logging functions and of the capture thread,
	// and guards m_log_file.
	std::mutex m_mutex;
	QFile m_log_file;

	// Started by RedirectStderr on the GUI thread before the capture thread starts; stopped by the
	// destructor, which then joins the thread.
	Platform::StderrCapture m_capture;
	std::thread m_capture_thread;

public:
	Logger();
	~Logger();

	// Opens `file` for appending. If that fails, the program runs without a log file and the reason
	// is logged as a warning (on the console). Returns whether the file is open.
	bool SetLogFile(const QString& file);

	// Takes over descriptor 2: whatever is written to it is cut into lines and logged. Children
	// started by fork get the original standard error. At the end (the destructor), only lines
	// written before are logged: nothing waits for a child that still holds the capture.
	// Throws std::runtime_error("Failed to create capture pipe") if the capture can't be set up.
	void RedirectStderr();

	static void LogInfo(const QString& text);
	static void LogWarning(const QString& text);
	static void LogError(const QString& text);

	// The first error this thread logged since the last call, without its "[Class::Method] " prefix
	// and "Error: " (empty when there was none), then forgotten: an action that failed says why with it.
	static QString TakeFirstThreadError();

	static Logger* GetInstance() { return s_instance; }

signals:
	// The plain text of every message. Emitted while the logger's lock is held: a receiver connected
	// directly must not log from its slot.
	void NewLine(Logger::enum_type type, QString text);

private:
	void LogLine(enum_type type, const QString& text);
	void WriteFileLine(const char* marker, const QString& text);
	void CaptureThread();
	void CaptureLine(const char* data, size_t size);

};

Q_DECLARE_METATYPE(Logger::enum_type)
