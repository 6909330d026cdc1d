#pragma once

#include "main/Logger.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace testsupport {

// Collects the logger's lines (from any thread) while it exists.
class LogCapture {

private:
	QMetaObject::Connection m_connection;
	// --- protected by m_mutex
	mutable std::mutex m_mutex;
	std::vector<std::pair<Logger::enum_type, QString>> m_lines;

public:
	LogCapture();
	~LogCapture();

	std::vector<std::pair<Logger::enum_type, QString>> Lines() const;
	// The number of lines that contain `text`.
	int Count(const QString& text) const;
	bool Contains(const QString& text) const { return Count(text) != 0; }
	// All lines joined, for failure messages.
	QString Dump() const;
	void Clear();

};

}
