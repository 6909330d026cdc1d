#include "platform/TerminationRequest.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

// The signal handler may only write to a pipe; the GUI thread reads it.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_requests{0};

void OnSignal(int signal_number) {
	if(g_requests.fetch_add(1) >= 1) {
		// Asked again while the first request is still being handled: the user means it.
		std::signal(signal_number, SIG_DFL);
		std::raise(signal_number);
		return;
	}
	char c = char(signal_number);
	ssize_t r = write(g_pipe[1], &c, 1);
	(void) r;
}

}

void WatchTerminationRequests(QObject* owner, std::function<void()> on_request) {
	if(pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		return;
	QSocketNotifier* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
	QObject::connect(notifier, &QSocketNotifier::activated, owner, [on_request]() {
		char buffer[16];
		while(read(g_pipe[0], buffer, sizeof(buffer)) > 0) {}
		on_request();
	});
	struct sigaction action = {};
	action.sa_handler = OnSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for(int signal_number : {SIGINT, SIGTERM, SIGHUP})
		sigaction(signal_number, &action, nullptr);
}

}
