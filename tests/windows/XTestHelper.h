#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

// A connection to the XTest helper (tests/windows/XTestKeys.c, started by scripts/test-windows.sh), which
// types keys and clicks on the X display as a user would.
class XTestHelper {
private:
	SOCKET m_socket = INVALID_SOCKET;
	bool m_winsock = false;

public:
	XTestHelper() {
		const char* port = getenv("VISTREL_XTEST_KEYS_PORT");
		WSADATA data;
		if(port == nullptr || WSAStartup(MAKEWORD(2, 2), &data) != 0)
			return;
		m_winsock = true;
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(u_short(atoi(port)));
		m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		if(m_socket != INVALID_SOCKET && connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
			closesocket(m_socket);
			m_socket = INVALID_SOCKET;
		}
	}
	~XTestHelper() {
		if(m_socket != INVALID_SOCKET)
			closesocket(m_socket);
		if(m_winsock)
			WSACleanup();
	}
	bool Connected() const { return m_socket != INVALID_SOCKET; }

	// Sends one request ("keys Control_L r", "hold 800 r", "move 10 10", "click 10 10") and waits for its
	// answer ("ok" or "error ...").
	std::string Request(const std::string& request) {
		std::string line = request + "\n";
		if(send(m_socket, line.data(), int(line.size()), 0) != int(line.size()))
			return "error sending";
		std::string answer;
		char c;
		while(recv(m_socket, &c, 1, 0) == 1 && c != '\n')
			answer += c;
		return answer;
	}
};
