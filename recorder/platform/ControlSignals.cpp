#include "platform/ControlSignals.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

// The handlers may only write to a pipe and use atomics; the reading thread does the rest.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_termination_requests{0};
std::atomic<int> g_final_signal{0};

void OnAlarm(int) {
	int signal_number = g_final_signal.load();
	std::signal(signal_number, SIG_DFL);
	std::raise(signal_number);
}

void OnSignal(int signal_number) {
	char c;
	switch(signal_number) {
		case SIGUSR1: c = char(ControlRequest::TOGGLE); break;
		case SIGUSR2: c = char(ControlRequest::SAVE); break;
		default: {
			int previous = g_termination_requests.fetch_add(1);
			if(previous == 1) {
				// Asked again while the first request is being handled: end after the grace time.
				g_final_signal = signal_number;
				std::signal(SIGALRM, OnAlarm);
				alarm(TERMINATION_GRACE_SECONDS);
			}
			if(previous != 0)
				return;
			c = char(ControlRequest::TERMINATE);
			break;
		}
	}
	ssize_t r = write(g_pipe[1], &c, 1);
	(void) r;
}

}

int InstallControlSignals() {
	if(g_pipe[0] != -1)
		return g_pipe[0];
	if(pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		return -1;
	struct sigaction action = {};
	action.sa_handler = OnSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for(int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
		sigaction(signal_number, &action, nullptr);
	return g_pipe[0];
}

bool SessionIsEnding() {
	// The end of an X session comes as SIGHUP or SIGTERM, an ordinary termination request; nothing
	// else ends the event loop behind the program's back.
	return false;
}

void KeepRunningOnBrokenPipe() {
	// A handler that does nothing rather than SIG_IGN: an ignored signal would stay ignored in
	// every program started from here, a handler is reset on exec.
	struct sigaction action = {};
	action.sa_handler = [](int) {};
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	sigaction(SIGPIPE, &action, nullptr);
}

std::vector<ControlRequest> ReadControlRequests() {
	std::vector<ControlRequest> requests;
	char buffer[64];
	ssize_t n;
	while((n = read(g_pipe[0], buffer, sizeof(buffer))) > 0) {
		for(ssize_t i = 0; i < n; ++i)
			requests.push_back(ControlRequest(buffer[i]));
	}
	return requests;
}

}
