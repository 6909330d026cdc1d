// Signals from outside reach the program as requests, in order; a repeated termination request is
// held back for the grace time and then ends the process by its own signal.
#include "platform/ControlSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A child process that catches the control signals and reports every request it reads, one byte
// each, through `report`.
pid_t StartChild(int report) {
	pid_t pid = fork();
	if(pid != 0)
		return pid;
	int descriptor = Platform::InstallControlSignals();
	char ready = 'R';
	if(descriptor < 0 || write(report, &ready, 1) != 1)
		_exit(2);
	for(;;) {
		pollfd p = {descriptor, POLLIN, 0};
		poll(&p, 1, -1);
		for(Platform::ControlRequest request : Platform::ReadControlRequests()) {
			char c = char('0' + int(request));
			if(write(report, &c, 1) != 1)
				_exit(3);
		}
	}
}

std::string ReadReports(int report, int timeout_ms) {
	std::string text;
	pollfd p = {report, POLLIN, 0};
	while(poll(&p, 1, timeout_ms) > 0) {
		char buffer[16];
		ssize_t n = read(report, buffer, sizeof(buffer));
		if(n <= 0)
			break;
		text.append(buffer, n);
	}
	return text;
}

}

TEST(ControlSignals, RequestsAndTheGraceTime) {
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	pid_t child = StartChild(pipe_fds[1]);
	ASSERT_GT(child, 0);
	close(pipe_fds[1]);
	pollfd ready = {pipe_fds[0], POLLIN, 0};
	char c = 0;
	ASSERT_TRUE(poll(&ready, 1, 5000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c == 'R');

	const std::string toggle = std::to_string(int(Platform::ControlRequest::TOGGLE));
	const std::string save = std::to_string(int(Platform::ControlRequest::SAVE));
	const std::string terminate = std::to_string(int(Platform::ControlRequest::TERMINATE));
	for(int signal_number : {SIGUSR1, SIGUSR2}) {
		kill(child, signal_number);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	EXPECT_EQ(ReadReports(pipe_fds[0], 500), toggle + save);

	// Only the first termination request is delivered; the later ones neither arrive nor end the
	// process at once.
	auto second = std::chrono::steady_clock::now();
	for(int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
		kill(child, signal_number);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		if(signal_number == SIGINT)
			second = std::chrono::steady_clock::now();
	}
	EXPECT_EQ(ReadReports(pipe_fds[0], 500), terminate);
	int status = 0;
	EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended at once";

	// Then, the grace time after the second request, the process ends by that request's signal.
	pid_t ended = 0;
	for(int i = 0; i < 200 && ended == 0; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		ended = waitpid(child, &status, WNOHANG);
	}
	if(ended == 0) {
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		FAIL() << "did not end after the grace time";
	}
	double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
	EXPECT_GE(waited, Platform::TERMINATION_GRACE_SECONDS - 1.0);
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGINT);
	close(pipe_fds[0]);
}
