#pragma once

#include <cstddef>

// Raw file descriptors, as the logger needs them to take over the process's standard error.
// All functions may be called from any thread; none of them throws.
namespace Platform {

constexpr int STDERR_DESCRIPTOR = 2;

// Creates an anonymous pipe (binary). fds[0] is the read end, fds[1] the write end.
// Returns false on failure, leaving fds untouched.
bool CreatePipe(int fds[2]);

// Duplicates `fd`; returns the new descriptor or -1.
int DuplicateDescriptor(int fd);

// Makes `target` refer to what `source` refers to (closing what `target` referred to before).
bool ReplaceDescriptor(int source, int target);

// Reads up to `size` bytes. Returns the byte count, 0 at end of file, -1 on error.
// Interrupted reads are retried.
ptrdiff_t ReadDescriptor(int fd, void* buffer, size_t size);

// Writes all bytes, retrying short and interrupted writes; other errors are ignored.
void WriteDescriptor(int fd, const void* data, size_t size);

// Closes `fd` if it is not -1.
void CloseDescriptor(int fd);

}
