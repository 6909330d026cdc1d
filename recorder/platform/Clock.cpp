/*
 * Reads the monotonic clock and folds seconds and nanoseconds into microseconds.
 */
#include "platform/Clock.h"

#include <time.h>

namespace Platform {

int64_t MonotonicMicroseconds() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}
