#pragma once

#include <QCoreApplication>

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// Converts and scales captured BGRA images into the images that the encoders and previews want.
// BGRA output, and BGRA to BGR24 or (with colour space 1, BT.709) to YUV444P, YUV422P, YUV420P or
// NV12 have fast paths of their own (FastScalerConvert.h, FastScalerScale.h): the SSSE3 version when
// the processor has it and the output planes are 16-byte aligned, the portable one otherwise.
// Everything else goes through a cached libswscale context.
//
// Colour spaces are libswscale codes (1 = BT.709, 5 = BT.601). Each warning (misaligned output, no
// fast path) is logged at most once per FastScaler. Not thread-safe: one owner calls it from one
// thread at a time.
class FastScaler {
	Q_DECLARE_TR_FUNCTIONS(FastScaler)

private:
	bool m_warn_alignment, m_warn_swscale;
	SwsContext* m_sws_context;

public:
	FastScaler();
	~FastScaler();
	FastScaler(const FastScaler&) = delete;
	FastScaler& operator=(const FastScaler&) = delete;

	// Converts and scales one image. Planes and strides (in bytes) as in FFmpeg. Throws
	// LibavException when libswscale cannot give a context, std::bad_alloc when temporary memory
	// cannot be had.
	void Scale(unsigned int in_width, unsigned int in_height, AVPixelFormat in_format, int in_colorspace,
			   const uint8_t* const* in_data, const int* in_stride,
			   unsigned int out_width, unsigned int out_height, AVPixelFormat out_format, int out_colorspace,
			   uint8_t* const* out_data, const int* out_stride);

	// Equal-size converters that pick the SSSE3 or the portable version.
	void Convert_BGRA_YUV444(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);
	void Convert_BGRA_YUV422(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);
	void Convert_BGRA_YUV420(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);
	void Convert_BGRA_NV12(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]);
	void Convert_BGRA_BGR(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride);

	// BGRA to BGRA at any size; picks the SSSE3 or the portable scaler.
	void Scale_BGRA(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride,
					unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride);

private:
	// Whether the SSSE3 version may write these planes; logs the alignment warning (once) in the name
	// of `member` when only the alignment stands in the way.
	bool UseSSSE3(const char* member, unsigned int planes, uint8_t* const* data, const int* stride);

};
