#pragma once

#include <cstdint>

namespace Platform {

// Microseconds of a monotonic clock that does not stop while the process runs.
// Comparable across threads; the epoch is arbitrary. Callable from any thread.
int64_t MonotonicMicroseconds();

}
