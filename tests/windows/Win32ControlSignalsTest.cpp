// Console control events reach the program as requests: the first termination request is delivered,
// the later ones are held back for the grace time and then end the process. Events are sent from
// outside, to a child in a process group of its own, as a console would send them.
#include "ChildProcess.h"
#include "platform/ControlSignals.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <chrono>

namespace {

// Catches the control events and reports every request it reads, one digit each; 'R' once ready.
// The descriptor is waited for with select(), as an event loop would watch it.
int ControlSignalsChild() {
	int descriptor = Platform::InstallControlSignals();
	if(descriptor < 0 || Platform::InstallControlSignals() != descriptor || !Platform::ReadControlRequests().empty())
		return 3;
	if(!WriteToParent("R"))
		return 4;
	for(;;) {
		fd_set readable;
		FD_ZERO(&readable);
		FD_SET(SOCKET(descriptor), &readable);
		if(select(0, &readable, nullptr, nullptr, nullptr) != 1)
			return 5;
		for(Platform::ControlRequest request : Platform::ReadControlRequests()) {
			if(!WriteToParent(std::string(1, char('0' + int(request)))))
				return 6;
		}
	}
}

ChildModeRegistration g_control_signals_child("control-signals", ControlSignalsChild);

// GenerateConsoleCtrlEvent reaches only processes on the caller's console. A test program whose
// output is redirected may have none that events can be sent on (Wine gives it a bare one): then it
// gets a console of its own; its redirected output stays where it was.
void EnsureConsole() {
	static bool done = [] {
		if(GetConsoleWindow() == nullptr) {
			FreeConsole();
			AllocConsole();
		}
		return true;
	}();
	(void) done;
}

struct ControlEventCase {
	DWORD event;
	const char* name;
};

void PrintTo(const ControlEventCase& c, std::ostream* os) {
	*os << c.name;
}

class ControlEventTest : public testing::TestWithParam<ControlEventCase> {};

TEST_P(ControlEventTest, FirstRequestArrivesFurtherOnesEndTheProcessAfterTheGraceTime) {
	const ControlEventCase& c = GetParam();
	EnsureConsole();
	// Should the system hand the event to the whole console, this process ignores Ctrl+C (it has no
	// handler for Ctrl+Break, which is sent only to the child's group).
	SetConsoleCtrlHandler(nullptr, TRUE);

	ChildProcess child;
	ASSERT_TRUE(child.Start("control-signals", CREATE_NEW_PROCESS_GROUP)) << "error " << GetLastError();
	ASSERT_TRUE(child.ReadUntil("R", 20000)) << "the child did not get ready";

	if(!GenerateConsoleCtrlEvent(c.event, child.Id())) {
		DWORD error = GetLastError();
		GTEST_SKIP() << "This system does not send " << c.name << " to a process group "
				<< "(GenerateConsoleCtrlEvent failed with error " << error << ")";
	}
	const std::string terminate = std::to_string(int(Platform::ControlRequest::TERMINATE));
	EXPECT_EQ(child.ReadFor(1000), terminate);

	// Only the first request is delivered; the later ones neither arrive nor end the process at once.
	auto second = std::chrono::steady_clock::now();
	for(int i = 0; i < 2; ++i) {
		ASSERT_TRUE(GenerateConsoleCtrlEvent(c.event, child.Id())) << "error " << GetLastError();
		Sleep(100);
	}
	EXPECT_EQ(child.ReadFor(500), "");
	EXPECT_TRUE(child.IsRunning()) << "ended at once";

	// Then, the grace time after the second request, the process ends as Ctrl+C ends a process.
	DWORD exit_code = 0;
	ASSERT_TRUE(child.WaitForExit((Platform::TERMINATION_GRACE_SECONDS + 20) * 1000, &exit_code))
			<< "did not end after the grace time";
	double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
	EXPECT_GE(waited, Platform::TERMINATION_GRACE_SECONDS - 1.0);
	EXPECT_EQ(exit_code, DWORD(STATUS_CONTROL_C_EXIT));
}

INSTANTIATE_TEST_SUITE_P(Events, ControlEventTest,
		testing::Values(ControlEventCase{CTRL_BREAK_EVENT, "Ctrl+Break"}, ControlEventCase{CTRL_C_EVENT, "Ctrl+C"}),
		[](const testing::TestParamInfo<ControlEventCase>& info) {
			return (info.param.event == CTRL_BREAK_EVENT)? std::string("CtrlBreak") : std::string("CtrlC");
		});

// The hidden top-level window that hears of the session's end in the child, as the system finds it.
HWND FindSessionWindow(DWORD process_id) {
	struct Search {
		DWORD process_id;
		HWND found;
	} search = {process_id, nullptr};
	EnumWindows([](HWND window, LPARAM parameter) -> BOOL {
		Search* s = reinterpret_cast<Search*>(parameter);
		DWORD owner = 0;
		GetWindowThreadProcessId(window, &owner);
		if(owner != s->process_id || IsWindowVisible(window))
			return TRUE;
		s->found = window;
		return FALSE;
	}, LPARAM(&search));
	return search.found;
}

// A program without a console hears of log-off and shut-down through its top-level windows: the
// question whether the session may end is a termination request (once), answered with yes, and the
// session's end itself is held up while the program saves.
TEST(ControlSignals, SessionEndIsATerminationRequestAndWaitsForTheProgram) {
	ChildProcess child;
	ASSERT_TRUE(child.Start("control-signals", DETACHED_PROCESS)) << "error " << GetLastError();
	ASSERT_TRUE(child.ReadUntil("R", 20000)) << "the child did not get ready";
	HWND window = FindSessionWindow(child.Id());
	ASSERT_NE(window, nullptr) << "no top-level window of the child";

	const std::string terminate = std::to_string(int(Platform::ControlRequest::TERMINATE));
	for(int i = 0; i < 2; ++i) {
		DWORD_PTR answer = 0;
		ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer), 0)
				<< "error " << GetLastError();
		EXPECT_EQ(answer, DWORD_PTR(TRUE));
		EXPECT_EQ(child.ReadFor(1000), (i == 0)? terminate : "") << "question " << i + 1;
	}

	DWORD_PTR answer = 0;
	SetLastError(0);
	EXPECT_EQ(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 1000, &answer), 0)
			<< "the session's end was not held up";
	EXPECT_TRUE(child.IsRunning());
}

// A write to a pipe whose reader has gone fails with an error; the process goes on.
TEST(ControlSignals, WriteToAPipeWithoutReaderFails) {
	Platform::KeepRunningOnBrokenPipe();
	int fds[2];
	ASSERT_EQ(_pipe(fds, 256, _O_BINARY), 0);
	_close(fds[0]);
	_doserrno = 0;
	EXPECT_EQ(_write(fds[1], "x", 1), -1);
	EXPECT_TRUE(_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE) << "error " << _doserrno;
	_close(fds[1]);
}

}
