/*
 * Builds a connected pair of loopback TCP sockets from a temporary listener on a port the system
 * picks, which accepts one connection from a second socket. The accepted socket becomes the read
 * end and the connecting one the write end. Each step runs only if the one before it worked, and
 * on any failure every socket opened so far is closed.
 */
#include "platform/win/Win32SocketPair.h"

#include <windows.h>
#include <ws2tcpip.h>

#include <climits>

namespace Platform {

namespace {

SOCKET NewSocket() {
	// Not inherited: programs the recorder starts must not hold its channels.
	return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Besides non-blocking mode, TCP_NODELAY turns off Nagle's algorithm, so small writes are sent at
// once rather than held back to be merged.
bool SetNonBlocking(SOCKET s) {
	u_long on = 1;
	if(ioctlsocket(s, FIONBIO, &on) != 0)
		return false;
	int no_delay = 1;
	return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof(no_delay)) == 0;
}

// Compares only family, port and address, leaving out the zero padding of sockaddr_in.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
	return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}

bool MakeLoopbackSocketPair(SOCKET* read_end, SOCKET* write_end) {
	SOCKET listener = NewSocket();
	if(listener == INVALID_SOCKET)
		return false;
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
	// address, which connect then uses.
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
		// The accepted peer must carry the client's own local address and port; if it does not,
		// the whole pair is given up.
		ok = getsockname(client, reinterpret_cast<sockaddr*>(&client_address), &client_length) == 0 &&
				(server = accept(listener, reinterpret_cast<sockaddr*>(&peer_address), &peer_length)) != INVALID_SOCKET &&
				SameAddress(client_address, peer_address) &&
				SetHandleInformation(reinterpret_cast<HANDLE>(server), HANDLE_FLAG_INHERIT, 0) &&
				SetNonBlocking(server) && SetNonBlocking(client) &&
				server <= SOCKET(INT_MAX);
	}
	// Closed on success and failure alike, so nothing further can connect to the port.
	closesocket(listener);
	if(!ok) {
		if(client != INVALID_SOCKET)
			closesocket(client);
		if(server != INVALID_SOCKET)
			closesocket(server);
		return false;
	}
	*read_end = server;
	*write_end = client;
	return true;
}

}
