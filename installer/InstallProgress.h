#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// What an installation has done so far; shared between the installing thread and the window.
class InstallProgress {
private:
	// --- protected by m_mutex
	mutable std::mutex m_mutex;
	std::string m_log;
	std::function<void(std::string_view)> m_mirror;

	std::atomic<uint64_t> m_bytes_done{0}, m_bytes_total{0};

public:
	// Appends whole lines to the log (and to the mirror file, if there is one).
	void AppendLog(std::string_view text);
	std::string Log() const;

	void SetBytesTotal(uint64_t total) { m_bytes_total = total; }
	void AddBytesDone(uint64_t bytes) { m_bytes_done += bytes; }
	uint64_t BytesDone() const { return m_bytes_done; }
	uint64_t BytesTotal() const { return m_bytes_total; }

	// Every later AppendLog also passes its text to `mirror` at once (the worker writes its log file so).
	void SetMirror(std::function<void(std::string_view)> mirror);
};
