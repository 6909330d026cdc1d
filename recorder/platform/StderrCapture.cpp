#include "platform/StderrCapture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr int STDERR_FD = 2;

// The original standard error while a capture runs, else -1. Read in forked children.
std::atomic<int> g_child_stderr{-1};

// Runs in the child right after fork, where only async-signal-safe calls are allowed.
void GiveChildOriginalStderr() {
	int fd = g_child_stderr.load(std::memory_order_relaxed);
	if(fd != -1)
		dup2(fd, STDERR_FD);
}

bool ReplaceDescriptor(int source, int target) {
	while(dup2(source, target) == -1) {
		if(errno != EINTR)
			return false;
	}
	return true;
}

void Close(int fd) {
	if(fd != -1)
		close(fd);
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
	static std::once_flag fork_handler_once;
	std::call_once(fork_handler_once, []() {
		pthread_atfork(nullptr, nullptr, GiveChildOriginalStderr);
	});

	// Every descriptor of ours is closed on exec; only descriptor 2 itself cannot be.
	int pipe_fds[2], wake_fds[2];
	if(pipe2(pipe_fds, O_CLOEXEC) != 0)
		return false;
	if(pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
		Close(pipe_fds[0]);
		Close(pipe_fds[1]);
		return false;
	}
	int original = fcntl(STDERR_FD, F_DUPFD_CLOEXEC, 3);
	// The read end never blocks a read: waiting is done by poll, which also watches the wake pipe.
	int flags = fcntl(pipe_fds[0], F_GETFL);
	bool ok = (original != -1 && flags != -1 && fcntl(pipe_fds[0], F_SETFL, flags | O_NONBLOCK) == 0);
	if(ok) {
		// Children forked from here on get the original; set before descriptor 2 changes.
		g_child_stderr = original;
		ok = ReplaceDescriptor(pipe_fds[1], STDERR_FD);
		if(!ok)
			g_child_stderr = -1;
	}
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
	if(m_read_end == -1)
		return 0;
	for( ; ; ) {
		if(m_draining) {
			if(m_drain_left == 0)
				return 0;
			ssize_t n = read(m_read_end, buffer, std::min(size, m_drain_left));
			if(n == -1 && errno == EINTR)
				continue;
			if(n <= 0) {
				m_drain_left = 0;
				return 0;
			}
			m_drain_left -= size_t(n);
			return size_t(n);
		}

		pollfd fds[2] = {{m_read_end, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
		if(poll(fds, 2, -1) == -1) {
			if(errno == EINTR)
				continue;
			return 0;
		}
		if(fds[1].revents != 0) {
			// Stopped: descriptor 2 is no longer the pipe, so what we wrote is all in it now. Whatever
			// a child that still holds the pipe writes later is not ours to wait for.
			int available = 0;
			m_drain_left = (ioctl(m_read_end, FIONREAD, &available) == 0 && available > 0)? size_t(available) : 0;
			m_draining = true;
			continue;
		}
		if(fds[0].revents != 0) {
			ssize_t n = read(m_read_end, buffer, size);
			if(n > 0)
				return size_t(n);
			if(n == 0 || (errno != EAGAIN && errno != EINTR))
				return 0; // every writer is gone (descriptor 2 was closed): nothing more can come
		}
	}
}

void StderrCapture::Stop() {
	if(!m_running)
		return;
	m_running = false;
	ReplaceDescriptor(m_original, STDERR_FD);
	g_child_stderr = -1;
	char c = 0;
	while(write(m_wake[1], &c, 1) == -1 && errno == EINTR) {}
}

}
