#pragma once

#include <cstdint>

namespace Platform {

// Converts a reading of the performance counter to microseconds, given the counter's frequency in
// counts per second (positive). Exact to the microsecond (rounded down) for any reading: whole
// seconds and the remainder are converted apart, so counts × 1,000,000 never has to fit in 64 bits
// (at 10 MHz it would not after ten days of uptime).
int64_t PerformanceCountsToMicroseconds(int64_t counts, int64_t frequency);

}
