/*
 * Guards the log and mirror with one mutex; the mirror is called under that lock, so mirrored text
 * keeps the log's order.
 */
#include "InstallProgress.h"

void InstallProgress::AppendLog(std::string_view text) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_log += text;
	if(m_mirror)
		m_mirror(text);
}

std::string InstallProgress::Log() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_log;
}

void InstallProgress::SetMirror(std::function<void(std::string_view)> mirror) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_mirror = std::move(mirror);
}
