#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

// The built-in benchmark of the image code ("--benchmark"): times the scaler and the converters
// against libswscale and writes one log line per case. Runs on the main thread before the user
// interface exists; has no other effect. Throws LibavException if libswscale cannot give a context.
void Benchmark();

// A test image: one 16-byte aligned block, plane pointers into it and their strides (each plane's
// row size rounded up to a multiple of 16 bytes).
class ImageGeneric {

private:
	uint8_t* m_block;
	std::vector<uint8_t*> m_data;
	std::vector<int> m_stride;

public:
	// Planes given as (row bytes, rows). Every byte of the block is filled with the low 8 bits of
	// successive outputs of `rng`. Throws std::bad_alloc.
	ImageGeneric(const std::vector<std::pair<size_t, unsigned int>>& planes, std::mt19937& rng);
	~ImageGeneric();
	ImageGeneric(const ImageGeneric&) = delete;
	ImageGeneric& operator=(const ImageGeneric&) = delete;

	uint8_t* const* GetData() const { return m_data.data(); }
	const int* GetStride() const { return m_stride.data(); }

};

typedef std::unique_ptr<ImageGeneric> (*ImageMaker)(unsigned int width, unsigned int height, std::mt19937& rng);

std::unique_ptr<ImageGeneric> NewImageBGRA(unsigned int width, unsigned int height, std::mt19937& rng);
std::unique_ptr<ImageGeneric> NewImageBGR(unsigned int width, unsigned int height, std::mt19937& rng);
std::unique_ptr<ImageGeneric> NewImageYUV444(unsigned int width, unsigned int height, std::mt19937& rng);
std::unique_ptr<ImageGeneric> NewImageYUV422(unsigned int width, unsigned int height, std::mt19937& rng);
std::unique_ptr<ImageGeneric> NewImageYUV420(unsigned int width, unsigned int height, std::mt19937& rng);
std::unique_ptr<ImageGeneric> NewImageNV12(unsigned int width, unsigned int height, std::mt19937& rng);

// One BGRA-to-BGRA scaling case.
void BenchmarkScale(unsigned int in_width, unsigned int in_height, unsigned int out_width, unsigned int out_height, std::mt19937& rng);

// Converters as the cases call them: the planar ones take arrays of planes, BGR one plane.
typedef void (*PlanarConverter)(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* const out_data[], const int out_stride[]);
typedef void (*PackedConverter)(unsigned int width, unsigned int height, const uint8_t* in_data, int in_stride, uint8_t* out_data, int out_stride);

// One conversion case at equal size.
void BenchmarkConvert(unsigned int width, unsigned int height, AVPixelFormat in_format, AVPixelFormat out_format, const char* in_name, const char* out_name,
					  ImageMaker in_maker, ImageMaker out_maker, PlanarConverter fallback, PlanarConverter ssse3, std::mt19937& rng);
void BenchmarkConvert(unsigned int width, unsigned int height, AVPixelFormat in_format, AVPixelFormat out_format, const char* in_name, const char* out_name,
					  ImageMaker in_maker, ImageMaker out_maker, PackedConverter fallback, PackedConverter ssse3, std::mt19937& rng);
