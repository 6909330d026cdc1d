#include "platform/StderrCapture.h"

#include <windows.h>

#include <algorithm>
#include <fcntl.h>
#include <io.h>

// Descriptor 2 points at an anonymous pipe of the C library. Such a pipe can't be waited on together with
// anything else (no poll, and its handle is not a waitable object), so the reading thread looks at it and
// at the stop pipe in turn, with a short sleep while both are empty. Neither pipe is inherited: a child
// gets the standard error handle it is given, never the capture.

namespace Platform {

namespace {

constexpr int STDERR_FD = 2;
constexpr unsigned int PIPE_SIZE = 65536;
constexpr DWORD IDLE_SLEEP_MS = 10;

HANDLE Handle(int fd) {
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Bytes waiting in a pipe; -1 when it is broken (every writer gone) or not a pipe.
long long Waiting(int fd) {
	DWORD available = 0;
	if(!PeekNamedPipe(Handle(fd), nullptr, 0, nullptr, &available, nullptr))
		return -1;
	return available;
}

void Close(int fd) {
	if(fd != -1)
		_close(fd);
}

}

StderrCapture::~StderrCapture() {
	Stop();
	Close(m_read_end);
	Close(m_wake[0]);
	Close(m_wake[1]);
	Close(m_original);
}

bool StderrCapture::Start() {
	if(m_running || m_read_end != -1)
		return false;
	int pipe_fds[2], wake_fds[2];
	if(_pipe(pipe_fds, PIPE_SIZE, _O_BINARY | _O_NOINHERIT) != 0)
		return false;
	if(_pipe(wake_fds, 16, _O_BINARY | _O_NOINHERIT) != 0) {
		Close(pipe_fds[0]);
		Close(pipe_fds[1]);
		return false;
	}
	// A program without a console has no standard error to give back (descriptor 2 is not open).
	int original = _dup(STDERR_FD);
	bool ok = (original != -1 && _dup2(pipe_fds[1], STDERR_FD) == 0);
	Close(pipe_fds[1]);
	if(!ok) {
		Close(pipe_fds[0]);
		Close(wake_fds[0]);
		Close(wake_fds[1]);
		Close(original);
		return false;
	}
	m_read_end = pipe_fds[0];
	m_wake[0] = wake_fds[0];
	m_wake[1] = wake_fds[1];
	m_original = original;
	m_running = true;
	m_draining = false;
	return true;
}

int StderrCapture::OriginalDescriptor() const {
	return (m_original != -1)? m_original : STDERR_FD;
}

size_t StderrCapture::Read(char* buffer, size_t size) {
	if(m_read_end == -1 || size == 0)
		return 0;
	for( ; ; ) {
		long long available = Waiting(m_read_end);
		if(m_draining) {
			// Only what was there when the stop was seen, and never a wait for more.
			size_t n = std::min({size, m_drain_left, size_t(std::max(available, 0LL))});
			if(n == 0) {
				m_drain_left = 0;
				return 0;
			}
			int got = _read(m_read_end, buffer, unsigned(n));
			if(got <= 0) {
				m_drain_left = 0;
				return 0;
			}
			m_drain_left -= size_t(got);
			return size_t(got);
		}
		if(available > 0) {
			int got = _read(m_read_end, buffer, unsigned(std::min<long long>(available, (long long) size)));
			return (got > 0)? size_t(got) : 0;
		}
		if(available < 0)
			return 0; // every writer is gone (descriptor 2 was closed): nothing more can come
		if(Waiting(m_wake[0]) != 0) {
			// Stopped: descriptor 2 is no longer the pipe, so what we wrote is all in it now.
			long long left = Waiting(m_read_end);
			m_drain_left = (left > 0)? size_t(left) : 0;
			m_draining = true;
			continue;
		}
		Sleep(IDLE_SLEEP_MS);
	}
}

void StderrCapture::Stop() {
	if(!m_running)
		return;
	m_running = false;
	_dup2(m_original, STDERR_FD);
	char c = 0;
	_write(m_wake[1], &c, 1);
}

}
