#pragma once

// The inner loops of FastResampler: one output frame of a two-row polyphase FIR filter.
//
// Every kernel computes, for each channel c,
//     output[c] = sum over j < filter_length of (coef1[j] + (coef2[j] - coef1[j]) * frac) * input[j * channels + c]
// in float. coef1 and coef2 are two neighbouring rows of the filter bank and frac (0 <= frac < 1) is
// the position between them, so the filter phase varies continuously without a bigger bank.
//
// Requirements shared by all six:
// - filter_length is a non-zero multiple of 4;
// - coef1 and coef2 are 16-byte aligned (the filter bank keeps its rows aligned);
// - input holds filter_length frames of `channels` interleaved floats and needs no alignment;
//   nothing past the last of those floats is read;
// - output receives `channels` floats and needs no alignment.
// The SSE2 kernels add the products in another order than the portable ones, so their results may
// differ in the last bits. `channels` is only read by the Cn kernels; the C1 and C2 kernels assume
// 1 and 2 channels.

typedef void (*FastResamplerFirFilter2Function)(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);

void FastResampler_FirFilter2_C1_Fallback(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);
void FastResampler_FirFilter2_C2_Fallback(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);
void FastResampler_FirFilter2_Cn_Fallback(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);

// Only call these when the processor has SSE2 (CPUFeatures::s_sse2).
void FastResampler_FirFilter2_C1_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);
void FastResampler_FirFilter2_C2_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);
void FastResampler_FirFilter2_Cn_SSE2(unsigned int channels, unsigned int filter_length,
		const float* coef1, const float* coef2, float frac, const float* input, float* output);
