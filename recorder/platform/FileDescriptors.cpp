#include "platform/FileDescriptors.h"

#include "platform/OutputFile.h"

namespace Platform {

void WriteDescriptor(int fd, const void* data, size_t size) {
	// Errors (such as a console that went away) are of no use to the logger.
	(void) WriteFileBytes(fd, data, size);
}

}
