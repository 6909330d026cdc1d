#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A helper process started by a test. It dies with the test process (even on a crash) and is
// stopped by PID when this object goes away.
class ChildProcess {

private:
	pid_t m_pid = -1;

public:
	ChildProcess() = default;
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;
	~ChildProcess() { Stop(); }

	// Starts `argv[0]` (searched in PATH) with extra environment entries "NAME=value".
	// `keep_fd`, if not -1, stays open in the child. Returns false if it could not be started.
	bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, int keep_fd = -1);

	// SIGTERM, then SIGKILL after 2 s if needed; waits for the process.
	void Stop();
	// SIGKILL at once, as a crash would end it; waits for the process.
	void Kill();

	bool IsRunning();

	// Waits up to `timeout_ms` for the process to end on its own. Returns its exit code, or -1 if it
	// is still running (it is left running) or ended by a signal.
	int WaitForExit(int timeout_ms);
	pid_t GetPid() const { return m_pid; }

};

// Whether an executable of this name is in PATH.
bool HaveProgram(const std::string& name);

// Runs a command to its end with extra environment entries; returns its exit code and output.
int RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* output);

}
