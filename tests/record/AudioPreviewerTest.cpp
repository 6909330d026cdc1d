// The recording page's level meters: sample formats, peak and RMS per channel, how often the
// levels move, and the bars they paint.
#include "gui/AudioPreviewer.h"

#include "av/Clock.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

template<typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& samples) {
	std::vector<uint8_t> bytes(samples.size() * sizeof(T));
	std::memcpy(bytes.data(), samples.data(), bytes.size());
	return bytes;
}

void Feed(AudioPreviewer& previewer, unsigned int channels, AVSampleFormat format, const std::vector<uint8_t>& bytes) {
	unsigned int sample_count = unsigned(bytes.size() / av_get_bytes_per_sample(format) / channels);
	previewer.ReadAudioSamples(channels, 48000, format, sample_count, bytes.data(), 0);
}

// A mono S16 block of `count` samples at `level` (full scale 1).
std::vector<uint8_t> MonoBlock(float level, size_t count = 480) {
	return Bytes(std::vector<int16_t>(count, int16_t(std::lrint(level * 32767.0f))));
}

bool Near(QRgb pixel, int r, int g, int b) {
	return std::abs(qRed(pixel) - r) <= 4 && std::abs(qGreen(pixel) - g) <= 4 && std::abs(qBlue(pixel) - b) <= 4;
}

}

TEST(AudioPreviewer, ConvertsEachSampleFormatToLevels) {
	struct Case { const char* name; AVSampleFormat format; std::vector<uint8_t> bytes; float peak, rms; };
	const Case cases[] = {
		{"s16", AV_SAMPLE_FMT_S16, Bytes(std::vector<int16_t>{-32768, 16384}), 1.0f, std::sqrt((1.0f + 0.25f) / 2.0f)},
		{"s32", AV_SAMPLE_FMT_S32, Bytes(std::vector<int32_t>{1073741824, -536870912}), 0.5f, std::sqrt((0.25f + 0.0625f) / 2.0f)},
		{"flt", AV_SAMPLE_FMT_FLT, Bytes(std::vector<float>{0.25f, -0.75f}), 0.75f, std::sqrt((0.0625f + 0.5625f) / 2.0f)},
		{"dbl (not shown)", AV_SAMPLE_FMT_DBL, Bytes(std::vector<double>{1.0, -1.0}), 0.0f, 0.0f},
		{"s16p (not shown)", AV_SAMPLE_FMT_S16P, Bytes(std::vector<int16_t>{-32768, 32767}), 0.0f, 0.0f},
	};
	for(const Case& c : cases) {
		AudioPreviewer previewer;
		// The first block after creation is shown at once.
		Feed(previewer, 1, c.format, c.bytes);
		std::vector<AudioPreviewer::ChannelData> channels = previewer.GetChannelData();
		ASSERT_EQ(channels.size(), 1u) << c.name;
		EXPECT_FLOAT_EQ(channels[0].current_peak, c.peak) << c.name;
		EXPECT_FLOAT_EQ(channels[0].current_rms, c.rms) << c.name;
	}
}

TEST(AudioPreviewer, KeepsChannelsApartAndFollowsTheirNumber) {
	AudioPreviewer previewer;
	// Left full scale, right silent, interleaved.
	Feed(previewer, 2, AV_SAMPLE_FMT_S16, Bytes(std::vector<int16_t>{-32768, 0, -32768, 0}));
	std::vector<AudioPreviewer::ChannelData> channels = previewer.GetChannelData();
	ASSERT_EQ(channels.size(), 2u);
	EXPECT_FLOAT_EQ(channels[0].current_peak, 1.0f);
	EXPECT_FLOAT_EQ(channels[0].current_rms, 1.0f);
	EXPECT_FLOAT_EQ(channels[1].current_peak, 0.0f);
	EXPECT_FLOAT_EQ(channels[1].current_rms, 0.0f);

	// An empty block changes nothing, not even the number of channels.
	previewer.ReadAudioSamples(6, 48000, AV_SAMPLE_FMT_S16, 0, nullptr, 0);
	EXPECT_EQ(previewer.GetChannelData().size(), 2u);

	previewer.Reset();
	channels = previewer.GetChannelData();
	ASSERT_EQ(channels.size(), 1u);
	EXPECT_EQ(channels[0].current_peak, 0.0f);
	EXPECT_EQ(channels[0].current_rms, 0.0f);
	EXPECT_EQ(channels[0].next_peak, 0.0f);
	EXPECT_EQ(channels[0].next_rms, 0.0f);
}

TEST(AudioPreviewer, UpdatesAtMostTwentyTimesASecondFromAllSamplesSinceTheLast) {
	AudioPreviewer previewer;
	int updates = 0;
	QObject::connect(&previewer, &AudioPreviewer::NeedsUpdate, [&]() { ++updates; });
	auto pause = []() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

	// Blocks every millisecond for at least 300 ms: levels move about every 50 ms, not every block.
	int64_t start = hrt_time_micro(), end;
	int blocks = 0;
	do {
		Feed(previewer, 1, AV_SAMPLE_FMT_S16, MonoBlock(0.1f));
		++blocks;
		pause();
		end = hrt_time_micro();
	} while(end - start < 300000);
	EXPECT_GE(updates, 3);
	EXPECT_LE(updates, (end - start) / 50000 + 2) << blocks << " blocks";

	// A loud block between two updates is not lost: the next update shows its peak...
	int before = updates;
	std::vector<uint8_t> loud = MonoBlock(0.1f);
	loud[2] = 0x00; // one sample at -32768
	loud[3] = 0x80;
	Feed(previewer, 1, AV_SAMPLE_FMT_S16, loud);
	while(updates == before) {
		pause();
		Feed(previewer, 1, AV_SAMPLE_FMT_S16, MonoBlock(0.1f));
	}
	std::vector<AudioPreviewer::ChannelData> channels = previewer.GetChannelData();
	EXPECT_FLOAT_EQ(channels[0].current_peak, 1.0f);
	EXPECT_GT(channels[0].current_rms, 0.1f);
	EXPECT_LT(channels[0].current_rms, 0.2f);

	// ...and the one after starts afresh.
	before = updates;
	while(updates == before) {
		pause();
		Feed(previewer, 1, AV_SAMPLE_FMT_S16, MonoBlock(0.1f));
	}
	channels = previewer.GetChannelData();
	EXPECT_NEAR(channels[0].current_peak, 0.1f, 1e-4f);
	EXPECT_NEAR(channels[0].current_rms, 0.1f, 1e-4f);
}

TEST(AudioPreviewer, PaintsRmsAndPeakBarsPerChannel) {
	AudioPreviewer previewer;
	previewer.resize(201, 21);
	// Left: one full-scale sample among 10000, so the peak is 0 dB and the RMS -40 dB (half way).
	// Right: silence.
	std::vector<int16_t> samples(2 * 10000, 0);
	samples[0] = -32768;
	Feed(previewer, 2, AV_SAMPLE_FMT_S16, Bytes(samples));
	ASSERT_FLOAT_EQ(previewer.GetChannelData()[0].current_rms, 0.01f);

	// Rows 1..9 and 11..19 inside black outlines at rows 0, 10, 20 and columns 0, 200.
	QImage image = previewer.grab().toImage();
	EXPECT_TRUE(Near(image.pixel(50, 5), 127, 255, 0));    // bright gradient, a quarter across
	EXPECT_TRUE(Near(image.pixel(99, 5), 250, 255, 0));    // bright up to the RMS position
	EXPECT_TRUE(Near(image.pixel(100, 5), 150, 150, 0));   // dark from there
	EXPECT_TRUE(Near(image.pixel(150, 5), 150, 75, 0));
	EXPECT_TRUE(Near(image.pixel(199, 5), 150, 1, 0));     // the peak reaches the right edge
	for(int x = 1; x < 200; ++x)
		ASSERT_TRUE(Near(image.pixel(x, 15), 200, 200, 200)) << x; // silence draws no bar
	for(QPoint p : {QPoint(0, 5), QPoint(200, 5), QPoint(100, 0), QPoint(100, 10), QPoint(100, 20), QPoint(0, 15)})
		EXPECT_TRUE(Near(image.pixel(p), 0, 0, 0)) << p.x() << "," << p.y();
}
