// BGRA scaling: the choice of mipmap factors and stages, the box filter with partial blocks, the
// bilinear positions and edge columns, copies at equal size, and SSSE3 against portable. Results are
// checked against a direct per-pixel evaluation of the two stages' formulas.
#include "ImageTestSupport.h"

#include "main/CPUFeatures.h"
#include "processing/FastScalerScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using imagetest::BGRAImage;
using imagetest::GuardedPlane;

namespace {

struct Image {
	unsigned int width, height;
	std::vector<uint8_t> bytes;
	Image(unsigned int width, unsigned int height) : width(width), height(height), bytes(size_t(width) * height * 4) {}
	explicit Image(const BGRAImage& in) : Image(in.width, in.height) {
		for(unsigned int y = 0; y < height; ++y)
			std::copy(in.Pixel(0, y), in.Pixel(0, y) + 4 * width, Pixel(0, y));
	}
	uint8_t* Pixel(unsigned int x, unsigned int y) { return bytes.data() + (size_t(y) * width + x) * 4; }
	const uint8_t* Pixel(unsigned int x, unsigned int y) const { return bytes.data() + (size_t(y) * width + x) * 4; }
};

// Box filter: mean of the 2^mx × 2^my block rounded half up, missing columns and rows repeating the
// last ones.
Image ReferenceMipMap(const Image& in, unsigned int mx, unsigned int my) {
	Image out((in.width + (1u << mx) - 1) >> mx, (in.height + (1u << my) - 1) >> my);
	unsigned int shift = mx + my;
	for(unsigned int y = 0; y < out.height; ++y) {
		for(unsigned int x = 0; x < out.width; ++x) {
			for(unsigned int c = 0; c < 4; ++c) {
				unsigned int sum = 0;
				for(unsigned int k = 0; k < (1u << my); ++k) {
					for(unsigned int l = 0; l < (1u << mx); ++l)
						sum += in.Pixel(std::min((x << mx) + l, in.width - 1), std::min((y << my) + k, in.height - 1))[c];
				}
				out.Pixel(x, y)[c] = uint8_t((sum + ((shift == 0)? 0 : 1u << (shift - 1))) >> shift);
			}
		}
	}
	return out;
}

// One sampling position: a single source index, or two with the weight of the second.
struct Sample {
	unsigned int first;
	bool single;
	unsigned int weight;
};

Sample SamplePosition(unsigned int in_size, unsigned int out_size, unsigned int m, unsigned int reduced_size, unsigned int j) {
	uint64_t d = uint64_t(out_size) << m;
	int64_t p = int64_t((uint64_t(in_size) * (256 * uint64_t(j) + 128) + d / 2) / d) - 128;
	int64_t index = (p >= 0)? p / 256 : -((-p + 255) / 256);
	if(index < 0)
		return {0, true, 0};
	if(index > int64_t(reduced_size) - 2)
		return {reduced_size - 1, true, 0};
	return {unsigned(index), false, unsigned(p - index * 256)};
}

Image ReferenceBilinear(unsigned int in_width, unsigned int in_height, const Image& reduced, unsigned int mx, unsigned int my,
						unsigned int out_width, unsigned int out_height) {
	Image out(out_width, out_height);
	for(unsigned int i = 0; i < out_height; ++i) {
		Sample row = SamplePosition(in_height, out_height, my, reduced.height, i);
		for(unsigned int j = 0; j < out_width; ++j) {
			Sample column = SamplePosition(in_width, out_width, mx, reduced.width, j);
			auto horizontal = [&](unsigned int y, unsigned int c) -> unsigned int {
				if(column.single)
					return reduced.Pixel(column.first, y)[c];
				unsigned int t = column.weight;
				return ((256 - t) * reduced.Pixel(column.first, y)[c] + t * reduced.Pixel(column.first + 1, y)[c] + 128) >> 8;
			};
			for(unsigned int c = 0; c < 4; ++c) {
				unsigned int value = horizontal(row.first, c);
				if(!row.single)
					value = ((256 - row.weight) * value + row.weight * horizontal(row.first + 1, c) + 128) >> 8;
				out.Pixel(j, i)[c] = uint8_t(value);
			}
		}
	}
	return out;
}

enum Stages { MIPMAP, BILINEAR, BOTH };

Image ReferenceScale(const Image& in, unsigned int out_width, unsigned int out_height, unsigned int mx, unsigned int my, Stages stages) {
	switch(stages) {
		case MIPMAP: return ReferenceMipMap(in, mx, my);
		case BILINEAR: return ReferenceBilinear(in.width, in.height, in, 0, 0, out_width, out_height);
		case BOTH: return ReferenceBilinear(in.width, in.height, ReferenceMipMap(in, mx, my), mx, my, out_width, out_height);
	}
	return Image(0, 0);
}

class ScalerTest : public testing::Test {
protected:
	void SetUp() override { CPUFeatures::Detect(); }

	struct Version {
		const char* name;
		decltype(&Scale_BGRA_Fallback) scale;
		MipMapFunction mipmap;
	};
	std::vector<Version> Versions() const {
		std::vector<Version> versions = {{"portable", Scale_BGRA_Fallback, MipMap_BGRA_Fallback}};
		if(CPUFeatures::HasSSSE3Path())
			versions.push_back({"SSSE3", Scale_BGRA_SSSE3, MipMap_BGRA_SSSE3});
		return versions;
	}

	// Scales `in` with every version and compares with `expected`; nothing outside the output is
	// written.
	void ExpectScale(const BGRAImage& in, const Image& expected) {
		for(const Version& version : Versions()) {
			SCOPED_TRACE(version.name);
			GuardedPlane out(size_t(expected.width) * 4, expected.height);
			version.scale(in.width, in.height, in.data, in.stride, expected.width, expected.height, out.Data(), out.Stride());
			ASSERT_EQ(out.Content(size_t(expected.width) * 4, expected.height), expected.bytes);
			EXPECT_EQ(out.ChangedOutside(size_t(expected.width) * 4, expected.height), 0u);
		}
	}
};

// Factor choice and stages: exact mipmap, bilinear alone, mipmap then bilinear, and each way of
// capping the factors at 8 together.
TEST_F(ScalerTest, FactorsAndStages) {
	struct Case {
		unsigned int in_width, in_height, out_width, out_height;
		unsigned int mx, my;
		Stages stages;
	};
	const Case CASES[] = {
		{1920, 1080, 960, 540, 1, 1, MIPMAP},
		{1920, 1080, 1920, 540, 0, 1, MIPMAP},
		{1920, 1080, 1280, 720, 0, 0, BILINEAR},
		{3840, 2160, 1280, 720, 1, 1, BOTH},
		{1281, 720, 640, 360, 1, 1, BOTH},      // odd width: the reduced image is 641 wide
		{10000, 10000, 10, 10, 4, 4, BOTH},     // 9 + 9: both above 4
		{4000, 40, 4, 1, 4, 4, BOTH},           // 9 + 5
		{64, 2048, 8, 2, 3, 5, BOTH},           // 3 + 10: mx <= 4 keeps mx
		{2050, 17, 2, 8, 7, 1, BOTH},           // 10 + 1: my <= 4 keeps my
	};
	uint32_t seed = 100;
	for(const Case& c : CASES) {
		SCOPED_TRACE(std::to_string(c.in_width) + "x" + std::to_string(c.in_height) + " to " + std::to_string(c.out_width) + "x" + std::to_string(c.out_height));
		BGRAImage in(c.in_width, c.in_height, ++seed);
		ExpectScale(in, ReferenceScale(Image(in), c.out_width, c.out_height, c.mx, c.my, c.stages));
	}
}

TEST_F(ScalerTest, ExactHalvingAveragesEachBlock) {
	BGRAImage in(4, 2, 1);
	GuardedPlane out(8, 1);
	Scale_BGRA_Fallback(4, 2, in.data, in.stride, 2, 1, out.Data(), out.Stride());
	for(unsigned int c = 0; c < 4; ++c) {
		unsigned int sum = in.Pixel(2, 0)[c] + in.Pixel(3, 0)[c] + in.Pixel(2, 1)[c] + in.Pixel(3, 1)[c];
		EXPECT_EQ(out.Row(0)[4 + c], (sum + 2) >> 2);
	}
}

// Random images of awkward sizes, down and up, including reduced images of one pixel width or height.
TEST_F(ScalerTest, RandomSizesMatchFormulasInBothVersions) {
	const struct { unsigned int in_width, in_height, out_width, out_height; } SIZES[] = {
		{1, 1, 7, 5}, {7, 5, 1, 1}, {2, 9, 3, 2}, {33, 17, 16, 8}, {33, 17, 15, 9}, {100, 3, 7, 1},
		{5, 300, 2, 11}, {640, 480, 123, 77}, {123, 77, 640, 480}, {1025, 3, 3, 3}, {3, 1, 11, 1},
		{320, 240, 1280, 960}, {17, 13, 18, 12},
	};
	uint32_t seed = 200;
	for(const auto& size : SIZES) {
		SCOPED_TRACE(std::to_string(size.in_width) + "x" + std::to_string(size.in_height) + " to " + std::to_string(size.out_width) + "x" + std::to_string(size.out_height));
		BGRAImage in(size.in_width, size.in_height, ++seed);
		unsigned int mx = 0, my = 0;
		while((size.out_width << (mx + 1)) <= size.in_width)
			++mx;
		while((size.out_height << (my + 1)) <= size.in_height)
			++my;
		bool exact = (size.out_width << mx) == size.in_width && (size.out_height << my) == size.in_height;
		Stages stages = exact? MIPMAP : (mx == 0 && my == 0)? BILINEAR : BOTH;
		ExpectScale(in, ReferenceScale(Image(in), size.out_width, size.out_height, mx, my, stages));
	}
}

// Enlarging: output pixels left of the first source pixel centre repeat the first column, right of
// the last centre the last column.
TEST_F(ScalerTest, EnlargingRepeatsEdgeColumns) {
	BGRAImage in(320, 240, 7);
	for(unsigned int y = 1; y < in.height; ++y)
		std::copy(in.Pixel(0, 0), in.Pixel(0, 0) + 4 * 320, in.Pixel(0, y));
	for(const Version& version : Versions()) {
		SCOPED_TRACE(version.name);
		GuardedPlane out(1280 * 4, 960);
		version.scale(320, 240, in.data, in.stride, 1280, 960, out.Data(), out.Stride());
		for(unsigned int y : {0u, 1u, 480u, 959u}) {
			for(unsigned int c = 0; c < 4; ++c) {
				EXPECT_EQ(out.Row(y)[c], in.Pixel(0, 0)[c]);
				EXPECT_EQ(out.Row(y)[4 + c], in.Pixel(0, 0)[c]);
				EXPECT_EQ(out.Row(y)[4 * 1278 + c], in.Pixel(319, 0)[c]);
				EXPECT_EQ(out.Row(y)[4 * 1279 + c], in.Pixel(319, 0)[c]);
			}
		}
	}
}

// Partial blocks at the right and bottom edges, for unrolled and general factor pairs.
TEST_F(ScalerTest, MipMapCompletesPartialBlocks) {
	const struct { unsigned int width, height, mx, my; } CASES[] = {
		{1281, 3, 1, 1}, {13, 11, 2, 3}, {5, 7, 0, 2}, {21, 2, 3, 0}, {70, 9, 5, 2}, {9, 35, 1, 4}, {3, 300, 0, 8}, {37, 37, 4, 4},
	};
	uint32_t seed = 300;
	for(const auto& c : CASES) {
		SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " + std::to_string(c.mx) + "," + std::to_string(c.my));
		BGRAImage in(c.width, c.height, ++seed);
		Image expected = ReferenceMipMap(Image(in), c.mx, c.my);
		for(const Version& version : Versions()) {
			SCOPED_TRACE(version.name);
			GuardedPlane out(size_t(expected.width) * 4, expected.height);
			version.mipmap(c.width, c.height, in.data, in.stride, out.Data(), out.Stride(), c.mx, c.my);
			ASSERT_EQ(out.Content(size_t(expected.width) * 4, expected.height), expected.bytes);
			EXPECT_EQ(out.ChangedOutside(size_t(expected.width) * 4, expected.height), 0u);
			if(c.width == 1281) {
				// The last output column averages the last input column with itself.
				for(unsigned int ch = 0; ch < 4; ++ch)
					EXPECT_EQ(out.Row(0)[640 * 4 + ch], (2 * in.Pixel(1280, 0)[ch] + 2 * in.Pixel(1280, 1)[ch] + 2) >> 2);
			}
		}
	}
}

TEST_F(ScalerTest, EqualSizesCopy) {
	for(const Version& version : Versions()) {
		SCOPED_TRACE(version.name);
		BGRAImage in(37, 5, 8, 4, 12);

		// Equal strides: one block that ends at the last pixel, so a buffer without the last row's
		// padding is not overrun.
		GuardedPlane same(in.stride, 5, 0, in.stride);
		version.scale(37, 5, in.data, in.stride, 37, 5, same.Data(), same.Stride());
		EXPECT_EQ(same.Content(37 * 4, 5), Image(in).bytes);
		EXPECT_EQ(same.ChangedFrom(size_t(in.stride) * 4 + 37 * 4), 0u);

		// Different strides: rows only, padding untouched.
		GuardedPlane other(37 * 4, 5);
		version.scale(37, 5, in.data, in.stride, 37, 5, other.Data(), other.Stride());
		EXPECT_EQ(other.Content(37 * 4, 5), Image(in).bytes);
		EXPECT_EQ(other.ChangedOutside(37 * 4, 5), 0u);

		// An empty output: nothing written.
		GuardedPlane empty(16, 4);
		version.scale(37, 5, in.data, in.stride, 0, 4, empty.Data(), empty.Stride());
		version.scale(37, 5, in.data, in.stride, 4, 0, empty.Data(), empty.Stride());
		EXPECT_EQ(empty.ChangedOutside(0, 0), 0u);
	}
}

}
