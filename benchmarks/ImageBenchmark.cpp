// Image conversion and scaling at 1920 × 1080: our SSSE3 and portable code against libswscale and
// libyuv in the same run (libyuv's "ARGB" is our BGRA byte order). Time per iteration is one frame.
// Converters run on one frame ("hot", stays in the caches) and cycling through 8 frames ("cold", as
// captured frames arrive in new memory). libyuv runs twice: with everything the processor offers
// (AVX2 here) and limited to SSSE3, the instruction set of our vector code.
#include "main/CPUFeatures.h"
#include "platform/AlignedMemory.h"
#include "processing/FastScalerConvert.h"
#include "processing/FastScalerScale.h"

#include <benchmark/benchmark.h>

#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_argb.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Processor flags for the SSSE3 contestants, detected once.
bool HaveSSSE3() {
	// The comma expression runs Detect before reading HasSSSE3Path, and the function-local static
	// makes both happen once, on the first call.
	static const bool have = (CPUFeatures::Detect(), CPUFeatures::HasSSSE3Path());
	return have;
}

constexpr int WIDTH = 1920, HEIGHT = 1080;

// One image in one 16-byte aligned block; strides are row sizes rounded up to 16 bytes.
class Picture {
private:
	// Owns the single aligned allocation; data and stride point into it.
	uint8_t* m_block;
public:
	// Entries past the plane count stay null and zero, and sws_scale receives these arrays as they
	// are.
	uint8_t* data[3] = {};
	int stride[3] = {};
	// Each pair is (bytes per row, rows). Rows are padded to a multiple of 16 bytes, so a 100-byte
	// row would get stride 112; the sizes used here, such as 960 or 5760, need no padding.
	Picture(const std::vector<std::pair<int, int>>& planes, std::mt19937& rng) {
		size_t total = 0;
		for(const auto& p : planes)
			total += size_t((p.first + 15) & ~15) * size_t(p.second);
		m_block = static_cast<uint8_t*>(Platform::AlignedAlloc(total, 16));
		if(m_block == nullptr)
			throw std::bad_alloc();
		// The whole block, padding included, gets bytes from the seeded generator, so contents are
		// neither all zero nor different between runs.
		for(size_t i = 0; i < total; ++i)
			m_block[i] = uint8_t(rng());
		// Planes follow each other in the block; since every stride is a multiple of 16, each
		// plane starts 16-byte aligned.
		size_t offset = 0;
		for(size_t i = 0; i < planes.size(); ++i) {
			data[i] = m_block + offset;
			stride[i] = (planes[i].first + 15) & ~15;
			offset += size_t(stride[i]) * size_t(planes[i].second);
		}
	}
	~Picture() { Platform::AlignedFree(m_block); }
	// Copying is deleted so that m_block keeps a single owner that frees it.
	Picture(const Picture&) = delete;
	Picture& operator=(const Picture&) = delete;
};

std::unique_ptr<Picture> MakeBGRA(int width, int height, std::mt19937& rng) {
	return std::make_unique<Picture>(std::vector<std::pair<int, int>>{{width * 4, height}}, rng);
}

enum Format { FORMAT_YUV420, FORMAT_NV12, FORMAT_YUV444, FORMAT_BGR24 };
enum Contestant { OURS_SSSE3, OURS_PORTABLE, SWSCALE, LIBYUV, LIBYUV_SSSE3 };

// Limits libyuv to SSSE3 while it exists (for the LIBYUV_SSSE3 contestant).
class LibyuvCpuLimit {
private:
	bool m_active;
public:
	// Only the initialized, x86, SSE2 and SSSE3 bits are left set, so libyuv chooses no path
	// beyond SSSE3; other contestants leave libyuv's flags untouched.
	explicit LibyuvCpuLimit(Contestant contestant) : m_active(contestant == LIBYUV_SSSE3) {
		if(m_active)
			libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3);
	}
	// -1 lifts the mask, so the next benchmark sees all the features libyuv detects.
	~LibyuvCpuLimit() {
		if(m_active)
			libyuv::MaskCpuFlags(-1);
	}
};

// NV12's second plane is interleaved U and V: full width in bytes, half height. Output buffers get
// random bytes too, so every page is written before timing.
std::unique_ptr<Picture> MakeOutput(Format format, std::mt19937& rng) {
	switch(format) {
		case FORMAT_YUV420: return std::make_unique<Picture>(std::vector<std::pair<int, int>>{{WIDTH, HEIGHT}, {WIDTH / 2, HEIGHT / 2}, {WIDTH / 2, HEIGHT / 2}}, rng);
		case FORMAT_NV12: return std::make_unique<Picture>(std::vector<std::pair<int, int>>{{WIDTH, HEIGHT}, {WIDTH, HEIGHT / 2}}, rng);
		case FORMAT_YUV444: return std::make_unique<Picture>(std::vector<std::pair<int, int>>{{WIDTH, HEIGHT}, {WIDTH, HEIGHT}, {WIDTH, HEIGHT}}, rng);
		case FORMAT_BGR24: return std::make_unique<Picture>(std::vector<std::pair<int, int>>{{WIDTH * 3, HEIGHT}}, rng);
	}
	// Reached only for a value outside the four formats.
	return nullptr;
}

AVPixelFormat PixelFormat(Format format) {
	switch(format) {
		case FORMAT_YUV420: return AV_PIX_FMT_YUV420P;
		case FORMAT_NV12: return AV_PIX_FMT_NV12;
		case FORMAT_YUV444: return AV_PIX_FMT_YUV444P;
		case FORMAT_BGR24: return AV_PIX_FMT_BGR24;
	}
	return AV_PIX_FMT_NONE;
}

struct SwsDeleter {
	void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Bilinear scaling; on success the conversion is set to ITU-R BT.709 coefficients on both sides
// with limited range, brightness 0, and contrast and saturation 1 << 16, the neutral 16.16 values.
// A failed context comes back as an empty pointer.
std::unique_ptr<SwsContext, SwsDeleter> MakeSwsContext(int in_width, int in_height, AVPixelFormat in_format, int out_width, int out_height, AVPixelFormat out_format) {
	SwsContext* context = sws_getContext(in_width, in_height, in_format, out_width, out_height, out_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
	if(context != nullptr)
		sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
	return std::unique_ptr<SwsContext, SwsDeleter>(context);
}

// sws is used only for SWSCALE and may be null otherwise; the input is always one BGRA plane.
void ConvertOnce(Format format, Contestant contestant, const Picture& in, Picture& out, SwsContext* sws) {
	const uint8_t* src = in.data[0];
	int src_stride = in.stride[0];
	bool ssse3 = (contestant == OURS_SSSE3);
	switch(contestant) {
		case OURS_SSSE3:
		case OURS_PORTABLE:
			switch(format) {
				// The conditional picks between two functions of the same signature, so the SSSE3
				// and portable paths are called identically.
				case FORMAT_YUV420: (ssse3? Convert_BGRA_YUV420_SSSE3 : Convert_BGRA_YUV420_Fallback)(WIDTH, HEIGHT, src, src_stride, out.data, out.stride); break;
				case FORMAT_NV12: (ssse3? Convert_BGRA_NV12_SSSE3 : Convert_BGRA_NV12_Fallback)(WIDTH, HEIGHT, src, src_stride, out.data, out.stride); break;
				case FORMAT_YUV444: (ssse3? Convert_BGRA_YUV444_SSSE3 : Convert_BGRA_YUV444_Fallback)(WIDTH, HEIGHT, src, src_stride, out.data, out.stride); break;
				// BGR24 has one packed plane, so only its first pointer and stride are passed.
				case FORMAT_BGR24: (ssse3? Convert_BGRA_BGR_SSSE3 : Convert_BGRA_BGR_Fallback)(WIDTH, HEIGHT, src, src_stride, out.data[0], out.stride[0]); break;
			}
			break;
		case SWSCALE:
			sws_scale(sws, in.data, in.stride, 0, HEIGHT, out.data, out.stride);
			break;
		case LIBYUV:
		case LIBYUV_SSSE3:
			switch(format) {
				case FORMAT_YUV420: libyuv::ARGBToI420(src, src_stride, out.data[0], out.stride[0], out.data[1], out.stride[1], out.data[2], out.stride[2], WIDTH, HEIGHT); break;
				case FORMAT_NV12: libyuv::ARGBToNV12(src, src_stride, out.data[0], out.stride[0], out.data[1], out.stride[1], WIDTH, HEIGHT); break;
				case FORMAT_YUV444: libyuv::ARGBToI444(src, src_stride, out.data[0], out.stride[0], out.data[1], out.stride[1], out.data[2], out.stride[2], WIDTH, HEIGHT); break;
				case FORMAT_BGR24: libyuv::ARGBToRGB24(src, src_stride, out.data[0], out.stride[0], WIDTH, HEIGHT); break;
			}
			break;
	}
}

// state.range(0): number of frames cycled through.
void BM_Convert(benchmark::State& state, Format format, Contestant contestant) {
	if(contestant == OURS_SSSE3 && !HaveSSSE3()) {
		state.SkipWithError("no SSSE3");
		return;
	}
	// The fixed seed gives every contestant the same input and output bytes.
	std::mt19937 rng(12345);
	std::vector<std::unique_ptr<Picture>> in, out;
	// range(0) input/output pairs are made: with 8, the inputs alone take 8 × 1920 × 1080 × 4 =
	// 66,355,200 bytes, the header's cold case; with 1, the same pair is reused every iteration.
	for(int64_t i = 0; i < state.range(0); ++i) {
		in.push_back(MakeBGRA(WIDTH, HEIGHT, rng));
		out.push_back(MakeOutput(format, rng));
	}
	std::unique_ptr<SwsContext, SwsDeleter> sws;
	if(contestant == SWSCALE)
		sws = MakeSwsContext(WIDTH, HEIGHT, AV_PIX_FMT_BGRA, WIDTH, HEIGHT, PixelFormat(format));
	// Created after setup, the limit covers the timed loop and ends when the function returns.
	LibyuvCpuLimit limit(contestant);
	size_t i = 0;
	for(auto _ : state) {
		ConvertOnce(format, contestant, *in[i], *out[i], sws.get());
		// ClobberMemory makes the compiler assume the written output is read, so the conversion
		// cannot be dropped.
		benchmark::ClobberMemory();
		// Cycles 0, 1, …, 7, 0 with 8 frames; with 1 it stays 0.
		i = (i + 1) % in.size();
	}
}

// No cycling here: one input and one output, so the images stay hot; filter is passed only to
// libyuv::ARGBScale.
void BM_Scale(benchmark::State& state, int in_width, int in_height, int out_width, int out_height, Contestant contestant, libyuv::FilterMode filter) {
	if(contestant == OURS_SSSE3 && !HaveSSSE3()) {
		state.SkipWithError("no SSSE3");
		return;
	}
	std::mt19937 rng(12345);
	std::unique_ptr<Picture> in = MakeBGRA(in_width, in_height, rng), out = MakeBGRA(out_width, out_height, rng);
	std::unique_ptr<SwsContext, SwsDeleter> sws;
	if(contestant == SWSCALE)
		sws = MakeSwsContext(in_width, in_height, AV_PIX_FMT_BGRA, out_width, out_height, AV_PIX_FMT_BGRA);
	LibyuvCpuLimit limit(contestant);
	for(auto _ : state) {
		switch(contestant) {
			case OURS_SSSE3: Scale_BGRA_SSSE3(in_width, in_height, in->data[0], in->stride[0], out_width, out_height, out->data[0], out->stride[0]); break;
			case OURS_PORTABLE: Scale_BGRA_Fallback(in_width, in_height, in->data[0], in->stride[0], out_width, out_height, out->data[0], out->stride[0]); break;
			case SWSCALE: sws_scale(sws.get(), in->data, in->stride, 0, in_height, out->data, out->stride); break;
			case LIBYUV:
			case LIBYUV_SSSE3: libyuv::ARGBScale(in->data[0], in->stride[0], in_width, in_height, out->data[0], out->stride[0], out_width, out_height, filter); break;
		}
		benchmark::ClobberMemory();
	}
}

// Every format gets five contestants, each at 1 and 8 frames: ten benchmarks per format.
#define VISTREL_CONVERT(name, format) \
	BENCHMARK_CAPTURE(BM_Convert, name/ours_ssse3, format, OURS_SSSE3)->Unit(benchmark::kMillisecond)->ArgName("frames")->Arg(1)->Arg(8); \
	BENCHMARK_CAPTURE(BM_Convert, name/ours_portable, format, OURS_PORTABLE)->Unit(benchmark::kMillisecond)->ArgName("frames")->Arg(1)->Arg(8); \
	BENCHMARK_CAPTURE(BM_Convert, name/swscale, format, SWSCALE)->Unit(benchmark::kMillisecond)->ArgName("frames")->Arg(1)->Arg(8); \
	BENCHMARK_CAPTURE(BM_Convert, name/libyuv, format, LIBYUV)->Unit(benchmark::kMillisecond)->ArgName("frames")->Arg(1)->Arg(8); \
	BENCHMARK_CAPTURE(BM_Convert, name/libyuv_ssse3, format, LIBYUV_SSSE3)->Unit(benchmark::kMillisecond)->ArgName("frames")->Arg(1)->Arg(8);

VISTREL_CONVERT(BGRA_to_YUV420P, FORMAT_YUV420)
VISTREL_CONVERT(BGRA_to_NV12, FORMAT_NV12)
VISTREL_CONVERT(BGRA_to_YUV444P, FORMAT_YUV444)
VISTREL_CONVERT(BGRA_to_BGR24, FORMAT_BGR24)

#define VISTREL_SCALE(name, iw, ih, ow, oh) \
	BENCHMARK_CAPTURE(BM_Scale, name/ours_ssse3, iw, ih, ow, oh, OURS_SSSE3, libyuv::kFilterNone)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(BM_Scale, name/ours_portable, iw, ih, ow, oh, OURS_PORTABLE, libyuv::kFilterNone)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(BM_Scale, name/swscale_bilinear, iw, ih, ow, oh, SWSCALE, libyuv::kFilterNone)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(BM_Scale, name/libyuv_bilinear, iw, ih, ow, oh, LIBYUV, libyuv::kFilterBilinear)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(BM_Scale, name/libyuv_ssse3_bilinear, iw, ih, ow, oh, LIBYUV_SSSE3, libyuv::kFilterBilinear)->Unit(benchmark::kMillisecond); \
	BENCHMARK_CAPTURE(BM_Scale, name/libyuv_box, iw, ih, ow, oh, LIBYUV, libyuv::kFilterBox)->Unit(benchmark::kMillisecond);

VISTREL_SCALE(Scale_1920x1080_to_1280x720, 1920, 1080, 1280, 720)
VISTREL_SCALE(Scale_1920x1080_to_960x540, 1920, 1080, 960, 540)
VISTREL_SCALE(Scale_1920x1080_to_640x360, 1920, 1080, 640, 360)
VISTREL_SCALE(Scale_1280x720_to_1920x1080, 1280, 720, 1920, 1080)
VISTREL_SCALE(Scale_3840x2160_to_1280x720, 3840, 2160, 1280, 720)

}
