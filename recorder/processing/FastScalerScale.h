#pragma once

#include <cstdint>

// BGRA image scaling in two stages: a box-filter "mipmap" reduction by 2^mx × 2^my, then a bilinear
// resampling to the exact target size. Reducing first keeps the bilinear stage from skipping source
// pixels when shrinking a lot. The four bytes of a pixel are treated alike (alpha is scaled too).
//
// Every function exists in a portable ("Fallback") and an SSSE3 version with bit-identical results.
// The SSSE3 versions need a processor with SSSE3; FastScaler::Scale_BGRA picks them only for output
// rows aligned to 16 bytes. Strides are in bytes; the input needs no alignment. The functions keep no
// state between calls and may run on any thread. Temporary memory is allocated for one call and freed
// before it returns; allocation failure throws std::bad_alloc.

// Reduces by 2^mx horizontally and 2^my vertically: output pixel (X, Y) is the mean, rounded half up,
// of the 2^mx × 2^my block at (X·2^mx, Y·2^my). A partial last block column or row is completed by
// repeating the last input column or row. Writes ceil(in_width / 2^mx) × ceil(in_height / 2^my)
// pixels. Requires mx + my <= 8 (the channel sum of one block must fit in 16 bits).
typedef void (*MipMapFunction)(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my);
void MipMap_BGRA_Fallback(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my);
void MipMap_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my);

// Bilinear resampling of an image that the mipmap stage reduced by mx, my. in_width and in_height are
// the sizes before that stage (they set the sampling positions); in_data is the reduced image of
// ((in_width - 1) >> mx) + 1 × ((in_height - 1) >> my) + 1 pixels. Never reads outside it.
typedef void (*BilinearFunction)(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my);
void Bilinear_BGRA_Fallback(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my);
void Bilinear_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, unsigned int mx, unsigned int my);

// Scales with the given stage functions: copies at equal sizes, otherwise picks the mipmap factors
// (the largest that do not reduce below the target, at most 8 together), and runs the mipmap stage,
// the bilinear stage or both. Writes out_width × out_height pixels and nothing else; with any size 0
// it writes nothing.
void Scale_BGRA_Generic(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride, MipMapFunction mipmap_function, BilinearFunction bilinear_function);

void Scale_BGRA_Fallback(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride);
void Scale_BGRA_SSSE3(unsigned int in_width, unsigned int in_height, const uint8_t* in_data, int in_stride, unsigned int out_width, unsigned int out_height, uint8_t* out_data, int out_stride);
