// The microsecond clock on the performance counter: exact conversion for any uptime, monotonic
// across threads, and running at the pace of the wall clock.
#include "platform/Clock.h"
#include "platform/win/Win32Clock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

int64_t WallMicroseconds() {
	FILETIME time;
	GetSystemTimePreciseAsFileTime(&time);
	return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10;
}

TEST(Win32Clock, ConversionIsExactForAnyUptime) {
	// 10 MHz (what Windows reports today), the ACPI timer, the HPET, an odd one, 1 GHz.
	const int64_t frequencies[] = {10000000, 3579545, 14318180, 2648437, 1000000000};
	const int64_t day = 24 * 3600;
	for(int64_t frequency : frequencies) {
		const int64_t counts_list[] = {0, 1, frequency - 1, frequency, frequency + 1, 10 * day * frequency + 12345,
				30 * day * frequency + frequency / 3, 365 * day * frequency + 7, INT64_MAX};
		for(int64_t counts : counts_list) {
			int64_t expected = int64_t(__int128(counts) * 1000000 / frequency);
			EXPECT_EQ(Platform::PerformanceCountsToMicroseconds(counts, frequency), expected)
					<< counts << " counts at " << frequency << " Hz";
		}
	}
}

TEST(Win32Clock, AdvancesWithWallTime) {
	// Each clock reading is bracketed by two wall clock readings, so a pause between two readings
	// (a busy machine) widens the allowed range instead of failing the test.
	int64_t wall_before_start = WallMicroseconds();
	int64_t clock_start = Platform::MonotonicMicroseconds();
	int64_t wall_after_start = WallMicroseconds();
	Sleep(300);
	int64_t wall_before_end = WallMicroseconds();
	int64_t clock_end = Platform::MonotonicMicroseconds();
	int64_t wall_after_end = WallMicroseconds();
	int64_t clock_elapsed = clock_end - clock_start;
	// Sleep may wake up to a timer tick early.
	EXPECT_GE(clock_elapsed, 280000);
	// A few milliseconds for the wall clock's resolution and for it being slewed.
	EXPECT_GE(clock_elapsed, wall_before_end - wall_after_start - 5000);
	EXPECT_LE(clock_elapsed, wall_after_end - wall_before_start + 5000);
}

// Each thread reads the clock after seeing the other's reading: no reading may be earlier than one
// that happened before it, on whichever thread.
TEST(Win32Clock, MonotonicAcrossThreads) {
	constexpr int ROUNDS = 2000;
	std::atomic<int64_t> last{Platform::MonotonicMicroseconds()};
	std::atomic<int> turn{0};
	std::atomic<int> backwards{0};
	auto player = [&](int me) {
		for(int round = 0; round < ROUNDS; ++round) {
			while(turn.load() != me)
				std::this_thread::yield();
			int64_t now = Platform::MonotonicMicroseconds();
			if(now < last.load())
				++backwards;
			last = now;
			turn = 1 - me;
		}
	};
	std::thread other(player, 1);
	player(0);
	other.join();
	EXPECT_EQ(backwards.load(), 0);

	int64_t previous = Platform::MonotonicMicroseconds();
	for(int i = 0; i < 100000; ++i) {
		int64_t now = Platform::MonotonicMicroseconds();
		ASSERT_GE(now, previous);
		previous = now;
	}
}

}
