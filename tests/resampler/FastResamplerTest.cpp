#include "processing/FastResampler.h"

#include "av/Exceptions.h"
#include "main/CPUFeatures.h"
#include "resampler/SineReference.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const QString RATIO_LINE = "Resample ratio is ";

// Runs every test twice: with the SSE2 kernels (where the processor has them) and with the portable ones.
class FastResamplerTest : public testing::TestWithParam<bool> {

protected:
	bool m_saved_mmx, m_saved_sse, m_saved_sse2;

	void SetUp() override {
		CPUFeatures::Detect();
		m_saved_mmx = CPUFeatures::s_mmx;
		m_saved_sse = CPUFeatures::s_sse;
		m_saved_sse2 = CPUFeatures::s_sse2;
		if(GetParam() && !CPUFeatures::s_sse2)
			GTEST_SKIP() << "no SSE2 on this processor";
		if(!GetParam())
			CPUFeatures::s_sse2 = false;
	}
	void TearDown() override {
		CPUFeatures::s_mmx = m_saved_mmx;
		CPUFeatures::s_sse = m_saved_sse;
		CPUFeatures::s_sse2 = m_saved_sse2;
	}

};

std::string KernelName(const testing::TestParamInfo<bool>& info) {
	return info.param? "SSE2" : "Portable";
}

// Feeds `input` (interleaved) in blocks of `block` frames and returns the frames now in `out`.
unsigned int Feed(FastResampler& resampler, double ratio, double drift, const std::vector<float>& input,
		size_t block, TempBuffer<float>& out, unsigned int offset) {
	unsigned int channels = resampler.GetChannels();
	size_t frames = input.size() / channels;
	for(size_t pos = 0; pos < frames; pos += block) {
		size_t count = std::min(block, frames - pos);
		offset = resampler.Resample(ratio, drift, input.data() + pos * channels, (unsigned int) count, out, offset);
	}
	return offset;
}

std::vector<float> Noise(size_t floats, unsigned int seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
	std::vector<float> data(floats);
	for(float& v : data)
		v = dist(rng);
	return data;
}

}

TEST(FastResamplerTable, KaiserWindow) {
	EXPECT_EQ(kaiser7_table[1], 1.0f);
	EXPECT_NEAR(kaiser7_table[65], 0.00593141, 5e-9);
	EXPECT_EQ(kaiser7_table[0], kaiser7_table[2]); // w(-1/64) = w(1/64)
	for(int k = 0; k <= 64; ++k) {
		double x = k / 64.0;
		double w = std::cyl_bessel_i(0.0, 7.0 * std::sqrt(1.0 - x * x)) / std::cyl_bessel_i(0.0, 7.0);
		EXPECT_FLOAT_EQ(kaiser7_table[1 + k], (float) w) << "k = " << k;
	}
	for(int i = 66; i < 76; ++i)
		EXPECT_EQ(kaiser7_table[i], 0.0f);
}

TEST_P(FastResamplerTest, FilterSizeFollowsRatio) {
	const struct {
		double ratio;
		unsigned int length, rows;
		const char* line;
	} cases[] = {
		{1.0, 48, 232, "Resample ratio is 1.0000 (was 0.0000)."},
		// 0.91875 is a little less in binary.
		{44100.0 / 48000.0, 48, 232, "Resample ratio is 0.9187 (was 0.0000)."},
		{0.001, 48, 232, "Resample ratio is 0.0010 (was 0.0000)."},
		{2.0, 96, 116, "Resample ratio is 2.0000 (was 0.0000)."},
		// a = 0.151: L = 4 * lrintf(72.85), n = lrintf(38.66).
		{6.0, 292, 39, "Resample ratio is 6.0000 (was 0.0000)."},
		// a = 0.000906: L = 4 * lrintf(12141.3); 256 * a rounds to 0, so one row.
		{1000.0, 48564, 1, "Resample ratio is 1000.0000 (was 0.0000)."},
	};
	std::vector<float> input(10 * 2, 0.25f);
	for(const auto& c : cases) {
		SCOPED_TRACE(c.line);
		testsupport::LogCapture log;
		FastResampler resampler(2, 0.9f);
		EXPECT_EQ(resampler.GetFilterLength(), 0u);
		EXPECT_EQ(resampler.GetOutputLatency(), 0.0);
		TempBuffer<float> out;
		resampler.Resample(c.ratio, 1.0, input.data(), 10, out, 0);
		EXPECT_EQ(resampler.GetFilterLength(), c.length);
		EXPECT_EQ(resampler.GetFilterRows(), c.rows);
		EXPECT_EQ(log.Count(QString("[FastResampler::Resample] ") + c.line), 1) << log.Dump().toStdString();
		// The same ratio again neither rebuilds nor logs.
		resampler.Resample(c.ratio, 1.0, input.data(), 10, out, 0);
		EXPECT_EQ(log.Count(RATIO_LINE), 1);
	}
}

TEST_P(FastResamplerTest, RangeLimits) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const struct {
		double ratio, drift;
		const char* error; // null: accepted
	} cases[] = {
		{0.0009, 1.0, "Error: Resample ratio is out of range!"},
		{1001.0, 1.0, "Error: Resample ratio is out of range!"},
		{nan, 1.0, "Error: Resample ratio is out of range!"},
		{1.0, 0.09, "Error: Drift ratio is out of range!"},
		{1.0, 10.5, "Error: Drift ratio is out of range!"},
		{1.0, nan, "Error: Drift ratio is out of range!"},
		{0.001, 1.0, nullptr},
		{1000.0, 1.0, nullptr},
		{1.0, 0.1, nullptr},
		{1.0, 10.0, nullptr},
	};
	std::vector<float> first = sinereference::MakeSine(480, 2, 48000.0, 1000.0, 0.5);
	std::vector<float> second = Noise(480 * 2, 1);
	for(const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << ", drift " << c.drift);
		testsupport::LogCapture log;
		FastResampler tested(2, 1.0f), twin(2, 1.0f);
		TempBuffer<float> out_tested, out_twin;
		unsigned int n_tested = Feed(tested, 1.0, 1.0, first, 480, out_tested, 0);
		unsigned int n_twin = Feed(twin, 1.0, 1.0, first, 480, out_twin, 0);

		if(c.error != nullptr) {
			EXPECT_THROW(tested.Resample(c.ratio, c.drift, second.data(), 480, out_tested, n_tested), ResamplerException);
			EXPECT_EQ(log.Count(QString("[FastResampler::Resample] ") + c.error), 1) << log.Dump().toStdString();
			// A rejected call changes nothing: the stream goes on exactly as in the twin.
			n_tested = Feed(tested, 1.0, 1.0, second, 480, out_tested, n_tested);
			n_twin = Feed(twin, 1.0, 1.0, second, 480, out_twin, n_twin);
			ASSERT_EQ(n_tested, n_twin);
			for(size_t i = 0; i < (size_t) n_tested * 2; ++i)
				ASSERT_EQ(out_tested[i], out_twin[i]) << "float " << i;
			EXPECT_EQ(tested.GetInputLatency(), twin.GetInputLatency());
		} else {
			EXPECT_NO_THROW(tested.Resample(c.ratio, c.drift, second.data(), 480, out_tested, n_tested));
			EXPECT_EQ(log.Count("Error: "), 0) << log.Dump().toStdString();
			EXPECT_NO_THROW(tested.Resample(c.ratio, c.drift, nullptr, 0, out_tested, 0));
		}
	}
}

TEST_P(FastResamplerTest, FlushBeforeDataKeepsOffset) {
	testsupport::LogCapture log;
	FastResampler resampler(2, 0.9f);
	TempBuffer<float> out;
	out.Alloc(14);
	for(int i = 0; i < 14; ++i)
		out[i] = (float) i;
	EXPECT_EQ(resampler.Resample(1.0, 1.0, nullptr, 0, out, 7), 7u);
	EXPECT_EQ(resampler.Resample(2.0, 1.0, nullptr, 0, out, 7), 7u);
	EXPECT_EQ(resampler.GetFilterLength(), 0u);
	EXPECT_EQ(resampler.GetInputLatency(), 0.0);
	EXPECT_EQ(resampler.GetOutputLatency(), 0.0);
	for(int i = 0; i < 14; ++i)
		EXPECT_EQ(out[i], (float) i);
	EXPECT_EQ(log.Count(RATIO_LINE), 0);

	// The flushes did not count as a first ratio.
	std::vector<float> input(100 * 2, 0.5f);
	resampler.Resample(2.0, 1.0, input.data(), 100, out, 7);
	EXPECT_EQ(log.Count("Resample ratio is 2.0000 (was 0.0000)."), 1) << log.Dump().toStdString();
}

// Ratio 1: the first real sample sits at the filter's centre, so after the first L/2 frames every
// input frame gives one output frame, at the same index. Row 0 at fraction 0 has the exact value
// a * gain at its centre tap.
TEST_P(FastResamplerTest, UnitRatioGivesOneFramePerFrameAfterDelay) {
	const float gain = 0.9f;
	FastResampler resampler(2, gain);
	TempBuffer<float> out;
	std::vector<float> block(100 * 2, 0.0f);
	block[50 * 2 + 0] = 1.0f; // left impulse at frame 50
	block[60 * 2 + 1] = 1.0f; // right impulse at frame 60

	unsigned int total = resampler.Resample(1.0, 1.0, block.data(), 100, out, 0);
	EXPECT_EQ(total, 100u - 24u);
	EXPECT_DOUBLE_EQ(resampler.GetInputLatency(), 24.0);
	EXPECT_DOUBLE_EQ(resampler.GetOutputLatency(), 24.0);

	std::fill(block.begin(), block.end(), 0.0f);
	for(int i = 0; i < 20; ++i) {
		unsigned int next = resampler.Resample(1.0, 1.0, block.data(), 100, out, total);
		ASSERT_EQ(next, total + 100) << "block " << i;
		ASSERT_DOUBLE_EQ(resampler.GetInputLatency(), 24.0);
		total = next;
	}

	// Each impulse comes out centred on its own frame, on its own channel only.
	EXPECT_EQ(out[50 * 2 + 0], 0.906f * gain);
	EXPECT_EQ(out[60 * 2 + 1], 0.906f * gain);
	for(unsigned int k = 0; k < total; ++k) {
		if(std::abs((int) k - 50) >= 24) {
			ASSERT_EQ(out[k * 2 + 0], 0.0f) << "left frame " << k;
		}
		if(std::abs((int) k - 60) >= 24) {
			ASSERT_EQ(out[k * 2 + 1], 0.0f) << "right frame " << k;
		}
	}
	for(int d = 1; d < 24; ++d) {
		EXPECT_EQ(out[(50 - d) * 2], out[(50 + d) * 2]) << d;
		EXPECT_LT(std::abs(out[(50 + d) * 2]), 0.906f * gain) << d;
	}

	// A flush lets out the last L/2 frames: all 2100 input frames came out.
	EXPECT_EQ(resampler.Resample(1.0, 1.0, nullptr, 0, out, total), 2100u);
	EXPECT_EQ(resampler.GetInputLatency(), 0.0);
}

// A drift of 1.001 makes each output frame advance 1.001 input frames, from the first frame after
// the change; the filter stays as it is.
TEST_P(FastResamplerTest, DriftChangeTakesEffectAtOnce) {
	testsupport::LogCapture log;
	FastResampler resampler(2, 0.9f);
	TempBuffer<float> out;
	std::vector<float> block = sinereference::MakeSine(480, 2, 48000.0, 1000.0, 0.5);

	unsigned int total = 0;
	size_t fed = 0;
	for(int i = 0; i < 20; ++i) {
		total = resampler.Resample(1.0, 1.0, block.data(), 480, out, total);
		fed += 480;
	}
	EXPECT_EQ(total, fed - 24);

	unsigned int switch_total = total;
	for(int i = 0; i < 100; ++i) {
		total = resampler.Resample(1.0, 1.001, block.data(), 480, out, total);
		fed += 480;
		// The next output frame's position in input frames, as the latency tells it.
		double next_time = (double) fed - resampler.GetInputLatency();
		ASSERT_NEAR(next_time, switch_total + (total - switch_total) * 1.001, 1e-6) << "block " << i;
		ASSERT_NEAR(resampler.GetOutputLatency(), resampler.GetInputLatency() / 1.001, 1e-9);
	}
	EXPECT_NEAR(total - switch_total, 48000 / 1.001, 1.0);
	EXPECT_EQ(resampler.GetFilterLength(), 48u);
	EXPECT_EQ(log.Count(RATIO_LINE), 1);
}

// A new ratio first drains the old filter: every frame of the old stream comes out at the old ratio.
TEST_P(FastResamplerTest, RatioChangeFlushesOldFilter) {
	testsupport::LogCapture log;
	FastResampler resampler(1, 1.0f);
	TempBuffer<float> out;
	std::vector<float> first(1000, 0.5f), second(480, 0.5f);
	unsigned int total = resampler.Resample(1.0, 1.0, first.data(), 1000, out, 0);
	EXPECT_EQ(total, 1000u - 24u);

	total = resampler.Resample(2.0, 1.0, second.data(), 480, out, total);
	EXPECT_EQ(log.Count("Resample ratio is 2.0000 (was 1.0000)."), 1) << log.Dump().toStdString();
	EXPECT_EQ(resampler.GetFilterLength(), 96u);
	EXPECT_EQ(resampler.GetFilterRows(), 116u);
	// 1000 frames of the old stream, then output frames k = 0 ... 215 of the new one: frame k is
	// centred on input frame 2k and needs input up to 2k + 48 <= 479.
	EXPECT_EQ(total, 1000u + 216u);
	// The old stream's last frame is centred on the last real frame, with silence after it: the
	// centre tap (a) and half of the rest ((1 - a) / 2) see the level. Same for the new stream's first.
	EXPECT_NEAR(out[999], 0.5f * (1.0f + 0.906f) / 2.0f, 0.005f);
	EXPECT_NEAR(out[1000], 0.5f * (1.0f + 0.453f) / 2.0f, 0.005f);
	EXPECT_NEAR(out[1100], 0.5f, 0.01f);
}

// Input split into calls of any size gives the same output as one call, whose batches are
// limited to 256 L frames; the output buffer keeps what earlier calls wrote while it grows.
TEST_P(FastResamplerTest, BlockSizeDoesNotMatter) {
	const double ratio = 44100.0 / 48000.0;
	std::vector<float> input = Noise(44100 * 2 * 2, 7);
	const size_t blocks[] = {1, 441, 5000, 44100 * 2};
	std::vector<float> reference;
	for(size_t block : blocks) {
		SCOPED_TRACE(testing::Message() << "block " << block);
		FastResampler resampler(2, 0.9f);
		TempBuffer<float> out;
		unsigned int total = Feed(resampler, ratio, 1.0, input, block, out, 0);
		total = resampler.Resample(ratio, 1.0, nullptr, 0, out, total);
		// The whole input, converted to the output rate.
		EXPECT_NEAR(total, 44100 * 2 / ratio, 1.0);
		if(reference.empty()) {
			reference.assign(out.GetData(), out.GetData() + (size_t) total * 2);
			continue;
		}
		size_t common = std::min(reference.size(), (size_t) total * 2);
		EXPECT_GE(common + 2, reference.size());
		for(size_t i = 0; i < common; ++i)
			ASSERT_NEAR(out[i], reference[i], 1e-5f) << "float " << i;
	}
}

// A 1 kHz sine compared with the exact sine at the times the reported latency gives.
TEST_P(FastResamplerTest, SineQuality) {
	const struct {
		double rate_in, rate_out;
		unsigned int channels;
		double min_snr_db;
	} cases[] = {
		{44100.0, 48000.0, 2, 75.0},
		{48000.0, 44100.0, 1, 75.0},
		{96000.0, 48000.0, 2, 75.0},
		{48000.0, 48000.0, 6, 75.0},
		{22050.0, 48000.0, 3, 75.0},
	};
	for(const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.rate_in << " -> " << c.rate_out << ", " << c.channels << " channels");
		const double ratio = c.rate_in / c.rate_out, amplitude = 0.5;
		FastResampler resampler(c.channels, 1.0f);
		TempBuffer<float> out;
		std::vector<float> input = sinereference::MakeSine((size_t) c.rate_in, c.channels, c.rate_in, 1000.0, amplitude);
		unsigned int total = Feed(resampler, ratio, 1.0, input, 1024, out, 0);

		// Output frame `total` would be at input time N_in / rate_in minus the output latency.
		double offset_s = (double) (input.size() / c.channels) / c.rate_in - (total + resampler.GetOutputLatency()) / c.rate_out;
		EXPECT_NEAR(offset_s, 0.0, 1e-9);
		size_t first = resampler.GetFilterLength(), last = total - resampler.GetFilterLength();
		double fitted_s = sinereference::FitSineOffset(out.GetData(), c.channels, first, last, c.rate_out, 1000.0);
		EXPECT_NEAR(fitted_s * c.rate_out, offset_s * c.rate_out, 0.001); // in output frames
		double snr = sinereference::SineSnr(out.GetData(), c.channels, first, last, c.rate_out, 1000.0, amplitude, offset_s);
		std::cout << "[ SNR      ] " << c.rate_in << " -> " << c.rate_out << " Hz, " << c.channels << " channels ("
				<< (GetParam()? "SSE2" : "portable") << "): " << snr << " dB" << std::endl;
		EXPECT_GE(snr, c.min_snr_db);
	}
}

// The SSE2 and portable kernels give the same resampled audio within float rounding.
TEST(FastResamplerKernelChoice, SSE2MatchesPortable) {
	CPUFeatures::Detect();
	if(!(CPUFeatures::s_mmx && CPUFeatures::s_sse && CPUFeatures::s_sse2))
		GTEST_SKIP() << "no SSE2 on this processor";
	const struct {
		double ratio, drift;
	} rates[] = {{44100.0 / 48000.0, 1.0}, {2.0, 1.0}, {1.0, 1.0005}, {0.25, 0.999}};
	for(unsigned int channels : {1u, 2u, 3u, 6u}) {
		for(const auto& r : rates) {
			SCOPED_TRACE(testing::Message() << channels << " channels, ratio " << r.ratio << ", drift " << r.drift);
			std::vector<float> input = Noise(9000 * channels, channels);
			TempBuffer<float> out_sse2, out_portable;
			CPUFeatures::s_sse2 = true;
			FastResampler sse2(channels, 0.9f);
			unsigned int n_sse2 = Feed(sse2, r.ratio, r.drift, input, 1000, out_sse2, 0);
			n_sse2 = sse2.Resample(r.ratio, r.drift, nullptr, 0, out_sse2, n_sse2);
			CPUFeatures::s_sse2 = false;
			FastResampler portable(channels, 0.9f);
			unsigned int n_portable = Feed(portable, r.ratio, r.drift, input, 1000, out_portable, 0);
			n_portable = portable.Resample(r.ratio, r.drift, nullptr, 0, out_portable, n_portable);
			CPUFeatures::s_sse2 = true;
			ASSERT_EQ(n_sse2, n_portable);
			for(size_t i = 0; i < (size_t) n_sse2 * channels; ++i)
				ASSERT_NEAR(out_sse2[i], out_portable[i], 2e-6f) << "float " << i;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastResamplerTest, testing::Values(true, false), KernelName);
