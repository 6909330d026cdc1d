#include "platform/FileDescriptors.h"

#include <cerrno>
#include <unistd.h>

namespace Platform {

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

}
