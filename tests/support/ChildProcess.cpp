/*
 * Starts helper processes for tests and runs commands to their end. Spawn builds the environment
 * and argument arrays before fork; in the child it ties the child's life to the parent, redirects
 * the standard streams, closes other descriptors and executes. ChildProcess keeps only the pid:
 * Start sets it, and IsRunning, WaitForExit, Stop and Kill set it back to -1 once they have reaped
 * the process. RunCommand reads the child's output through a pipe until end of file, then reaps
 * the child.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd, int stdout_fd) {
	// Everything the child needs is built before fork: the parent may have other threads.
	std::vector<std::string> environment;
	for(char** e = environ; *e != nullptr; ++e) {
		std::string entry(*e);
		bool replaced = false;
		for(const std::string& extra : env)
			replaced |= (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1));
		if(!replaced)
			environment.push_back(entry);
	}
	environment.insert(environment.end(), env.begin(), env.end());
	std::vector<char*> envp, args;
	for(const std::string& e : environment)
		envp.push_back(const_cast<char*>(e.c_str()));
	envp.push_back(nullptr);
	for(const std::string& a : argv)
		args.push_back(const_cast<char*>(a.c_str()));
	args.push_back(nullptr);

	// The pid is read before fork, so the child can later tell whether it still has the same
	// parent.
	pid_t parent = getpid();
	pid_t pid = fork();
	if(pid != 0)
		return pid;

	// Child: die with the test process, keep only what was asked for.
	prctl(PR_SET_PDEATHSIG, SIGTERM);
	// If the parent ended before the death signal was set, the child has already been reparented,
	// and it exits here instead of outliving the test.
	if(getppid() != parent)
		_exit(127);
	int devnull = open("/dev/null", O_RDWR);
	dup2(devnull, 0);
	// When stdout_fd is given, both stdout and stderr go to it, so RunCommand's output holds both
	// streams.
	dup2((stdout_fd != -1)? stdout_fd : devnull, 1);
	dup2((stdout_fd != -1)? stdout_fd : devnull, 2);
	// This also closes the parent's read end of RunCommand's pipe in the child.
	for(int fd = 3; fd < 1024; ++fd) {
		if(fd != keep_fd && fd != stdout_fd)
			close(fd);
	}
	execvpe(args[0], args.data(), envp.data());
	_exit(127);
}

}

// Any earlier process is stopped first, so one object holds at most one child.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd) {
	Stop();
	m_pid = Spawn(argv, env, keep_fd, -1);
	return m_pid > 0;
}

bool ChildProcess::IsRunning() {
	if(m_pid <= 0)
		return false;
	int status;
	if(waitpid(m_pid, &status, WNOHANG) == m_pid) {
		m_pid = -1;
		return false;
	}
	return true;
}

int ChildProcess::WaitForExit(int timeout_ms) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while(m_pid > 0) {
		int status;
		if(waitpid(m_pid, &status, WNOHANG) == m_pid) {
			m_pid = -1;
			// A process ended by a signal also yields -1, the same as a timeout.
			return WIFEXITED(status)? WEXITSTATUS(status) : -1;
		}
		if(std::chrono::steady_clock::now() > deadline)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return -1;
}

void ChildProcess::Stop() {
	if(m_pid <= 0)
		return;
	kill(m_pid, SIGTERM);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	int status;
	while(waitpid(m_pid, &status, WNOHANG) == 0) {
		if(std::chrono::steady_clock::now() > deadline) {
			kill(m_pid, SIGKILL);
			waitpid(m_pid, &status, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	m_pid = -1;
}

void ChildProcess::Kill() {
	if(m_pid <= 0)
		return;
	kill(m_pid, SIGKILL);
	int status;
	waitpid(m_pid, &status, 0);
	m_pid = -1;
}

bool HaveProgram(const std::string& name) {
	const char* path = getenv("PATH");
	if(path == nullptr)
		return false;
	std::string p(path);
	size_t start = 0;
	// The test is `<=` so that an empty last segment is still tried: with PATH "/bin:" the
	// candidates are "/bin/name", then "/name".
	while(start <= p.size()) {
		size_t end = p.find(':', start);
		if(end == std::string::npos)
			end = p.size();
		std::string candidate = p.substr(start, end - start) + "/" + name;
		if(access(candidate.c_str(), X_OK) == 0)
			return true;
		start = end + 1;
	}
	return false;
}

int RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* output) {
	int fds[2];
	if(pipe(fds) != 0)
		return -1;
	pid_t pid = Spawn(argv, env, -1, fds[1]);
	// Closing the parent's write end lets read see end of file once the child's copies are closed.
	close(fds[1]);
	char buffer[4096];
	for( ; ; ) {
		ssize_t n = read(fds[0], buffer, sizeof(buffer));
		if(n == -1 && errno == EINTR)
			continue;
		if(n <= 0)
			break;
		if(output != nullptr)
			output->append(buffer, size_t(n));
	}
	close(fds[0]);
	int status = 0;
	// If fork failed, the pipe had no writer left, so the read loop ended at once and -1 is
	// returned here.
	if(pid <= 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status)? WEXITSTATUS(status) : -1;
}

}
