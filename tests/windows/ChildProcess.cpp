/*
 * Runs this test binary again as a child in a named mode. Modes register under a name during
 * static initialisation, and RunChildMode runs one by name. A child reports back by writing its
 * standard output, which the parent reads through a pipe. ChildProcess starts the child, gathers
 * its output without blocking, and terminates it if it is still running on destruction.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

// A function-local static, so registrations made by static objects in other files find the map
// already built.
std::map<std::string, ChildMode>& Modes() {
	static std::map<std::string, ChildMode> modes;
	return modes;
}

}

ChildModeRegistration::ChildModeRegistration(const char* name, ChildMode mode) {
	Modes()[name] = mode;
}

// Returns 2 for a name nobody registered.
int RunChildMode(const char* name) {
	auto it = Modes().find(name);
	return (it == Modes().end())? 2 : it->second();
}

// True only when the whole text went out in one write.
bool WriteToParent(const std::string& text) {
	DWORD written = 0;
	return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr) &&
			written == text.size();
}

// A child still running is terminated with exit code 1 and given at most 5 s before its handles
// are closed.
ChildProcess::~ChildProcess() {
	if(m_info.hProcess != nullptr) {
		if(IsRunning()) {
			TerminateProcess(m_info.hProcess, 1);
			WaitForSingleObject(m_info.hProcess, 5000);
		}
		CloseHandle(m_info.hProcess);
		CloseHandle(m_info.hThread);
	}
	if(m_output != nullptr)
		CloseHandle(m_output);
}

// Fails when the module path fills MAX_PATH, since it may be cut off. Mode names are widened byte
// by byte, so only ASCII names arrive intact.
bool ChildProcess::Start(const char* mode, DWORD creation_flags) {
	wchar_t path[MAX_PATH];
	DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
	if(length == 0 || length == MAX_PATH)
		return false;
	std::wstring command = L"\"" + std::wstring(path) + L"\" ";
	for(const char* p = CHILD_MODE_ARGUMENT; *p != '\0'; ++p)
		command += wchar_t(*p);
	command += L' ';
	for(const char* p = mode; *p != '\0'; ++p)
		command += wchar_t(*p);

	SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
	HANDLE write_end = nullptr;
	if(!CreatePipe(&m_output, &write_end, &inheritable, 0))
		return false;
	// Only the write end stays inheritable, so the child holds no read end.
	SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
	STARTUPINFOW startup = {};
	startup.cb = sizeof(startup);
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = nullptr;
	startup.hStdOutput = write_end;
	startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	std::vector<wchar_t> command_line(command.begin(), command.end());
	command_line.push_back(L'\0');
	BOOL started = CreateProcessW(path, command_line.data(), nullptr, nullptr, TRUE, creation_flags, nullptr,
			nullptr, &startup, &m_info);
	// The parent's copy of the write end is closed, so only the child keeps the pipe's writing
	// side open.
	CloseHandle(write_end);
	// Cleared so that IsRunning, WaitForExit and the destructor see no process.
	if(!started)
		m_info = {};
	return started;
}

// Reads only what PeekNamedPipe reports as available, so it never blocks. Returns false once
// peeking or reading fails, as when the pipe is gone.
bool ChildProcess::Drain() {
	for(;;) {
		DWORD available = 0;
		if(!PeekNamedPipe(m_output, nullptr, 0, nullptr, &available, nullptr))
			return false;
		if(available == 0)
			return true;
		char buffer[256];
		DWORD n = 0;
		if(!ReadFile(m_output, buffer, std::min<DWORD>(available, sizeof(buffer)), &n, nullptr))
			return false;
		m_output_text.append(buffer, n);
	}
}

// Polls every 10 ms until the time is up or the pipe fails, then returns and clears everything
// collected, including what ReadUntil left.
std::string ChildProcess::ReadFor(int timeout_ms) {
	ULONGLONG end = GetTickCount64() + timeout_ms;
	while(Drain() && GetTickCount64() < end)
		Sleep(10);
	return std::exchange(m_output_text, std::string());
}

// Consumes up to and including the first match and keeps what follows. After the pipe fails, the
// gathered text is still checked once more.
bool ChildProcess::ReadUntil(const std::string& text, int timeout_ms) {
	ULONGLONG end = GetTickCount64() + timeout_ms;
	for(;;) {
		bool open = Drain();
		size_t found = m_output_text.find(text);
		if(found != std::string::npos) {
			m_output_text.erase(0, found + text.size());
			return true;
		}
		if(!open || GetTickCount64() >= end)
			return false;
		Sleep(10);
	}
}

bool ChildProcess::IsRunning() {
	return m_info.hProcess != nullptr && WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT;
}

// False on timeout, with no process, or when the exit code can't be read; exit_code must point
// somewhere.
bool ChildProcess::WaitForExit(int timeout_ms, DWORD* exit_code) {
	if(m_info.hProcess == nullptr || WaitForSingleObject(m_info.hProcess, DWORD(timeout_ms)) != WAIT_OBJECT_0)
		return false;
	return GetExitCodeProcess(m_info.hProcess, exit_code) != 0;
}
