// A client of the control socket that trusts nothing and checks nothing, as a program of another
// account would be: connects to SOCKET, sends LINE and a line break, and prints what comes back until
// the connection closes (at most 10 s). Exit code 0 once connected (an instance that closes the
// connection at once may leave the line unsent), 2 if it could not connect.
//
//   control_peer SOCKET LINE
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
	if(argc != 3)
		return 2;
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	if(std::strlen(argv[1]) >= sizeof(address.sun_path))
		return 2;
	std::strcpy(address.sun_path, argv[1]);
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if(fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		std::perror("connect");
		return 2;
	}
	std::string line = std::string(argv[2]) + "\n";
	ssize_t sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
	(void) sent;
	std::string received;
	pollfd p = {fd, POLLIN, 0};
	char buffer[256];
	ssize_t n;
	while(poll(&p, 1, 10000) == 1 && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
		received.append(buffer, size_t(n));
	std::fputs(received.c_str(), stdout);
	return 0;
}
