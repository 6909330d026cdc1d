// BGRA converters: colour values, the two chroma roundings, portable against SSSE3 on random images,
// row tails, odd sizes, guard bytes, and FastScaler's choice between SSSE3, portable and libswscale.
#include "ImageTestSupport.h"

#include "av/Exceptions.h"
#include "main/CPUFeatures.h"
#include "processing/FastScaler.h"
#include "processing/FastScalerConvert.h"
#include "processing/FastScalerScale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

using imagetest::BGRAImage;
using imagetest::GuardedPlane;

namespace {

enum Kind { YUV444, YUV422, YUV420, NV12, BGR };

const char* KindName(Kind kind) {
	static const char* const NAMES[] = {"YUV444", "YUV422", "YUV420", "NV12", "BGR"};
	return NAMES[kind];
}

// The output planes of one converter with guard bytes, and the area each converter writes.
struct Output {
	Kind kind;
	unsigned int width, height;
	std::vector<std::unique_ptr<GuardedPlane>> planes;
	uint8_t* data[3] = {};
	int stride[3] = {};

	Output(Kind kind, unsigned int width, unsigned int height, size_t misalign = 0) : kind(kind), width(width), height(height) {
		for(const Area& a : Areas(false))
			planes.emplace_back(new GuardedPlane(a.bytes, a.rows, misalign));
		for(size_t p = 0; p < planes.size(); ++p) {
			data[p] = planes[p]->Data();
			stride[p] = planes[p]->Stride();
		}
	}

	struct Area {
		size_t bytes;
		unsigned int rows;
		bool chroma;
	};
	// The plane sizes, or (written = true) the part of each plane that a converter writes.
	std::vector<Area> Areas(bool written) const {
		unsigned int w2 = width / 2, h2 = height / 2;
		unsigned int pair_w = written? width & ~1u : width, pair_h = written? height & ~1u : height;
		switch(kind) {
			case YUV444: return {{width, height, false}, {width, height, true}, {width, height, true}};
			case YUV422: return {{pair_w, height, false}, {w2, height, true}, {w2, height, true}};
			case YUV420: return {{pair_w, pair_h, false}, {w2, h2, true}, {w2, h2, true}};
			case NV12: return {{pair_w, pair_h, false}, {size_t(w2) * 2, h2, true}};
			case BGR: return {{size_t(width) * 3, height, false}};
		}
		return {};
	}
};

void RunConverter(Kind kind, bool ssse3, const BGRAImage& in, Output& out) {
	unsigned int w = out.width, h = out.height;
	switch(kind) {
		case YUV444: (ssse3? Convert_BGRA_YUV444_SSSE3 : Convert_BGRA_YUV444_Fallback)(w, h, in.data, in.stride, out.data, out.stride); break;
		case YUV422: (ssse3? Convert_BGRA_YUV422_SSSE3 : Convert_BGRA_YUV422_Fallback)(w, h, in.data, in.stride, out.data, out.stride); break;
		case YUV420: (ssse3? Convert_BGRA_YUV420_SSSE3 : Convert_BGRA_YUV420_Fallback)(w, h, in.data, in.stride, out.data, out.stride); break;
		case NV12: (ssse3? Convert_BGRA_NV12_SSSE3 : Convert_BGRA_NV12_Fallback)(w, h, in.data, in.stride, out.data, out.stride); break;
		case BGR: (ssse3? Convert_BGRA_BGR_SSSE3 : Convert_BGRA_BGR_Fallback)(w, h, in.data, in.stride, out.data[0], out.stride[0]); break;
	}
}

const Kind ALL_KINDS[] = {YUV444, YUV422, YUV420, NV12, BGR};

class ConverterTest : public testing::Test {
protected:
	void SetUp() override {
		CPUFeatures::Detect();
		m_have_ssse3 = CPUFeatures::HasSSSE3Path();
	}
	void TearDown() override { CPUFeatures::Detect(); }
	bool m_have_ssse3 = false;
	std::vector<bool> Versions() const { return m_have_ssse3? std::vector<bool>{false, true} : std::vector<bool>{false}; }
};

TEST_F(ConverterTest, KnownColoursInEveryConverterAndVersion) {
	struct Colour {
		const char* name;
		uint8_t b, g, r;
		uint8_t y, u, v;
	};
	const Colour COLOURS[] = {
		{"white", 255, 255, 255, 235, 128, 128},
		{"black", 0, 0, 0, 16, 128, 128},
		{"red", 0, 0, 255, 63, 102, 240},
		{"green", 0, 255, 0, 172, 42, 26},
		{"blue", 255, 0, 0, 32, 240, 118},
	};
	// 34 × 6: two SSSE3 steps and a portable tail in every row.
	BGRAImage in(34, 6, 1);
	for(const Colour& colour : COLOURS) {
		in.Fill(colour.b, colour.g, colour.r, 77);
		for(Kind kind : ALL_KINDS) {
			for(bool ssse3 : Versions()) {
				SCOPED_TRACE(std::string(colour.name) + " " + KindName(kind) + (ssse3? " SSSE3" : " portable"));
				Output out(kind, in.width, in.height);
				RunConverter(kind, ssse3, in, out);
				std::vector<Output::Area> areas = out.Areas(true);
				for(size_t p = 0; p < areas.size(); ++p) {
					std::vector<uint8_t> content = out.planes[p]->Content(areas[p].bytes, areas[p].rows);
					for(size_t i = 0; i < content.size(); ++i) {
						uint8_t expected;
						if(kind == BGR)
							expected = (i % 3 == 0)? colour.b : (i % 3 == 1)? colour.g : colour.r;
						else if(!areas[p].chroma)
							expected = colour.y;
						else if(kind == NV12)
							expected = (i % 2 == 0)? colour.u : colour.v;
						else
							expected = (p == 1)? colour.u : colour.v;
						ASSERT_EQ(int(content[i]), int(expected)) << "plane " << p << " byte " << i;
					}
				}
			}
		}
	}
}

// A block whose sums fall on a rounding boundary: the portable version rounds the sum once, the SSSE3
// version rounds (4:2:0) or truncates (4:2:2) the average first. Put in the first SSSE3 step (x = 0)
// and in the portable tail of an 18-pixel row (x = 16), where both versions give the portable value.
TEST_F(ConverterTest, ChromaRoundingOfBothVersions) {
	if(!m_have_ssse3)
		GTEST_SKIP() << "no SSSE3";
	struct Case {
		Kind kind;
		uint8_t b[4]; // blue of (x, 0), (x + 1, 0), (x, 1), (x + 1, 1); green and red are 0
		int portable_u, ssse3_u;
	};
	const Case CASES[] = {
		{YUV420, {0, 0, 2, 3}, 129, 128},
		{NV12, {0, 0, 2, 3}, 129, 128},
		{YUV422, {1, 2, 1, 2}, 129, 128},
	};
	for(const Case& c : CASES) {
		for(unsigned int x : {0u, 16u}) {
			SCOPED_TRACE(std::string(KindName(c.kind)) + " at x = " + std::to_string(x));
			BGRAImage in(18, 2, 2);
			in.Fill(0, 0, 0, 255);
			in.Pixel(x, 0)[0] = c.b[0];
			in.Pixel(x + 1, 0)[0] = c.b[1];
			in.Pixel(x, 1)[0] = c.b[2];
			in.Pixel(x + 1, 1)[0] = c.b[3];
			for(bool ssse3 : {false, true}) {
				Output out(c.kind, in.width, in.height);
				RunConverter(c.kind, ssse3, in, out);
				int u = (c.kind == NV12)? out.planes[1]->Row(0)[x] : out.planes[1]->Row(0)[x / 2];
				int v = (c.kind == NV12)? out.planes[1]->Row(0)[x + 1] : out.planes[2]->Row(0)[x / 2];
				int expected_u = (ssse3 && x == 0)? c.ssse3_u : c.portable_u;
				EXPECT_EQ(u, expected_u) << (ssse3? "SSSE3" : "portable");
				EXPECT_EQ(v, 128) << (ssse3? "SSSE3" : "portable");
			}
		}
	}
}

// Random images of many sizes: whole SSSE3 steps, tails (18, 34), odd widths and heights, tiny ones.
// Luma, YUV444 and BGR agree exactly; the chroma of pairs and blocks at most one apart. Neither
// version writes outside its area, and the input needs no alignment.
TEST_F(ConverterTest, SSSE3MatchesPortableOnRandomImages) {
	if(!m_have_ssse3)
		GTEST_SKIP() << "no SSSE3";
	const struct { unsigned int width, height; } SIZES[] = {
		{16, 2}, {18, 4}, {34, 6}, {35, 7}, {17, 3}, {1, 1}, {2, 2}, {50, 5}, {1920, 8},
	};
	uint32_t seed = 10;
	for(const auto& size : SIZES) {
		BGRAImage in(size.width, size.height, ++seed);
		for(Kind kind : ALL_KINDS) {
			SCOPED_TRACE(std::string(KindName(kind)) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
			Output portable(kind, size.width, size.height), ssse3(kind, size.width, size.height);
			RunConverter(kind, false, in, portable);
			RunConverter(kind, true, in, ssse3);
			std::vector<Output::Area> areas = portable.Areas(true);
			for(size_t p = 0; p < areas.size(); ++p) {
				EXPECT_EQ(portable.planes[p]->ChangedOutside(areas[p].bytes, areas[p].rows), 0u) << "portable plane " << p;
				EXPECT_EQ(ssse3.planes[p]->ChangedOutside(areas[p].bytes, areas[p].rows), 0u) << "SSSE3 plane " << p;
				std::vector<uint8_t> a = portable.planes[p]->Content(areas[p].bytes, areas[p].rows);
				std::vector<uint8_t> b = ssse3.planes[p]->Content(areas[p].bytes, areas[p].rows);
				bool exact = (kind == YUV444 || kind == BGR || !areas[p].chroma);
				int worst = 0;
				for(size_t i = 0; i < a.size(); ++i)
					worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
				EXPECT_LE(worst, exact? 0 : 1) << "plane " << p;
			}
		}
	}
}

class FastScalerTest : public ConverterTest {};

const QString ALIGNMENT_WARNING = "Warning: Memory is not properly aligned for SSE, using fallback converter instead. This is not a problem, but performance will be worse.";

// A 1920 × 1080 frame with rounding-boundary blocks everywhere, so the chroma tells which version ran.
BGRAImage BoundaryFrame() {
	BGRAImage in(1920, 1080, 3, 0, 0);
	in.Fill(0, 0, 0, 255);
	for(unsigned int y = 1; y < in.height; y += 2) {
		for(unsigned int x = 0; x < in.width; x += 2) {
			in.Pixel(x, y)[0] = 2;
			in.Pixel(x + 1, y)[0] = 3;
		}
	}
	return in;
}

TEST_F(FastScalerTest, AlignedOutputTakesSSSE3AndMisalignedWarnsOnceThenPortable) {
	if(!m_have_ssse3)
		GTEST_SKIP() << "no SSSE3";
	BGRAImage in = BoundaryFrame();
	testsupport::LogCapture log;
	FastScaler scaler;

	Output aligned(YUV420, 1920, 1080);
	scaler.Convert_BGRA_YUV420(1920, 1080, in.data, in.stride, aligned.data, aligned.stride);
	EXPECT_EQ(aligned.planes[1]->Row(0)[0], 128) << "SSSE3 rounding expected";
	EXPECT_FALSE(log.Contains(ALIGNMENT_WARNING)) << log.Dump().toStdString();

	// Aligned planes, but a luma stride of 1928: portable, one warning for any number of frames and
	// members.
	for(int frame = 0; frame < 2; ++frame) {
		Output misaligned(YUV420, 1920, 1080);
		GuardedPlane luma(1920, 1080, 0, 1928);
		misaligned.data[0] = luma.Data();
		misaligned.stride[0] = luma.Stride();
		scaler.Convert_BGRA_YUV420(1920, 1080, in.data, in.stride, misaligned.data, misaligned.stride);
		EXPECT_EQ(misaligned.planes[1]->Row(0)[0], 129) << "portable rounding expected";
		EXPECT_EQ(luma.ChangedOutside(1920, 1080), 0u);
	}
	Output nv12(NV12, 64, 4, 8);
	scaler.Convert_BGRA_NV12(64, 4, in.data, in.stride, nv12.data, nv12.stride);
	EXPECT_EQ(nv12.planes[1]->Row(0)[0], 129);
	EXPECT_EQ(log.Count(ALIGNMENT_WARNING), 1) << log.Dump().toStdString();
	EXPECT_EQ(log.Count("[FastScaler::Convert_BGRA_YUV420] " + ALIGNMENT_WARNING), 1) << log.Dump().toStdString();

	// A second scaler warns again, in the name of the member that found the misalignment.
	FastScaler other;
	std::vector<uint8_t> bgra(64 * 4 * 4 + 32);
	other.Scale_BGRA(64, 4, in.data, in.stride, 64, 4, bgra.data() + (16 - reinterpret_cast<uintptr_t>(bgra.data()) % 16) % 16 + 4, 64 * 4);
	EXPECT_EQ(log.Count("[FastScaler::Scale_BGRA] " + ALIGNMENT_WARNING), 1) << log.Dump().toStdString();
}

TEST_F(FastScalerTest, WithoutSSSE3MisalignedOutputIsSilent) {
	CPUFeatures::s_ssse3 = false;
	BGRAImage in = BoundaryFrame();
	testsupport::LogCapture log;
	FastScaler scaler;
	Output out(YUV444, 64, 4, 4);
	scaler.Convert_BGRA_YUV444(64, 4, in.data, in.stride, out.data, out.stride);
	EXPECT_FALSE(log.Contains(ALIGNMENT_WARNING));
	EXPECT_EQ(out.planes[0]->Row(1)[0], 16);
}

TEST_F(FastScalerTest, UnsupportedPairGoesToSwscaleWithOneWarning) {
	BGRAImage in(64, 32, 4);
	in.Fill(255, 255, 255, 255);
	testsupport::LogCapture log;
	FastScaler scaler;
	const uint8_t* in_data[1] = {in.data};
	int in_stride[1] = {in.stride};
	for(int frame = 0; frame < 2; ++frame) {
		Output out(YUV420, 32, 16);
		scaler.Scale(64, 32, AV_PIX_FMT_BGRA, SWS_CS_ITU601, in_data, in_stride, 32, 16, AV_PIX_FMT_YUV420P, SWS_CS_ITU601, out.data, out.stride);
		EXPECT_EQ(out.planes[0]->Row(15)[31], 235);
		EXPECT_EQ(out.planes[1]->Row(7)[15], 128);
		EXPECT_EQ(out.planes[2]->Row(0)[0], 128);
	}
	EXPECT_EQ(log.Count("[FastScaler::Scale] Warning: No fast pixel format conversion available (28,5 -> 0,5), using swscale instead. "
						"This is not a problem, but performance will be worse."), 1) << log.Dump().toStdString();
}

TEST_F(FastScalerTest, NoSwscaleContextIsAnError) {
	BGRAImage in(64, 32, 5);
	testsupport::LogCapture log;
	FastScaler scaler;
	const uint8_t* in_data[1] = {in.data};
	int in_stride[1] = {in.stride};
	Output out(YUV420, 32, 16);
	EXPECT_THROW(scaler.Scale(64, 32, AV_PIX_FMT_BGRA, SWS_CS_ITU601, in_data, in_stride, 0, 16, AV_PIX_FMT_YUV420P, SWS_CS_ITU601, out.data, out.stride),
				 LibavException);
	EXPECT_EQ(log.Count("[FastScaler::Scale] Error: Can't get swscale context!"), 1) << log.Dump().toStdString();
}

// Fast paths at another size scale into a temporary BGRA image, then convert: the same bytes as the
// two steps done by hand (the scaler's versions are identical, so this holds with or without SSSE3).
TEST_F(FastScalerTest, OtherSizeScalesThenConverts) {
	struct Case {
		Kind kind;
		AVPixelFormat format;
		int colorspace;
	};
	const Case CASES[] = {
		{BGR, AV_PIX_FMT_BGR24, SWS_CS_ITU601},
		{YUV444, AV_PIX_FMT_YUV444P, SWS_CS_ITU709},
		{NV12, AV_PIX_FMT_NV12, SWS_CS_ITU709},
	};
	BGRAImage in(100, 60, 6);
	const uint8_t* in_data[1] = {in.data};
	int in_stride[1] = {in.stride};
	for(const Case& c : CASES) {
		SCOPED_TRACE(KindName(c.kind));
		testsupport::LogCapture log;
		FastScaler scaler;
		Output out(c.kind, 48, 34);
		scaler.Scale(100, 60, AV_PIX_FMT_BGRA, SWS_CS_ITU601, in_data, in_stride, 48, 34, c.format, c.colorspace, out.data, out.stride);
		EXPECT_FALSE(log.Contains("swscale")) << log.Dump().toStdString();

		BGRAImage scaled(48, 34, 7, 0, 0);
		Scale_BGRA_Fallback(100, 60, in.data, in.stride, 48, 34, scaled.data, scaled.stride);
		Output expected(c.kind, 48, 34);
		RunConverter(c.kind, m_have_ssse3, scaled, expected); // aligned planes: the scaler picks SSSE3 if it can
		std::vector<Output::Area> areas = out.Areas(true);
		for(size_t p = 0; p < areas.size(); ++p) {
			EXPECT_EQ(out.planes[p]->Content(areas[p].bytes, areas[p].rows), expected.planes[p]->Content(areas[p].bytes, areas[p].rows)) << "plane " << p;
			EXPECT_EQ(out.planes[p]->ChangedOutside(areas[p].bytes, areas[p].rows), 0u);
		}
	}
}

}
