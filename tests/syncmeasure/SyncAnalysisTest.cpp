// The sync analysis on made-up data: pairing flashes with beeps whatever the recorder did to the
// offset, and finding a beep's first sample among other sound.
#include "SyncAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace {

// Irregular event times like the stimulus's: 0.7 .. 1.9 s apart.
std::vector<double> EventTimes(size_t count) {
	std::mt19937 random(7);
	std::uniform_real_distribution<double> interval(0.7, 1.9);
	std::vector<double> times;
	double t = 0.5;
	for(size_t i = 0; i < count; ++i, t += interval(random))
		times.push_back(t);
	return times;
}

struct PairingCase {
	const char* name;
	std::function<double(size_t, double)> offset; // of event i at time t
	size_t missing_beep;                           // index of an event without beep, or none
	double median, min, max, drift_per_minute;     // seconds; NAN: not checked
};

}

TEST(SyncAnalysis, PairsEveryFlashWithItsBeep) {
	constexpr size_t NONE = size_t(-1), COUNT = 30;
	const PairingCase cases[] = {
		{"steady", [](size_t, double) { return 0.042; }, NONE, 0.042, 0.042, 0.042, 0.0},
		// Farther off than the events are apart: found by the common offset, not the nearest beep.
		{"far off", [](size_t, double) { return -1.36; }, NONE, -1.36, -1.36, -1.36, 0.0},
		{"beep lost", [](size_t, double) { return -0.007; }, 11, -0.007, -0.007, -0.007, 0.0},
		// A frame's worth in the middle of the run: followed, not mistaken for other events.
		{"step", [](size_t i, double) { return i < COUNT / 2? 0.010 : 0.043; }, NONE, 0.0265, 0.010, 0.043, NAN},
		{"growing", [](size_t, double t) { return 0.005 + 0.004 * t; }, NONE, NAN, NAN, NAN, 0.24},
	};
	std::vector<double> flashes = EventTimes(COUNT);
	for(const PairingCase& c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<double> beeps;
		for(size_t i = 0; i < COUNT; ++i) {
			if(i != c.missing_beep)
				beeps.push_back(flashes[i] + c.offset(i, flashes[i]));
		}
		beeps.push_back(flashes.back() + 30.0); // a stray beep long after the last flash
		avsync::SyncFigures f = avsync::MeasureSync(flashes, beeps);
		EXPECT_EQ(f.flashes, COUNT);
		EXPECT_EQ(f.beeps, beeps.size());
		ASSERT_EQ(f.paired, COUNT - (c.missing_beep == NONE? 0 : 1));
		for(size_t k = 0; k < f.paired; ++k) {
			size_t i = size_t(std::find(flashes.begin(), flashes.end(), f.times[k]) - flashes.begin());
			ASSERT_LT(i, COUNT);
			EXPECT_NE(i, c.missing_beep);
			EXPECT_NEAR(f.offsets[k], c.offset(i, flashes[i]), 1e-9) << "event " << i;
		}
		if(!std::isnan(c.median)) {
			EXPECT_NEAR(f.median, c.median, 1e-9);
			EXPECT_NEAR(f.min, c.min, 1e-9);
			EXPECT_NEAR(f.max, c.max, 1e-9);
		}
		if(!std::isnan(c.drift_per_minute)) {
			EXPECT_NEAR(f.drift_per_minute, c.drift_per_minute, 1e-6);
		}
	}
}

TEST(SyncAnalysis, CountsFromAGivenTimeWithoutPairingAnew) {
	// Sound 1.36 s early: cut at a flash, the first flashes kept have their beeps before the cut.
	std::vector<double> flashes = EventTimes(20), beeps;
	for(double f : flashes)
		beeps.push_back(f - 1.36);
	avsync::SyncFigures f = avsync::MeasureSync(flashes, beeps, flashes[10]);
	EXPECT_EQ(f.flashes, 10u);
	EXPECT_EQ(f.beeps, 10u);
	ASSERT_EQ(f.paired, 10u);
	EXPECT_EQ(f.times.front(), flashes[10]);
	EXPECT_NEAR(f.min, -1.36, 1e-9);
	EXPECT_NEAR(f.max, -1.36, 1e-9);
}

TEST(SyncAnalysis, NoBeepsNoPairs) {
	avsync::SyncFigures f = avsync::MeasureSync(EventTimes(5), {});
	EXPECT_EQ(f.flashes, 5u);
	EXPECT_EQ(f.paired, 0u);
}

TEST(SyncAnalysis, FindsTheFirstSampleOfEachBeep) {
	// Beeps starting between samples, under the test server's 1 kHz sine and some noise, at both rates
	// that recorders use.
	for(double rate : {48000.0, 44100.0}) {
		SCOPED_TRACE(rate);
		const std::vector<double> starts = {0.4 * rate + 0.3, 1.3 * rate, 2.1 * rate + 0.7};
		std::vector<float> samples(size_t(3 * rate));
		std::mt19937 random(1);
		std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
		for(size_t n = 0; n < samples.size(); ++n) {
			double v = 0.3 * std::sin(2.0 * M_PI * 1000.0 * double(n) / rate) + noise(random);
			for(double s : starts) {
				double k = double(n) - s;
				if(k >= 0.0 && k < avsync::BEEP_SECONDS * rate)
					v += avsync::BEEP_AMPLITUDE * std::sin(2.0 * M_PI * avsync::BEEP_HZ * k / rate);
			}
			samples[n] = float(v);
		}
		std::vector<double> onsets = avsync::FindToneOnsets(samples.data(), samples.size(), rate, avsync::BEEP_HZ, avsync::BEEP_AMPLITUDE / 5.0);
		ASSERT_EQ(onsets.size(), starts.size());
		for(size_t i = 0; i < starts.size(); ++i)
			EXPECT_NEAR(onsets[i], starts[i], 3.0) << "beep " << i; // well under a tenth of a millisecond
	}
}
