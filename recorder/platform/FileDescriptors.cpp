#include "platform/FileDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

bool CreatePipe(int fds[2]) {
	int p[2];
	if(pipe2(p, O_CLOEXEC) != 0)
		return false;
	fds[0] = p[0];
	fds[1] = p[1];
	return true;
}

int DuplicateDescriptor(int fd) {
	return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool ReplaceDescriptor(int source, int target) {
	while(dup2(source, target) == -1) {
		if(errno != EINTR)
			return false;
	}
	return true;
}

ptrdiff_t ReadDescriptor(int fd, void* buffer, size_t size) {
	for( ; ; ) {
		ssize_t n = read(fd, buffer, size);
		if(n == -1 && errno == EINTR)
			continue;
		return n;
	}
}

void WriteDescriptor(int fd, const void* data, size_t size) {
	const char* p = static_cast<const char*>(data);
	while(size != 0) {
		ssize_t n = write(fd, p, size);
		if(n == -1) {
			if(errno == EINTR)
				continue;
			return;
		}
		p += n;
		size -= size_t(n);
	}
}

void CloseDescriptor(int fd) {
	if(fd != -1)
		close(fd);
}

}
