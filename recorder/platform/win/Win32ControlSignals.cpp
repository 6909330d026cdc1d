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
// A program without a console hears of log-off and shut-down only through its top-level windows
// (WM_QUERYENDSESSION, WM_ENDSESSION): a hidden one of our own, on a thread of its own, turns those into
// a termination request too. Message-only windows get no such broadcasts.
//
// The descriptor handed out is the reading end of a connected loopback socket pair: a socket is what
// an event loop can watch on Windows (Qt's socket notifier accepts nothing else there).

namespace Platform {

namespace {

// The handler runs on a thread the system starts for each event; it only sends one byte and counts.
SOCKET g_read = INVALID_SOCKET;
SOCKET g_write = INVALID_SOCKET;
std::atomic<int> g_termination_requests{0};
std::atomic<bool> g_session_ending{false};

// Called on the thread that heard the request, which may block (see below).
void RequestTermination() {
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
}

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
			if(event != CTRL_CLOSE_EVENT)
				g_session_ending = true;
			break;
		default:
			return FALSE;
	}
	RequestTermination();
	if(ends_on_return) {
		// For these events the system ends the process when the handler returns (or when its own time
		// limit runs out): hold on, so that the save gets all the time there is.
		Sleep(INFINITE);
	}
	return TRUE;
}

const wchar_t SESSION_WINDOW_CLASS[] = L"VistrelSessionEnd";

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
	switch(message) {
		case WM_QUERYENDSESSION: {
			// The session may end: that is a termination request, and while it is carried out the
			// system tells the user why the program holds the shut-down up. The answer is "yes": the
			// recording is saved either way, and what was recorded so far is worth more than a
			// session kept going against the user's wish.
			if(!g_session_ending.exchange(true)) {
				ShutdownBlockReasonCreate(window, L"Saving the recording");
				RequestTermination();
			}
			return TRUE;
		}
		case WM_ENDSESSION: {
			if(wparam) {
				// The session ends as soon as this returns: wait here, the process ends once saved.
				Sleep(INFINITE);
			}
			// Another program refused: the session goes on, the termination already asked for too.
			ShutdownBlockReasonDestroy(window);
			return 0;
		}
		default:
			return DefWindowProcW(window, message, wparam, lparam);
	}
}

DWORD WINAPI SessionWindowThread(void* ready_event) {
	WNDCLASSW window_class = {};
	window_class.lpfnWndProc = SessionWindowProc;
	window_class.hInstance = GetModuleHandleW(nullptr);
	window_class.lpszClassName = SESSION_WINDOW_CLASS;
	HWND window = nullptr;
	if(RegisterClassW(&window_class) != 0) {
		// Top-level (broadcasts reach it), never shown, not in the task bar.
		window = CreateWindowExW(WS_EX_TOOLWINDOW, SESSION_WINDOW_CLASS, L"Vistrel", WS_POPUP, 0, 0, 0, 0,
								 nullptr, nullptr, window_class.hInstance, nullptr);
	}
	SetEvent(HANDLE(ready_event));
	if(window == nullptr)
		return 1;
	MSG message;
	while(GetMessageW(&message, nullptr, 0, 0) > 0) {
		TranslateMessage(&message);
		DispatchMessageW(&message);
	}
	return 0;
}

// The window lives as long as the process; a failure leaves the console events as the only source.
void StartSessionWindow() {
	HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	if(ready == nullptr)
		return;
	HANDLE thread = CreateThread(nullptr, 0, SessionWindowThread, ready, 0, nullptr);
	if(thread != nullptr) {
		WaitForSingleObject(ready, INFINITE);
		CloseHandle(thread);
	}
	CloseHandle(ready);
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
	StartSessionWindow();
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

bool SessionIsEnding() {
	return g_session_ending;
}

void KeepRunningOnBrokenPipe() {
	// Nothing to do: Windows has no signal for this. A write to a pipe whose reader has gone fails
	// with an error (ERROR_NO_DATA) and the process goes on.
}

}
