#pragma once

// A test sine and the signal-to-noise ratio of resampled audio against the exact sine. Shared by the
// resampler tests and the resampler benchmark, so both measure quality the same way.

#include <cmath>
#include <cstddef>
#include <vector>

namespace sinereference {

// `frames` interleaved frames of amplitude * sin(2 pi freq k / rate), the same on every channel.
inline std::vector<float> MakeSine(size_t frames, unsigned int channels, double rate, double freq, double amplitude) {
	std::vector<float> data(frames * channels);
	for(size_t k = 0; k < frames; ++k) {
		float v = (float) (amplitude * std::sin(2.0 * M_PI * freq * (double) k / rate));
		for(unsigned int c = 0; c < channels; ++c)
			data[k * channels + c] = v;
	}
	return data;
}

// SNR in dB of frames [first, last) of every channel of `data` (interleaved, sampled at `rate`)
// against amplitude * sin(2 pi freq (k / rate + offset_s)). Everything that differs from the exact
// sine counts as noise: gain error, timing error, aliasing, ripple and rounding.
inline double SineSnr(const float* data, unsigned int channels, size_t first, size_t last,
		double rate, double freq, double amplitude, double offset_s) {
	double signal = 0.0, noise = 0.0;
	for(size_t k = first; k < last; ++k) {
		double ref = amplitude * std::sin(2.0 * M_PI * freq * ((double) k / rate + offset_s));
		for(unsigned int c = 0; c < channels; ++c) {
			double d = (double) data[k * channels + c] - ref;
			signal += ref * ref;
			noise += d * d;
		}
	}
	if(noise == 0.0)
		return INFINITY;
	return 10.0 * std::log10(signal / noise);
}

// The time offset (in seconds, within one period) that best aligns channel 0 of `data` with the
// sine, from a least-squares fit of a sin + b cos. For resamplers whose delay is not known exactly.
inline double FitSineOffset(const float* data, unsigned int channels, size_t first, size_t last, double rate, double freq) {
	double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
	for(size_t k = first; k < last; ++k) {
		double w = 2.0 * M_PI * freq * (double) k / rate;
		double s = std::sin(w), c = std::cos(w), y = data[k * channels];
		ss += s * s;
		sc += s * c;
		cc += c * c;
		ys += y * s;
		yc += y * c;
	}
	double det = ss * cc - sc * sc;
	double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
	// a sin w + b cos w = r sin(w + phase)
	return std::atan2(b, a) / (2.0 * M_PI * freq);
}

}
