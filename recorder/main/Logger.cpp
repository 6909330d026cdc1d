/*
 * Routes every message through the singleton, or to the console when no logger exists. LogLine
 * holds m_mutex while it writes the console line, appends a timestamped line with a level marker
 * to the log file, and emits NewLine. After RedirectStderr, a separate thread reads everything
 * written to standard error, splits it into lines and passes each line through CaptureLine under
 * the same lock. LogError also records the first error of each thread for TakeFirstThreadError.
 */
#include "main/Logger.h"

#include "platform/FileDescriptors.h"

#include <QDateTime>

#include <cstring>
#include <stdexcept>
#include <vector>

Logger* Logger::s_instance = nullptr;

namespace {

// Each read asks for this many bytes, and the buffer is prepared so that it always has room for
// one full read.
constexpr size_t CAPTURE_READ_SIZE = 4096;

QString LogFormatTime() {
	return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz");
}

// Writes a message to the console when no logger exists (before start-up or after shutdown).
void WriteConsole(int fd, Logger::enum_type type, const QString& text) {
	QByteArray line;
	switch(type) {
		// ANSI escapes: bold yellow for warnings, bold red for errors, each followed by a reset.
		case Logger::TYPE_WARNING: line = "\033[1;33m" + text.toLocal8Bit() + "\033[0m\n"; break;
		case Logger::TYPE_ERROR: line = "\033[1;31m" + text.toLocal8Bit() + "\033[0m\n"; break;
		default: line = text.toLocal8Bit() + "\n"; break;
	}
	Platform::WriteDescriptor(fd, line.constData(), size_t(line.size()));
}

}

Logger::Logger() {
	// Registered so NewLine can be delivered through queued connections to other threads.
	qRegisterMetaType<Logger::enum_type>();
	s_instance = this;
}

Logger::~Logger() {
	// Cleared first, so log calls made after this point go straight to the console.
	s_instance = nullptr;
	// Stopped before the join, because the capture thread leaves its loop only when Read returns
	// 0.
	m_capture.Stop();
	if(m_capture_thread.joinable())
		m_capture_thread.join();
	m_log_file.close();
}

bool Logger::SetLogFile(const QString& file) {
	QString error;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_log_file.close();
		m_log_file.setFileName(file);
		if(m_log_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
			return true;
		error = m_log_file.errorString();
	}
	LogWarning("[Logger::SetLogFile] " + tr("Warning: Can't open log file '%1' (%2), messages go to the console only!").arg(file, error));
	return false;
}

void Logger::RedirectStderr() {
	if(!m_capture.Start())
		throw std::runtime_error("Failed to create capture pipe");
	// The thread is started only after Start succeeded, so it always reads from an active capture.
	m_capture_thread = std::thread(&Logger::CaptureThread, this);
}

void Logger::LogInfo(const QString& text) {
	if(s_instance != nullptr)
		s_instance->LogLine(TYPE_INFO, text);
	else
		WriteConsole(Platform::STDERR_DESCRIPTOR, TYPE_INFO, text);
}

void Logger::LogWarning(const QString& text) {
	if(s_instance != nullptr)
		s_instance->LogLine(TYPE_WARNING, text);
	else
		WriteConsole(Platform::STDERR_DESCRIPTOR, TYPE_WARNING, text);
}

namespace {

// The first error line of this thread that nobody has taken yet (TakeFirstThreadError).
thread_local QString t_first_error;

}

QString Logger::TakeFirstThreadError() {
	QString text = t_first_error;
	t_first_error.clear();
	// Drops a leading "[Class::Method] " prefix. For example, "[Logger::SetLogFile] Warning: Can't
	// open…" becomes "Warning: Can't open…".
	int end = text.startsWith('[')? text.indexOf("] ") : -1;
	if(end != -1)
		text = text.mid(end + 2);
	// The level word ("Error: ", or its translation) is one word before the first ": ".
	int level = text.indexOf(": ");
	// The part before the first ": " is removed only if it is a single word. "Error: x" gives "x",
	// while "Can't open file: x" stays whole.
	if(level > 0 && !text.left(level).contains(' '))
		text = text.mid(level + 2);
	return text;
}

void Logger::LogError(const QString& text) {
	// Only the first error is kept until TakeFirstThreadError clears it.
	if(t_first_error.isEmpty())
		t_first_error = text;
	if(s_instance != nullptr)
		s_instance->LogLine(TYPE_ERROR, text);
	else
		WriteConsole(Platform::STDERR_DESCRIPTOR, TYPE_ERROR, text);
}

void Logger::WriteFileLine(const char* marker, const QString& text) {
	if(!m_log_file.isOpen())
		return;
	m_log_file.write((LogFormatTime() + marker + text + "\n").toUtf8());
}

void Logger::LogLine(enum_type type, const QString& text) {
	// Indexed by type. Only TYPE_INFO, TYPE_WARNING and TYPE_ERROR reach LogLine; captured lines
	// use their own marker in CaptureLine.
	static const char* const MARKERS[] = {" (I) ", " (W) ", " (E) "};
	std::lock_guard<std::mutex> lock(m_mutex);
	// Writes to the capture's original descriptor rather than to descriptor 2, which the capture
	// reads. A line written to descriptor 2 would be read back and logged a second time.
	WriteConsole(m_capture.OriginalDescriptor(), type, text);
	WriteFileLine(MARKERS[type], text);
	emit NewLine(type, text);
}

void Logger::CaptureLine(const char* data, size_t size) {
	std::lock_guard<std::mutex> lock(m_mutex);
	QByteArray console;
	// The dim prefix (4 bytes) plus the reset and newline (5 bytes) fit in the 10 extra bytes.
	console.reserve(qsizetype(size + 10));
	console.append("\033[2m").append(data, qsizetype(size)).append("\033[0m\n");
	Platform::WriteDescriptor(m_capture.OriginalDescriptor(), console.constData(), size_t(console.size()));
	QString line = QString::fromLocal8Bit(data, qsizetype(size));
	WriteFileLine(" (S) ", line);
	emit NewLine(TYPE_STDERR, line);
}

void Logger::CaptureThread() {
	std::vector<char> buffer(1024);
	// [begin, end) holds the unfinished data; scan is the first byte not yet checked for a
	// newline.
	size_t begin = 0, end = 0, scan = 0;
	for( ; ; ) {

		// Make room for one full read, growing when the unfinished line is long.
		if(buffer.size() - end < CAPTURE_READ_SIZE) {
			size_t pending = end - begin;
			// On the first pass, the 1024-byte buffer is too small for a read, so it grows to 2 ×
			// (0 + 4096) = 8192 bytes.
			if(buffer.size() < 2 * (pending + CAPTURE_READ_SIZE)) {
				std::vector<char> larger(2 * (pending + CAPTURE_READ_SIZE));
				std::memcpy(larger.data(), buffer.data() + begin, pending);
				buffer.swap(larger);
			} else {
				std::memmove(buffer.data(), buffer.data() + begin, pending);
			}
			// scan moves down together with the data, so no byte is checked twice.
			scan -= begin;
			begin = 0;
			end = pending;
		}

		size_t n = m_capture.Read(buffer.data() + end, CAPTURE_READ_SIZE);
		// A return of 0 ends the capture. Any unfinished line still in the buffer at that point is
		// not logged.
		if(n == 0)
			break;
		end += n;

		for( ; scan < end; ++scan) {
			if(buffer[scan] == '\n') {
				CaptureLine(buffer.data() + begin, scan - begin);
				begin = scan + 1;
			}
		}
		// Once everything has been consumed, the buffer restarts at 0, so no data has to be moved
		// before the next read.
		if(begin == end) {
			begin = end = scan = 0;
		}
	}
}
