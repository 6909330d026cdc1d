/*
 * Gives the pipeline its microsecond stamps from the platform's monotonic clock.
 */
#include "av/Clock.h"

#include "platform/Clock.h"

int64_t hrt_time_micro() {
	return Platform::MonotonicMicroseconds();
}
