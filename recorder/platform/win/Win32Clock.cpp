#include "platform/Clock.h"
#include "platform/win/Win32Clock.h"

#include <windows.h>

namespace Platform {

int64_t PerformanceCountsToMicroseconds(int64_t counts, int64_t frequency) {
	int64_t seconds = counts / frequency;
	int64_t remainder = counts % frequency;
	return seconds * 1000000 + remainder * 1000000 / frequency;
}

int64_t MonotonicMicroseconds() {
	// The frequency is fixed at boot; read it once (a function-local static is thread-safe).
	static const int64_t frequency = []() {
		LARGE_INTEGER f;
		QueryPerformanceFrequency(&f);
		return int64_t(f.QuadPart);
	}();
	LARGE_INTEGER counts;
	QueryPerformanceCounter(&counts);
	return PerformanceCountsToMicroseconds(counts.QuadPart, frequency);
}

}
