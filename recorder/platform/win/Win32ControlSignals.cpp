#include "platform/ControlSignals.h"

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

SOCKET NewSocket() {
	// Not inherited: programs the recorder starts must not hold its request channel.
	return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SetNonBlocking(SOCKET s) {
	u_long on = 1;
	if(ioctlsocket(s, FIONBIO, &on) != 0)
		return false;
	int no_delay = 1;
	return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof(no_delay)) == 0;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
	return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A connected pair on 127.0.0.1. The listener lives only until our own connection is accepted, and
// the accepted peer is checked to be that connection, not another local program that came first.
bool MakeSocketPair(SOCKET& read_end, SOCKET& write_end) {
	SOCKET listener = NewSocket();
	if(listener == INVALID_SOCKET)
		return false;
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = 0;
	int length = sizeof(address);
	SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
	bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
			listen(listener, 1) == 0 &&
			getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
			(client = NewSocket()) != INVALID_SOCKET &&
			connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
	if(ok) {
		sockaddr_in client_address = {}, peer_address = {};
		int client_length = sizeof(client_address), peer_length = sizeof(peer_address);
		ok = getsockname(client, reinterpret_cast<sockaddr*>(&client_address), &client_length) == 0 &&
				(server = accept(listener, reinterpret_cast<sockaddr*>(&peer_address), &peer_length)) != INVALID_SOCKET &&
				SameAddress(client_address, peer_address) &&
				SetHandleInformation(reinterpret_cast<HANDLE>(server), HANDLE_FLAG_INHERIT, 0) &&
				SetNonBlocking(server) && SetNonBlocking(client) &&
				server <= SOCKET(INT_MAX);
	}
	closesocket(listener);
	if(!ok) {
		if(client != INVALID_SOCKET)
			closesocket(client);
		if(server != INVALID_SOCKET)
			closesocket(server);
		return false;
	}
	read_end = server;
	write_end = client;
	return true;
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
	if(!MakeSocketPair(read_end, write_end)) {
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
