#pragma once

#include <cstdint>

// Microseconds of a monotonic clock, comparable across threads. Every frame and audio block is
// stamped with it; INT64_MIN means "no time".
int64_t hrt_time_micro();
