#pragma once

#include <cstddef>

// Raw file descriptors, as the logger needs them to write to the console.
// All functions may be called from any thread; none of them throws.
namespace Platform {

constexpr int STDERR_DESCRIPTOR = 2;

// Writes all bytes, retrying short and interrupted writes; other errors (such as a console that went
// away) are ignored.
void WriteDescriptor(int fd, const void* data, size_t size);

}
