/*
 * Collects the logger's lines into a vector under a mutex while the object exists. The constructor
 * connects to the logger's NewLine signal, the destructor disconnects it, and every reader copies
 * or scans the vector under the same lock.
 */
#include "support/LogCapture.h"

namespace testsupport {

LogCapture::LogCapture() {
	// Direct connection: lines arrive on the logging thread, in order, under the logger's lock.
	m_connection = QObject::connect(Logger::GetInstance(), &Logger::NewLine, [this](Logger::enum_type type, QString text) {
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lines.emplace_back(type, text);
	});
}

LogCapture::~LogCapture() {
	// After this, no further line reaches the lambda, which captures this.
	QObject::disconnect(m_connection);
}

std::vector<std::pair<Logger::enum_type, QString>> LogCapture::Lines() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_lines;
}

int LogCapture::Count(const QString& text) const {
	std::lock_guard<std::mutex> lock(m_mutex);
	int count = 0;
	for(const auto& line : m_lines)
		count += line.second.contains(text)? 1 : 0;
	return count;
}

QString LogCapture::Dump() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	QString all;
	for(const auto& line : m_lines)
		all += QString::number(line.first) + ": " + line.second + "\n";
	return all;
}

void LogCapture::Clear() {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_lines.clear();
}

}
