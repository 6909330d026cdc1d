/*
 * Times the program's own BGRA scaler and BGRA pixel-format converters against libswscale at fixed
 * sizes and logs the average microseconds per call. Each case builds its image pairs first, filled
 * with bytes from a generator with a fixed seed. RunCase then times libswscale, the portable
 * function and, only when the processor reports SSSE3 support, the SSSE3 function, each cycling
 * through the same pairs. The logged percentages compare the fallback with libswscale and SSSE3
 * with the fallback, so values under 100 mean faster.
 */
#include "processing/Benchmark.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "main/CPUFeatures.h"
#include "main/Logger.h"
#include "platform/AlignedMemory.h"
#include "processing/FastScalerConvert.h"
#include "processing/FastScalerScale.h"

#include <QCoreApplication>

#include <algorithm>
#include <new>
#include <type_traits>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Rounds up to a multiple of 16 bytes so that every row of a plane starts 16-aligned inside a
// 16-aligned block; for example, 100 becomes 112 and 5760 stays 5760.
inline size_t AlignedRow(size_t row_bytes) {
	return (row_bytes + 15) & ~size_t(15);
}

QString SizeText(unsigned int width, unsigned int height) {
	// Right-aligns "WxH" in 9 characters so the log columns line up: "1920x1080" fills all 9, and
	// "640x360" gets two leading spaces.
	return QString("%1").arg(QString("%1x%2").arg(width).arg(height), 9);
}

// Integer percentage; a base that rounded to 0 us shows 0.
qlonglong Percent(int64_t part, int64_t base) {
	// Integer division truncates: part 30 over base 120 gives 25.
	return (base == 0)? 0 : qlonglong(part * 100 / base);
}

// Average time of `calls` calls of `function`(i), in whole microseconds.
template<typename F>
int64_t TimeCalls(unsigned int calls, F function) {
	int64_t start = hrt_time_micro();
	for(unsigned int i = 0; i < calls; ++i)
		function(i);
	int64_t end = hrt_time_micro();
	// Truncated to whole microseconds, so a case averaging under 1 us per call shows 0. calls is
	// never 0 here, because every case makes at least one pair.
	return (end - start) / calls;
}

SwsContext* MakeContext(const char* function, unsigned int in_width, unsigned int in_height, AVPixelFormat in_format,
						unsigned int out_width, unsigned int out_height, AVPixelFormat out_format) {
	// With a null context argument, sws_getCachedContext allocates a new one; a null return is
	// logged and thrown as LibavException.
	SwsContext* context = sws_getCachedContext(nullptr, int(in_width), int(in_height), in_format, int(out_width), int(out_height), out_format,
											   SWS_BILINEAR, nullptr, nullptr, nullptr);
	if(context == nullptr) {
		Logger::LogError("[" + QString(function) + "] " + QCoreApplication::translate("Benchmark", "Error: Can't get swscale context!", "Don't translate 'swscale'"));
		throw LibavException();
	}
	// Takes the BT.709 coefficient table for the source side and BT.601 for the destination, both
	// at limited range (0), with brightness 0 and contrast and saturation at 1 << 16, which is 1.0
	// in 16.16 fixed point.
	sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
	return context;
}

// Lets unique_ptr free the swscale context on every exit from a case, including when a later step
// throws.
struct ContextDeleter {
	void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Average microseconds per call; ssse3 stays 0 when that path is not taken.
struct CaseTimes {
	int64_t swscale, fallback, ssse3;
};

// The images of one case: `count` input and output images, built before any timing.
struct ImagePairs {
	std::vector<std::unique_ptr<ImageGeneric>> in, out;
	ImagePairs(unsigned int count, ImageMaker in_maker, unsigned int in_width, unsigned int in_height,
			   ImageMaker out_maker, unsigned int out_width, unsigned int out_height, std::mt19937& rng) {
		// Input and output images are drawn alternately from the one generator, so a given seed
		// and call order give the same bytes on every run.
		for(unsigned int i = 0; i < count; ++i) {
			in.push_back(in_maker(in_width, in_height, rng));
			out.push_back(out_maker(out_width, out_height, rng));
		}
	}
};

// libswscale, then the portable function, then (if the processor has it) the SSSE3 function, each on
// pair i mod count for call i.
template<typename Fallback, typename SSSE3>
CaseTimes RunCase(const ImagePairs& images, SwsContext* context, unsigned int in_height, unsigned int sws_calls, unsigned int own_calls,
				  Fallback fallback, SSSE3 ssse3) {
	size_t count = images.in.size();
	CaseTimes times;
	// i % count cycles through the pairs: with 10 pairs and 100 calls, each pair is used 10 times.
	times.swscale = TimeCalls(sws_calls, [&](unsigned int i) {
		const ImageGeneric& in = *images.in[i % count];
		const ImageGeneric& out = *images.out[i % count];
		// The whole input is given as one slice, starting at row 0 and covering every row.
		sws_scale(context, in.GetData(), in.GetStride(), 0, int(in_height), out.GetData(), out.GetStride());
	});
	times.fallback = TimeCalls(own_calls, [&](unsigned int i) {
		fallback(*images.in[i % count], *images.out[i % count]);
	});
	times.ssse3 = 0;
	// If this is false, ssse3 stays 0, so the log shows 0 us and 0%.
	if(CPUFeatures::HasSSSE3Path()) {
		times.ssse3 = TimeCalls(own_calls, [&](unsigned int i) {
			ssse3(*images.in[i % count], *images.out[i % count]);
		});
	}
	return times;
}

template<typename Converter>
void BenchmarkConvertCase(unsigned int width, unsigned int height, AVPixelFormat in_format, AVPixelFormat out_format, const char* in_name, const char* out_name,
						  ImageMaker in_maker, ImageMaker out_maker, Converter fallback, Converter ssse3, std::mt19937& rng) {
	// Converter cases use 10 pairs, giving 100 libswscale calls and 200 calls of each of the
	// program's own functions.
	const unsigned int count = 10;
	ImagePairs images(count, in_maker, width, height, out_maker, width, height, rng);
	std::unique_ptr<SwsContext, ContextDeleter> context(MakeContext("BenchmarkConvert", width, height, in_format, width, height, out_format));
	// Adapts a converter to the (in, out) form RunCase calls: packed converters get the first
	// output plane and its stride, while planar ones get the pointer and stride arrays of all
	// planes. if constexpr picks the form at compile time.
	auto call = [width, height](Converter converter) {
		return [converter, width, height](const ImageGeneric& in, const ImageGeneric& out) {
			if constexpr(std::is_same_v<Converter, PackedConverter>)
				converter(width, height, in.GetData()[0], in.GetStride()[0], out.GetData()[0], out.GetStride()[0]);
			else
				converter(width, height, in.GetData()[0], in.GetStride()[0], out.GetData(), out.GetStride());
		};
	};
	CaseTimes times = RunCase(images, context.get(), height, 10 * count, 20 * count, call(fallback), call(ssse3));
	Logger::LogInfo("[BenchmarkConvert] " + QCoreApplication::translate("Benchmark", "%1 %2 to %3 %4  |  SWScale %5 us  |  Fallback %6 us (%7%)  |  SSSE3 %8 us (%9%)")
					.arg(in_name).arg(SizeText(width, height)).arg(out_name).arg(SizeText(width, height))
					.arg(qlonglong(times.swscale), 6).arg(qlonglong(times.fallback), 6).arg(Percent(times.fallback, times.swscale), 3)
					.arg(qlonglong(times.ssse3), 6).arg(Percent(times.ssse3, times.fallback), 3));
}

std::unique_ptr<ImageGeneric> NewImage(const std::vector<std::pair<size_t, unsigned int>>& planes, std::mt19937& rng) {
	return std::unique_ptr<ImageGeneric>(new ImageGeneric(planes, rng));
}

}

// Lays out all planes one after another in a single block aligned to 16 bytes, with each row
// padded by AlignedRow, so every plane starts aligned too. Example: NV12 at 1920x1080 has planes
// of 1920x1080 and 1920x540 bytes, 3110400 bytes in all.
ImageGeneric::ImageGeneric(const std::vector<std::pair<size_t, unsigned int>>& planes, std::mt19937& rng) {
	size_t total = 0;
	for(const auto& plane : planes)
		total += AlignedRow(plane.first) * plane.second;
	m_block = static_cast<uint8_t*>(Platform::AlignedAlloc(total, 16));
	if(m_block == nullptr)
		throw std::bad_alloc();
	// Each byte takes the low 8 bits of one generator value, padding included.
	for(size_t i = 0; i < total; ++i)
		m_block[i] = uint8_t(rng());
	size_t offset = 0;
	for(const auto& plane : planes) {
		m_data.push_back(m_block + offset);
		// The stride is the padded row width, which is what the converters step by from one row to
		// the next.
		m_stride.push_back(int(AlignedRow(plane.first)));
		offset += AlignedRow(plane.first) * plane.second;
	}
}

ImageGeneric::~ImageGeneric() {
	Platform::AlignedFree(m_block);
}

std::unique_ptr<ImageGeneric> NewImageBGRA(unsigned int width, unsigned int height, std::mt19937& rng) {
	return NewImage({{size_t(width) * 4, height}}, rng);
}

std::unique_ptr<ImageGeneric> NewImageBGR(unsigned int width, unsigned int height, std::mt19937& rng) {
	return NewImage({{size_t(width) * 3, height}}, rng);
}

std::unique_ptr<ImageGeneric> NewImageYUV444(unsigned int width, unsigned int height, std::mt19937& rng) {
	return NewImage({{width, height}, {width, height}, {width, height}}, rng);
}

std::unique_ptr<ImageGeneric> NewImageYUV422(unsigned int width, unsigned int height, std::mt19937& rng) {
	// Chroma planes are half the width, rounded down, so an odd width of 1921 gives 960.
	return NewImage({{width, height}, {width / 2, height}, {width / 2, height}}, rng);
}

std::unique_ptr<ImageGeneric> NewImageYUV420(unsigned int width, unsigned int height, std::mt19937& rng) {
	return NewImage({{width, height}, {width / 2, height / 2}, {width / 2, height / 2}}, rng);
}

std::unique_ptr<ImageGeneric> NewImageNV12(unsigned int width, unsigned int height, std::mt19937& rng) {
	// The interleaved plane holds width / 2 pairs of two bytes, so an odd width rounds down to an
	// even byte count.
	return NewImage({{width, height}, {size_t(width / 2) * 2, height / 2}}, rng);
}

void BenchmarkScale(unsigned int in_width, unsigned int in_height, unsigned int out_width, unsigned int out_height, std::mt19937& rng) {
	// Aims at about 20 million pixels over all pairs, sized by the larger side; the +1 keeps at
	// least one pair. Every case below includes 1920x1080 (2073600 pixels), which gives 9 + 1 = 10
	// pairs.
	unsigned int count = 20000000 / std::max(in_width * in_height, out_width * out_height) + 1;
	ImagePairs images(count, NewImageBGRA, in_width, in_height, NewImageBGRA, out_width, out_height, rng);
	std::unique_ptr<SwsContext, ContextDeleter> context(MakeContext("BenchmarkScale", in_width, in_height, AV_PIX_FMT_BGRA, out_width, out_height, AV_PIX_FMT_BGRA));
	// Binds the sizes into the (in, out) form RunCase calls; both scalers are passed as the
	// fallback's function pointer type.
	auto call = [=](decltype(&Scale_BGRA_Fallback) scaler) {
		return [=](const ImageGeneric& in, const ImageGeneric& out) {
			scaler(in_width, in_height, in.GetData()[0], in.GetStride()[0], out_width, out_height, out.GetData()[0], out.GetStride()[0]);
		};
	};
	// in_height is the slice height given to sws_scale, which counts rows of the source.
	CaseTimes times = RunCase(images, context.get(), in_height, 10 * count, 20 * count, call(Scale_BGRA_Fallback), call(Scale_BGRA_SSSE3));
	Logger::LogInfo("[BenchmarkScale] " + QCoreApplication::translate("Benchmark", "BGRA %1 to BGRA %2  |  SWScale %3 us  |  Fallback %4 us (%5%)  |  SSSE3 %6 us (%7%)")
					.arg(SizeText(in_width, in_height)).arg(SizeText(out_width, out_height))
					.arg(qlonglong(times.swscale), 6).arg(qlonglong(times.fallback), 6).arg(Percent(times.fallback, times.swscale), 3)
					.arg(qlonglong(times.ssse3), 6).arg(Percent(times.ssse3, times.fallback), 3));
}

void BenchmarkConvert(unsigned int width, unsigned int height, AVPixelFormat in_format, AVPixelFormat out_format, const char* in_name, const char* out_name,
					  ImageMaker in_maker, ImageMaker out_maker, PlanarConverter fallback, PlanarConverter ssse3, std::mt19937& rng) {
	// Forwards to the template with the planar converter type; the packed overload below does the
	// same for packed converters.
	BenchmarkConvertCase(width, height, in_format, out_format, in_name, out_name, in_maker, out_maker, fallback, ssse3, rng);
}

void BenchmarkConvert(unsigned int width, unsigned int height, AVPixelFormat in_format, AVPixelFormat out_format, const char* in_name, const char* out_name,
					  ImageMaker in_maker, ImageMaker out_maker, PackedConverter fallback, PackedConverter ssse3, std::mt19937& rng) {
	BenchmarkConvertCase(width, height, in_format, out_format, in_name, out_name, in_maker, out_maker, fallback, ssse3, rng);
}

void Benchmark() {
	// A fixed seed gives the same image bytes on every run.
	std::mt19937 rng(12345);

	Logger::LogInfo("[Benchmark] " + QCoreApplication::translate("Benchmark", "Starting scaler benchmark ..."));
	// The scale cases cover equal sizes, one upscale and three downscales from 1920x1080.
	BenchmarkScale(1920, 1080, 1920, 1080, rng);
	BenchmarkScale(1280, 720, 1920, 1080, rng);
	BenchmarkScale(1920, 1080, 1280, 720, rng);
	BenchmarkScale(1920, 1080, 960, 540, rng);
	BenchmarkScale(1920, 1080, 640, 360, rng);

	Logger::LogInfo("[Benchmark] " + QCoreApplication::translate("Benchmark", "Starting converter benchmark ..."));
	BenchmarkConvert(1920, 1080, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P, "BGRA", "YUV444", NewImageBGRA, NewImageYUV444,
					 Convert_BGRA_YUV444_Fallback, Convert_BGRA_YUV444_SSSE3, rng);
	BenchmarkConvert(1920, 1080, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV422P, "BGRA", "YUV422", NewImageBGRA, NewImageYUV422,
					 Convert_BGRA_YUV422_Fallback, Convert_BGRA_YUV422_SSSE3, rng);
	BenchmarkConvert(1920, 1080, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, "BGRA", "YUV420", NewImageBGRA, NewImageYUV420,
					 Convert_BGRA_YUV420_Fallback, Convert_BGRA_YUV420_SSSE3, rng);
	BenchmarkConvert(1920, 1080, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, "BGRA", "NV12  ", NewImageBGRA, NewImageNV12,
					 Convert_BGRA_NV12_Fallback, Convert_BGRA_NV12_SSSE3, rng);
	BenchmarkConvert(1920, 1080, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24, "BGRA", "BGR   ", NewImageBGRA, NewImageBGR,
					 Convert_BGRA_BGR_Fallback, Convert_BGRA_BGR_SSSE3, rng);
}
