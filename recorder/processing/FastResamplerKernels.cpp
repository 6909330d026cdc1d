/*
 * Provides the kernels FastResampler picks from: portable versions for one, two and any number of
 * channels, and SSE2 versions of the same three. The SSE2 versions are compiled only on x86
 * targets and elsewhere forward to the portable ones. Each call produces one output frame from two
 * neighbouring filter rows blended by frac, so the caller advances its filter position and calls
 * one kernel per output frame.
 */
#include "processing/FastResamplerKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Marks the x86 builds that compile the SSE2 bodies below. Their target attribute lets them use
// SSE2 even when the rest of the file is built without it.
#define VISTREL_RESAMPLER_SSE2 1
#endif

void FastResampler_FirFilter2_C1_Fallback(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	(void) channels;
	float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f, sum3 = 0.0f;
	// Four independent sums mean an addition need not wait for the one before it. The step of 4
	// relies on filter_length being a multiple of 4.
	for(unsigned int j = 0; j < filter_length; j += 4) {
		sum0 += (coef1[j + 0] + (coef2[j + 0] - coef1[j + 0]) * frac) * input[j + 0];
		sum1 += (coef1[j + 1] + (coef2[j + 1] - coef1[j + 1]) * frac) * input[j + 1];
		sum2 += (coef1[j + 2] + (coef2[j + 2] - coef1[j + 2]) * frac) * input[j + 2];
		sum3 += (coef1[j + 3] + (coef2[j + 3] - coef1[j + 3]) * frac) * input[j + 3];
	}
	output[0] = (sum0 + sum1) + (sum2 + sum3);
}

void FastResampler_FirFilter2_C2_Fallback(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	(void) channels;
	float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f, sum3 = 0.0f;
	for(unsigned int j = 0; j < filter_length; j += 4) {
		float c0 = coef1[j + 0] + (coef2[j + 0] - coef1[j + 0]) * frac;
		float c1 = coef1[j + 1] + (coef2[j + 1] - coef1[j + 1]) * frac;
		float c2 = coef1[j + 2] + (coef2[j + 2] - coef1[j + 2]) * frac;
		float c3 = coef1[j + 3] + (coef2[j + 3] - coef1[j + 3]) * frac;
		// in points at frame j: in[0] and in[1] are frame j, in[2] and in[3] frame j + 1, up to
		// in[6] and in[7] for frame j + 3. sum0 and sum1 collect left and right of taps j and j +
		// 2, and sum2 and sum3 those of taps j + 1 and j + 3.
		const float* in = input + j * 2;
		sum0 += c0 * in[0] + c2 * in[4];
		sum1 += c0 * in[1] + c2 * in[5];
		sum2 += c1 * in[2] + c3 * in[6];
		sum3 += c1 * in[3] + c3 * in[7];
	}
	output[0] = sum0 + sum2;
	output[1] = sum1 + sum3;
}

void FastResampler_FirFilter2_Cn_Fallback(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	for(unsigned int c = 0; c < channels; ++c) {
		float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f, sum3 = 0.0f;
		// in starts at channel c, so the sample of frame j for this channel is in[j * channels].
		const float* in = input + c;
		for(unsigned int j = 0; j < filter_length; j += 4) {
			sum0 += (coef1[j + 0] + (coef2[j + 0] - coef1[j + 0]) * frac) * in[(j + 0) * channels];
			sum1 += (coef1[j + 1] + (coef2[j + 1] - coef1[j + 1]) * frac) * in[(j + 1) * channels];
			sum2 += (coef1[j + 2] + (coef2[j + 2] - coef1[j + 2]) * frac) * in[(j + 2) * channels];
			sum3 += (coef1[j + 3] + (coef2[j + 3] - coef1[j + 3]) * frac) * in[(j + 3) * channels];
		}
		output[c] = (sum0 + sum1) + (sum2 + sum3);
	}
}

#ifdef VISTREL_RESAMPLER_SSE2

__attribute__((target("sse2")))
static inline __m128 InterpolateCoefficients(const float* coef1, const float* coef2, __m128 frac) {
	// Aligned loads work because row offsets in multiples of 4 floats keep the bank's 16-byte
	// alignment.
	__m128 a = _mm_load_ps(coef1);
	return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(coef2), a), frac));
}

__attribute__((target("sse2")))
static inline float HorizontalSum(__m128 v) {
	// Example (1, 2, 3, 4): adding the high half gives (4, 6, ...), then lane 0 plus lane 1 gives
	// 10.
	__m128 t = _mm_add_ps(v, _mm_movehl_ps(v, v));
	t = _mm_add_ss(t, _mm_shuffle_ps(t, t, 0x55));
	return _mm_cvtss_f32(t);
}

__attribute__((target("sse2")))
void FastResampler_FirFilter2_C1_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	(void) channels;
	__m128 f = _mm_set1_ps(frac);
	__m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
	// Pointer steps rather than indices keep the loop free of address arithmetic; two accumulators
	// so consecutive additions do not wait for each other.
	const float* end = coef1 + (filter_length & ~7u);
	// Example: 52 taps run six passes of 8 plus the 4-tap tail below, while 48 taps run six passes
	// and no tail.
	for(; coef1 != end; coef1 += 8, coef2 += 8, input += 8) {
		__m128 c0 = InterpolateCoefficients(coef1, coef2, f);
		__m128 c1 = InterpolateCoefficients(coef1 + 4, coef2 + 4, f);
		sum0 = _mm_add_ps(sum0, _mm_mul_ps(c0, _mm_loadu_ps(input)));
		sum1 = _mm_add_ps(sum1, _mm_mul_ps(c1, _mm_loadu_ps(input + 4)));
	}
	if(filter_length & 4) {
		__m128 c0 = InterpolateCoefficients(coef1, coef2, f);
		sum0 = _mm_add_ps(sum0, _mm_mul_ps(c0, _mm_loadu_ps(input)));
	}
	_mm_store_ss(output, _mm_set_ss(HorizontalSum(_mm_add_ps(sum0, sum1))));
}

__attribute__((target("sse2")))
void FastResampler_FirFilter2_C2_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	(void) channels;
	__m128 f = _mm_set1_ps(frac);
	// Each accumulator holds (left, right, left, right) of different taps.
	__m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps(), sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
	const float* end = coef1 + (filter_length & ~7u);
	for(; coef1 != end; coef1 += 8, coef2 += 8, input += 16) {
		__m128 c0 = InterpolateCoefficients(coef1, coef2, f);
		__m128 c1 = InterpolateCoefficients(coef1 + 4, coef2 + 4, f);
		// unpacklo turns taps j and j + 1 into (cj, cj, cj+1, cj+1), which lines up with left,
		// right, left, right of frames j and j + 1. Each pass covers 8 stereo frames, which is 16
		// floats.
		sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_unpacklo_ps(c0, c0), _mm_loadu_ps(input)));
		sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_unpackhi_ps(c0, c0), _mm_loadu_ps(input + 4)));
		sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_unpacklo_ps(c1, c1), _mm_loadu_ps(input + 8)));
		sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_unpackhi_ps(c1, c1), _mm_loadu_ps(input + 12)));
	}
	if(filter_length & 4) {
		__m128 c0 = InterpolateCoefficients(coef1, coef2, f);
		sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_unpacklo_ps(c0, c0), _mm_loadu_ps(input)));
		sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_unpackhi_ps(c0, c0), _mm_loadu_ps(input + 4)));
	}
	__m128 sum = _mm_add_ps(_mm_add_ps(sum0, sum2), _mm_add_ps(sum1, sum3));
	// Adding the high half folds lanes 2 and 3 onto 0 and 1. That leaves (left, right) in the low
	// lanes, which storel_pi writes to output[0] and output[1].
	sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
	_mm_storel_pi(reinterpret_cast<__m64*>(output), sum);
}

__attribute__((target("sse2")))
void FastResampler_FirFilter2_Cn_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	__m128 f = _mm_set1_ps(frac);
	unsigned int c = 0;

	// Four channels at a time: one coefficient times four neighbouring samples of a frame.
	for(; c + 4 <= channels; c += 4) {
		__m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
		for(unsigned int j = 0; j < filter_length; j += 4) {
			__m128 cv = InterpolateCoefficients(coef1 + j, coef2 + j, f);
			const float* in = input + j * channels + c;
			// Shuffles 0x00, 0x55, 0xaa and 0xff broadcast taps j to j + 3. Each load reads
			// channels c to c + 3 of one frame, which c + 4 <= channels keeps inside that frame.
			// Example: 6 channels run this loop for channels 0 to 3 and the loop below for 4 and
			// 5.
			sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_shuffle_ps(cv, cv, 0x00), _mm_loadu_ps(in)));
			sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_shuffle_ps(cv, cv, 0x55), _mm_loadu_ps(in + channels)));
			sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_shuffle_ps(cv, cv, 0xaa), _mm_loadu_ps(in + 2 * channels)));
			sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_shuffle_ps(cv, cv, 0xff), _mm_loadu_ps(in + 3 * channels)));
		}
		_mm_storeu_ps(output + c, _mm_add_ps(sum0, sum1));
	}

	// The remaining channels one at a time, four taps per step. Gathering the samples one by one
	// keeps every read inside the input (a vector load could run past its last frame).
	for(; c < channels; ++c) {
		__m128 sum = _mm_setzero_ps();
		for(unsigned int j = 0; j < filter_length; j += 4) {
			__m128 cv = InterpolateCoefficients(coef1 + j, coef2 + j, f);
			const float* in = input + j * channels + c;
			// Lane k holds the sample for tap j + k, matching lane k of cv.
			__m128 x = _mm_setr_ps(in[0], in[channels], in[2 * channels], in[3 * channels]);
			sum = _mm_add_ps(sum, _mm_mul_ps(cv, x));
		}
		output[c] = HorizontalSum(sum);
	}
}

#else

// Without SSE2 these are never chosen; they exist so that the names link everywhere.
void FastResampler_FirFilter2_C1_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	FastResampler_FirFilter2_C1_Fallback(channels, filter_length, coef1, coef2, frac, input, output);
}
void FastResampler_FirFilter2_C2_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	FastResampler_FirFilter2_C2_Fallback(channels, filter_length, coef1, coef2, frac, input, output);
}
void FastResampler_FirFilter2_Cn_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output) {
	FastResampler_FirFilter2_Cn_Fallback(channels, filter_length, coef1, coef2, frac, input, output);
}

#endif
