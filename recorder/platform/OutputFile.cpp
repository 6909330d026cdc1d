/*
 * Thin POSIX wrappers around the descriptor of the recording's output file. CreateNewFile opens
 * the file exclusively, and the other functions write, seek, size, close and duplicate through
 * that descriptor. Failures come back as a negated errno, so callers test for a negative result.
 * IsFileAt and FileWasRemoved compare the stat data of the open file with the name to tell whether
 * the file is still where the recording put it.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

NewFileResult CreateNewFile(const std::string& path, int* fd, std::string* error) {
	// O_EXCL with O_CREAT also refuses a symbolic link at the name, even a dangling one.
	*fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if(*fd != -1)
		return NewFileResult::CREATED;
	if(errno == EEXIST)
		return NewFileResult::EXISTS;
	*error = std::strerror(errno);
	return NewFileResult::FAILED;
}

int WriteFileBytes(int fd, const void* data, size_t size) {
	const char* p = static_cast<const char*>(data);
	while(size != 0) {
		ssize_t n = write(fd, p, size);
		if(n == -1) {
			// An interrupted write is retried from the same place; a short write loops on with the
			// bytes that remain.
			if(errno == EINTR)
				continue;
			return -errno;
		}
		p += n;
		size -= size_t(n);
	}
	return 0;
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
	off_t position = lseek(fd, off_t(offset), whence);
	return (position == (off_t) -1)? -int64_t(errno) : int64_t(position);
}

int64_t FileSize(int fd) {
	struct stat info;
	return (fstat(fd, &info) != 0)? -int64_t(errno) : int64_t(info.st_size);
}

int CloseFile(int fd) {
	// An interrupted close is counted as success, and it is never retried.
	return (close(fd) != 0 && errno != EINTR)? -errno : 0;
}

int DuplicateFile(int fd) {
	return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool IsFileAt(int fd, const std::string& path) {
	struct stat open_file, named;
	// The device and inode pair identifies a file, and lstat does not follow a link put at the
	// name, so a replaced file compares unequal.
	return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev
		&& open_file.st_ino == named.st_ino;
}

bool FileWasRemoved(int fd) {
	struct stat info;
	return fstat(fd, &info) == 0 && info.st_nlink == 0;
}

}
