#pragma once

#include <windows.h>

#include <string>

// This test program run again as a child process, in a mode that a test registers, with its standard
// output in a pipe that the test reads.

constexpr const char* CHILD_MODE_ARGUMENT = "--child";

using ChildMode = int (*)();

// Registers a mode at start-up: `static ChildModeRegistration r("name", Function);`.
struct ChildModeRegistration {
	ChildModeRegistration(const char* name, ChildMode mode);
};

// Runs the named mode and returns its exit code; 2 for an unknown mode.
int RunChildMode(const char* name);

// Writes to the child's standard output (the test's pipe) at once; false when the test has gone.
bool WriteToParent(const std::string& text);

class ChildProcess {
public:
	ChildProcess() = default;
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;
	// Ends a child that still runs.
	~ChildProcess();

	// Starts this program in the given mode with the given process creation flags.
	bool Start(const char* mode, DWORD creation_flags);

	DWORD Id() const { return m_info.dwProcessId; }

	// What the child writes within `timeout_ms`, or until it ends.
	std::string ReadFor(int timeout_ms);

	// Reads until `text` has arrived (true) or `timeout_ms` has passed or the child has ended (false).
	bool ReadUntil(const std::string& text, int timeout_ms);

	// True while the child runs.
	bool IsRunning();

	// Waits up to `timeout_ms` for the child to end; false if it still runs.
	bool WaitForExit(int timeout_ms, DWORD* exit_code);

private:
	// Moves what has arrived into m_output; false once the pipe is closed and empty.
	bool Drain();

	PROCESS_INFORMATION m_info = {};
	HANDLE m_output = nullptr;
	std::string m_output_text;
};
