#include "platform/ControlChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

const char SOCKET_NAME[] = "control";
// Serialises the check for a live socket and the bind of a new one between instances that start at once.
const char LOCK_NAME[] = "control.lock";

// Connections that have not sent their line yet; past this many, the oldest is given up on.
constexpr size_t MAX_WAITING_CONNECTIONS = 16;

std::string ErrnoText(const std::string& what) {
	return what + ": " + std::strerror(errno);
}

class Descriptor {
private:
	int m_fd;
public:
	explicit Descriptor(int fd = -1) : m_fd(fd) {}
	Descriptor(const Descriptor&) = delete;
	Descriptor& operator=(const Descriptor&) = delete;
	~Descriptor() { Reset(); }
	int Get() const { return m_fd; }
	void Reset(int fd = -1) {
		if(m_fd >= 0)
			close(m_fd);
		m_fd = fd;
	}
};

std::string ModeText(mode_t mode) {
	char text[8];
	std::snprintf(text, sizeof(text), "%04o", unsigned(mode & 07777));
	return text;
}

bool SocketAddress(const std::string& folder, sockaddr_un* address, std::string* error) {
	std::string path = folder + "/" + SOCKET_NAME;
	*address = {};
	address->sun_family = AF_UNIX;
	if(path.size() >= sizeof(address->sun_path)) {
		*error = "the socket path '" + path + "' is too long";
		return false;
	}
	std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
	return true;
}

// The folder exists as a real folder of ours that no one else may enter; one this call creates is made
// so. Anyone else's, a link, or one that others may read or write is refused: a socket there could be
// replaced or listened in on.
bool MakePrivateFolder(const std::string& folder, std::string* error) {
	bool created = mkdir(folder.c_str(), 0700) == 0;
	if(!created && errno != EEXIST) {
		*error = ErrnoText("can't create the folder '" + folder + "'");
		return false;
	}
	Descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	struct stat info;
	if(fd.Get() < 0 || fstat(fd.Get(), &info) != 0) {
		*error = ErrnoText("the folder '" + folder + "' can't be used (a link or not a folder?)");
		return false;
	}
	if(info.st_uid != geteuid()) {
		*error = "the folder '" + folder + "' belongs to another user (" + std::to_string(info.st_uid) + ")";
		return false;
	}
	// A folder made just now may have lost bits to the umask; it is exactly private once set.
	if(created && fchmod(fd.Get(), 0700) == 0)
		info.st_mode = (info.st_mode & ~07777) | 0700;
	if((info.st_mode & 0777) != 0700) {
		*error = "the folder '" + folder + "' is open to other users (mode " + ModeText(info.st_mode) + ", it must be 0700)";
		return false;
	}
	return true;
}

// The instance's end of a connection: the answer goes out and the connection is closed.
void SendAnswer(int fd, const std::string& line) {
	// Never blocks: the answer is the only thing ever written, and the socket's buffer is far larger.
	ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
	(void) n;
	close(fd);
}

class UnixControlChannel : public ControlChannel {

private:
	struct Waiting {
		int fd;
		std::string received;
	};

	// Immutable after Open.
	Descriptor m_listener, m_epoll;
	std::string m_path;
	dev_t m_device;
	ino_t m_inode;

	// Connections of this user whose request line is not complete yet, oldest first.
	std::deque<Waiting> m_waiting;

public:
	UnixControlChannel() : m_device(0), m_inode(0) {}

	~UnixControlChannel() override {
		for(Waiting& waiting : m_waiting)
			close(waiting.fd);
		// Another instance may have replaced a socket that was taken for stale; that one stays.
		struct stat info;
		if(!m_path.empty() && lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
			unlink(m_path.c_str());
	}

	bool Open(const std::string& folder, bool* another_instance, std::string* error) {
		sockaddr_un address;
		if(!MakePrivateFolder(folder, error) || !SocketAddress(folder, &address, error))
			return false;
		std::string lock_path = folder + "/" + LOCK_NAME;
		Descriptor lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
		if(lock.Get() < 0 || flock(lock.Get(), LOCK_EX) != 0) {
			*error = ErrnoText("can't lock '" + lock_path + "'");
			return false;
		}

		// A socket that accepts (or whose queue is full) belongs to a live instance; one that refuses is
		// left over from an instance that ended without removing it.
		Descriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
		if(probe.Get() < 0) {
			*error = ErrnoText("can't create a socket");
			return false;
		}
		if(connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 || errno == EAGAIN || errno == EINPROGRESS) {
			*another_instance = true;
			return false;
		}
		if(errno == ECONNREFUSED) {
			if(unlink(address.sun_path) != 0 && errno != ENOENT) {
				*error = ErrnoText(std::string("can't remove the stale socket '") + address.sun_path + "'");
				return false;
			}
		} else if(errno != ENOENT) {
			*error = ErrnoText(std::string("can't check the socket '") + address.sun_path + "'");
			return false;
		}
		probe.Reset();

		m_listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
		struct stat info;
		if(m_listener.Get() < 0 || bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
			*error = ErrnoText(std::string("can't create the socket '") + address.sun_path + "'");
			return false;
		}
		if(lstat(address.sun_path, &info) != 0) {
			*error = ErrnoText(std::string("can't find the socket '") + address.sun_path + "' just made");
			return false;
		}
		m_path = address.sun_path;
		m_device = info.st_dev;
		m_inode = info.st_ino;
		// The folder is private already; the socket is too, should the folder ever not be.
		if(chmod(m_path.c_str(), 0600) != 0 || listen(m_listener.Get(), 16) != 0) {
			*error = ErrnoText("can't listen on the socket '" + m_path + "'");
			return false;
		}

		// One descriptor for the caller to watch: the listener and every waiting connection.
		m_epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
		epoll_event event = {};
		event.events = EPOLLIN;
		event.data.fd = m_listener.Get();
		if(m_epoll.Get() < 0 || epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_listener.Get(), &event) != 0) {
			*error = ErrnoText("can't watch the socket");
			return false;
		}
		return true;
	}

	int GetEventDescriptor() override {
		return m_epoll.Get();
	}

	std::vector<std::unique_ptr<ControlCall>> ReadCalls(std::vector<std::string>* refused) override {
		AcceptConnections(refused);
		std::vector<std::unique_ptr<ControlCall>> calls;
		for(auto it = m_waiting.begin(); it != m_waiting.end(); ) {
			ControlAction action;
			std::string error;
			int result = ReadRequest(&*it, &action, &error);
			if(result == 0) {
				++it;
				continue;
			}
			int fd = it->fd;
			it = m_waiting.erase(it);
			epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
			if(result < 0)
				close(fd);
			else if(!error.empty())
				SendAnswer(fd, ControlAnswerLine(error));
			else
				calls.push_back(std::make_unique<ControlCall>(action, [fd](const std::string& line) { SendAnswer(fd, line); }));
		}
		return calls;
	}

private:
	void AcceptConnections(std::vector<std::string>* refused) {
		for( ; ; ) {
			int fd = accept4(m_listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
			if(fd < 0) {
				if(errno == EINTR || errno == ECONNABORTED)
					continue;
				return;
			}
			ucred peer = {};
			socklen_t size = sizeof(peer);
			if(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
				close(fd);
				refused->push_back("a process (PID " + std::to_string(peer.pid) + ") of user " + std::to_string(peer.uid));
				continue;
			}
			if(m_waiting.size() == MAX_WAITING_CONNECTIONS) {
				epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_waiting.front().fd, nullptr);
				SendAnswer(m_waiting.front().fd, ControlAnswerLine("too many requests at once"));
				m_waiting.pop_front();
			}
			epoll_event event = {};
			event.events = EPOLLIN;
			event.data.fd = fd;
			if(epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
				close(fd);
				continue;
			}
			m_waiting.push_back(Waiting{fd, std::string()});
		}
	}

	// Reads what has arrived. 0: the line is not complete yet; 1: decided (see ParseControlRequest);
	// -1: the connection failed.
	int ReadRequest(Waiting* waiting, ControlAction* action, std::string* error) {
		char buffer[CONTROL_REQUEST_MAX_BYTES];
		bool ended = false;
		for( ; ; ) {
			// Never more than the longest line: a client that sends more is answered, not read.
			ssize_t n = recv(waiting->fd, buffer, CONTROL_REQUEST_MAX_BYTES - waiting->received.size(), 0);
			if(n > 0) {
				waiting->received.append(buffer, size_t(n));
				if(ParseControlRequest(waiting->received, false, action, error))
					return 1;
				continue;
			}
			if(n == 0) {
				ended = true;
				break;
			}
			if(errno == EINTR)
				continue;
			if(errno == EAGAIN || errno == EWOULDBLOCK)
				break;
			return -1;
		}
		return ParseControlRequest(waiting->received, ended, action, error)? 1 : 0;
	}

};

}

std::string DefaultControlAddress(std::string* error) {
	// Only an absolute XDG_RUNTIME_DIR counts, as with the other XDG folders.
	const char* runtime = std::getenv("XDG_RUNTIME_DIR");
	if(runtime != nullptr && runtime[0] == '/')
		return std::string(runtime) + "/vistrel";
	(void) error;
	return "/tmp/vistrel-" + std::to_string(geteuid());
}

std::unique_ptr<ControlChannel> OpenControlChannel(const std::string& address, bool* another_instance, std::string* error) {
	*another_instance = false;
	std::unique_ptr<UnixControlChannel> channel(new UnixControlChannel());
	if(!channel->Open(address, another_instance, error))
		return nullptr;
	return channel;
}

ControlReply SendControlRequest(const std::string& address, ControlAction action, int timeout_ms) {
	using Clock = std::chrono::steady_clock;
	Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
	ControlReply reply;
	sockaddr_un socket_address;
	if(!SocketAddress(address, &socket_address, &reply.text))
		return reply;
	Descriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if(fd.Get() < 0) {
		reply.text = ErrnoText("can't create a socket");
		return reply;
	}
	// A blocking connect waits while the instance's queue is full; the timeout bounds that too.
	timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
	setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
	if(connect(fd.Get(), reinterpret_cast<sockaddr*>(&socket_address), sizeof(socket_address)) != 0) {
		if(errno == ENOENT || errno == ECONNREFUSED)
			reply.status = ControlReply::Status::NO_INSTANCE;
		else
			reply.text = ErrnoText(std::string("can't connect to '") + socket_address.sun_path + "'");
		return reply;
	}
	// Whoever listens learns what was asked and answers it: only our own instance may.
	ucred peer = {};
	socklen_t size = sizeof(peer);
	if(getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
		reply.text = std::string("the socket '") + socket_address.sun_path + "' belongs to another user (" + std::to_string(peer.uid) + ")";
		return reply;
	}
	std::string line = std::string(ControlActionName(action)) + "\n";
	if(send(fd.Get(), line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
		reply.text = ErrnoText("can't send the request");
		return reply;
	}
	std::string received;
	char buffer[256];
	while(received.size() < CONTROL_ANSWER_MAX_BYTES && (received.empty() || received.back() != '\n')) {
		int remaining_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
		pollfd p = {fd.Get(), POLLIN, 0};
		int ready = poll(&p, 1, std::max(remaining_ms, 0));
		if(ready < 0 && errno == EINTR)
			continue;
		if(ready < 0) {
			reply.text = ErrnoText("can't wait for the answer");
			return reply;
		}
		if(ready == 0) {
			reply.text = "no answer within " + std::to_string(timeout_ms / 1000) + " seconds";
			return reply;
		}
		ssize_t n = recv(fd.Get(), buffer, std::min(sizeof(buffer), CONTROL_ANSWER_MAX_BYTES - received.size()), 0);
		if(n < 0 && errno == EINTR)
			continue;
		if(n <= 0)
			break;
		received.append(buffer, size_t(n));
	}
	return ParseControlAnswer(received);
}

}
