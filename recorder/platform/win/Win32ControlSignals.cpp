#include "platform/ControlSignals.h"
#include "platform/win/Win32SocketPair.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>
#include <climits>

// Termination requests come from the console: Ctrl+C and Ctrl+Break (as SIGINT does on Linux), the
// console window closing (as SIGHUP), log-off and shut-down (as SIGTERM). Windows has nothing like
// SIGUSR1/SIGUSR2, so start/pause and save never arrive this way (the hotkey and the window remain).
//
// The descriptor handed out is the reading end of a connected loopback socket pair: a socket is what
// an event loop can watch on Windows (Qt's socket notifier accepts nothing else there).

namespace Platform {

namespace {

// The handler runs on a thread the system starts for each event; it only sends one byte and counts.
SOCKET g_read = INVALID_SOCKET;
SOCKET g_write = INVALID_SOCKET;
std::atomic<int> g_termination_requests{0};

BOOL WINAPI OnControlEvent(DWORD event) {
	bool ends_on_return = false;
	switch(event) {
		case CTRL_C_EVENT:
		case CTRL_BREAK_EVENT:
			break;
		case CTRL_CLOSE_EVENT:
		case CTRL_LOGOFF_EVENT:
		case CTRL_SHUTDOWN_EVENT:
			ends_on_return = true;
			break;
		default:
			return FALSE;
	}
	int previous = g_termination_requests.fetch_add(1);
	if(previous == 0) {
		char c = char(ControlRequest::TERMINATE);
		send(g_write, &c, 1, 0);
	} else if(previous == 1) {
		// Asked again while the first request is being handled: end after the grace time, without
		// exit handlers (a hung save may hold what they need), with the code Windows' own handling
		// of Ctrl+C gives.
		Sleep(TERMINATION_GRACE_SECONDS * 1000);
		TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
	}
	if(ends_on_return) {
		// For these events the system ends the process when the handler returns (or when its own time
		// limit runs out): hold on, so that the save gets all the time there is.
		Sleep(INFINITE);
	}
	return TRUE;
}

}

int InstallControlSignals() {
	if(g_read != INVALID_SOCKET)
		return int(g_read);
	WSADATA data;
	if(WSAStartup(MAKEWORD(2, 2), &data) != 0)
		return -1;
	SOCKET read_end, write_end;
	if(!MakeLoopbackSocketPair(&read_end, &write_end)) {
		WSACleanup();
		return -1;
	}
	g_write = write_end;
	// A process started in a process group of its own begins with Ctrl+C ignored; a recorder that is
	// asked to stop must hear it (as a Linux handler replaces an inherited "ignore").
	SetConsoleCtrlHandler(nullptr, FALSE);
	if(!SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
		closesocket(read_end);
		closesocket(write_end);
		g_write = INVALID_SOCKET;
		WSACleanup();
		return -1;
	}
	g_read = read_end;
	return int(g_read);
}

std::vector<ControlRequest> ReadControlRequests() {
	std::vector<ControlRequest> requests;
	if(g_read == INVALID_SOCKET)
		return requests;
	char buffer[64];
	int n;
	while((n = recv(g_read, buffer, sizeof(buffer), 0)) > 0) {
		for(int i = 0; i < n; ++i)
			requests.push_back(ControlRequest(buffer[i]));
	}
	return requests;
}

void KeepRunningOnBrokenPipe() {
	// Nothing to do: Windows has no signal for this. A write to a pipe whose reader has gone fails
	// with an error (ERROR_NO_DATA) and the process goes on.
}

}
