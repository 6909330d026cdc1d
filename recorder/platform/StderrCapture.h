#pragma once

#include <cstddef>

namespace Platform {

// Takes over the process's standard error (descriptor 2), so that what libraries write there can be
// read back line by line and put into the log.
//
// Children: a child process started while the capture runs gets the original standard error, not
// the capture, when it is started by fork (as Qt's detached launcher, which opens URLs and folders,
// D-Bus and PulseAudio do). A launcher that bypasses the fork handlers (posix_spawn, vfork, QProcess
// in attached mode) still passes the capture on; such a child cannot hold up the end of the capture
// (see Stop), but its messages land in our log while we run and it writes into a closed pipe after.
//
// Threads: Start, Stop and the destructor on one thread (the owner's); Read on one reading thread,
// which the owner starts after Start and joins after Stop, before the destructor runs.
// OriginalDescriptor may be called from any thread between Start and the destructor.
// At most one capture may run in a process at a time.
class StderrCapture {

private:
	// Set by Start before the reading thread exists; closed by the destructor after it has ended.
	int m_read_end = -1, m_original = -1, m_wake[2] = {-1, -1};

	// Owner thread only: between Start and Stop.
	bool m_running = false;

	// Reading thread only: set once the stop request was seen; then only the bytes that were waiting
	// at that moment are returned.
	bool m_draining = false;
	size_t m_drain_left = 0;

public:
	StderrCapture() = default;
	~StderrCapture();
	StderrCapture(const StderrCapture&) = delete;
	StderrCapture& operator=(const StderrCapture&) = delete;

	// Points descriptor 2 at the capture. Returns false, changing nothing, when that fails.
	bool Start();

	// The original standard error while the capture exists (for the console), else descriptor 2.
	int OriginalDescriptor() const;

	// Blocks until captured bytes arrive or Stop is called, then returns up to `size` of them.
	// Returns 0 at the end: after Stop, once every byte written to descriptor 2 before Stop has been
	// returned (nothing that arrives later is waited for or returned).
	size_t Read(char* buffer, size_t size);

	// Points descriptor 2 back at the original standard error and ends Read. Never blocks, also when
	// another process still holds the capture open.
	void Stop();

};

}
