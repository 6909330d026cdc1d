#pragma once

#include <cstdint>

// Converters from BGRA (B, G, R, A bytes; alpha ignored) to the pixel formats that the video encoders
// take, with BT.709 coefficients in limited range. Luma is the same in every converter:
//   Y = (16·B + 157·G + 47·R + 4224) >> 8
// Chroma (U, V) uses one sample per pixel (YUV444), per horizontal pair (YUV422) or per 2 × 2 block
// (YUV420, NV12). The portable ("Fallback") versions round the chroma of a pair or block once, after
// summing; the SSSE3 versions first average the pair or block (rounded for 2 × 2, truncated for
// pairs) and may therefore differ from the portable result by one in a chroma sample. Luma, YUV444
// and BGR are identical in both versions.
//
// Sizes: formats with pairs or blocks convert width >> 1 pairs per row (and, for 4:2:0, height >> 1
// row pairs); with an odd width or height the last output column or row is left untouched.
//
// The SSSE3 versions need a processor with SSSE3 and every output plane pointer and stride aligned to
// 16 bytes (they write with non-temporal aligned stores). The input needs no alignment. All versions
// are pure functions of their arguments and may run on any thread.

// Planes: Y, U, V, each width × height.
void Convert_BGRA_YUV444_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);
void Convert_BGRA_YUV444_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);

// Planes: Y width × height; U, V width/2 × height.
void Convert_BGRA_YUV422_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);
void Convert_BGRA_YUV422_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);

// Planes: Y width × height; U, V width/2 × height/2.
void Convert_BGRA_YUV420_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);
void Convert_BGRA_YUV420_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[3], const int out_stride[3]);

// Planes: Y width × height; interleaved U/V (U at even bytes), width/2 pairs × height/2 rows.
void Convert_BGRA_NV12_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]);
void Convert_BGRA_NV12_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[2], const int out_stride[2]);

// One plane of B, G, R bytes (alpha dropped), 3 bytes per pixel.
void Convert_BGRA_BGR_Fallback(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride);
void Convert_BGRA_BGR_SSSE3(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride);
