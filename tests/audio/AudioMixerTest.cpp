// The mixer driven directly by test sources: conversion, resampling across packets, the secondary
// queue, clamping and holes.

#include "audio/AudioSinkRecorder.h"
#include "audio/FakeAudio.h"

#include "input/AudioMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>

using audiotest::AudioEvent;
using audiotest::AudioSinkRecorder;
using fakeaudio::EncodeSamples;

namespace {

// A source the test pushes from its own thread.
class TestSource : public AudioSource {
public:
	~TestSource() {}
	void Push(AVSampleFormat format, unsigned int channels, unsigned int rate, const std::vector<uint8_t>& data, int64_t timestamp = 0) {
		unsigned int frames = unsigned(data.size() / (size_t(channels) * av_get_bytes_per_sample(format)));
		PushAudioSamples(channels, rate, format, frames, data.data(), timestamp);
	}
	void PushFloats(unsigned int channels, unsigned int rate, const std::vector<float>& samples, int64_t timestamp = 0) {
		PushAudioSamples(channels, rate, AV_SAMPLE_FMT_FLT, unsigned(samples.size() / channels),
						 reinterpret_cast<const uint8_t*>(samples.data()), timestamp);
	}
};

// A mixer with a source on each input and a recorder on its output.
struct MixerRig {
	AudioMixer mixer;
	TestSource primary, secondary;
	AudioSinkRecorder out;
	MixerRig() {
		mixer.GetInput(0)->ConnectAudioSource(&primary);
		mixer.GetInput(1)->ConnectAudioSource(&secondary);
		out.ConnectAudioSource(&mixer);
	}
	// Every sample the mixer pushed, in order (holes skipped).
	std::vector<float> Output() const {
		std::vector<float> all;
		for(const AudioEvent& e : out.Events()) {
			if(e.hole)
				continue;
			EXPECT_EQ(e.channels, 2u);
			EXPECT_EQ(e.sample_rate, 48000u);
			EXPECT_EQ(e.format, AV_SAMPLE_FMT_FLT);
			std::vector<float> f = e.Floats();
			all.insert(all.end(), f.begin(), f.end());
		}
		return all;
	}
};

std::vector<float> Constant(size_t frames, unsigned int channels, float value) {
	return std::vector<float>(frames * channels, value);
}

double Sine(double frequency, double rate, uint64_t i, double amplitude) {
	return amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate);
}

}

TEST(AudioMixerConvert, ConvertsToStereoFloat) {
	struct Case {
		const char* what;
		AVSampleFormat format;
		unsigned int channels;
		std::vector<uint8_t> data;
		std::vector<float> expected;
	};
	auto s16 = [](std::vector<int16_t> v) { return std::vector<uint8_t>((uint8_t*) v.data(), (uint8_t*) (v.data() + v.size())); };
	auto s32 = [](std::vector<int32_t> v) { return std::vector<uint8_t>((uint8_t*) v.data(), (uint8_t*) (v.data() + v.size())); };
	auto flt = [](std::vector<float> v) { return std::vector<uint8_t>((uint8_t*) v.data(), (uint8_t*) (v.data() + v.size())); };
	const Case cases[] = {
		{"s16 mono to both sides", AV_SAMPLE_FMT_S16, 1, s16({-32768, 16384, 32767}),
		 {-1.0f, -1.0f, 0.5f, 0.5f, 32767.0f / 32768.0f, 32767.0f / 32768.0f}},
		{"s16 stereo", AV_SAMPLE_FMT_S16, 2, s16({-16384, 8192}), {-0.5f, 0.25f}},
		{"s32 with 24 valid bits", AV_SAMPLE_FMT_S32, 2, s32({INT32_MIN, 0x40000000, 0x7FFFFF00, -256}),
		 {-1.0f, 0.5f, float(0x7FFFFF00 / 2147483648.0), float(-256 / 2147483648.0)}},
		{"float 5.1 keeps the first two", AV_SAMPLE_FMT_FLT, 6, flt({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, -0.1f, -0.2f, 9, 9, 9, 9}),
		 {0.1f, 0.2f, -0.1f, -0.2f}},
		{"float out of range passes", AV_SAMPLE_FMT_FLT, 1, flt({1.5f}), {1.5f, 1.5f}},
		{"planar is unknown: silence", AV_SAMPLE_FMT_S16P, 2, s16({1000, 1000, 1000, 1000}), {0, 0, 0, 0}},
		{"double is unknown: silence", AV_SAMPLE_FMT_DBL, 1, std::vector<uint8_t>(16, 0x3F), {0, 0, 0, 0}},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<float> out = {7.0f};
		AudioMixer::ConvertToStereo(c.format, c.channels, unsigned(c.expected.size() / 2), c.data.data(), out);
		EXPECT_EQ(out, c.expected);
	}
}

TEST(AudioMixerResample, RunsOnSeamlesslyAcrossPacketBoundaries) {
	// Whatever the packet sizes, the output is the same as for one big packet.
	for(unsigned int rate : {8000u, 44100u, 48000u, 96000u}) {
		SCOPED_TRACE(rate);
		const size_t frames = 5000;
		std::vector<float> in(frames * 2);
		for(size_t i = 0; i < frames; ++i) {
			in[2 * i] = float(Sine(1000.0, rate, i, 0.8));
			in[2 * i + 1] = float(i) / float(frames);
		}
		AudioMixer::Resampler whole;
		std::vector<float> expected;
		AudioMixer::ResampleFrames(whole, rate, in.data(), frames, expected);

		std::mt19937 random(rate);
		AudioMixer::Resampler pieces;
		std::vector<float> out;
		for(size_t done = 0; done < frames; ) {
			size_t n = std::min<size_t>(frames - done, std::uniform_int_distribution<size_t>(0, 700)(random));
			AudioMixer::ResampleFrames(pieces, rate, in.data() + 2 * done, n, out);
			done += n;
		}
		// Equal up to the rounding of the running position, which is kept relative to the last packet.
		ASSERT_EQ(out.size(), expected.size());
		for(size_t i = 0; i < out.size(); ++i)
			ASSERT_NEAR(out[i], expected[i], 1e-6) << i;
		// Linear interpolation reproduces a ramp exactly (up to float rounding) at the output times.
		double step = double(rate) / 48000.0;
		ASSERT_EQ(expected.size() / 2, size_t(std::ceil(double(frames - 1) / step)));
		for(size_t j = 0; j < expected.size() / 2; ++j)
			ASSERT_NEAR(expected[2 * j + 1], double(j) * step / double(frames), 1e-6) << j;
	}
}

TEST(AudioMixerResample, At48000FramesPassThroughOneFrameLate) {
	AudioMixer::Resampler r;
	std::vector<float> out;
	std::vector<float> a = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
	std::vector<float> b = {0.4f, -0.4f, 0.5f, -0.5f};
	AudioMixer::ResampleFrames(r, 48000, a.data(), 3, out);
	EXPECT_EQ(out, (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f}));
	AudioMixer::ResampleFrames(r, 48000, b.data(), 0, out);
	AudioMixer::ResampleFrames(r, 48000, b.data(), 2, out);
	EXPECT_EQ(out, (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f}));
}

TEST(AudioMixer, NFramesInGiveNFramesOutAt48000) {
	MixerRig rig;
	const unsigned int sizes[] = {480, 1, 1024, 7, 441};
	for(unsigned int n : sizes)
		rig.primary.PushFloats(2, 48000, Constant(n, 2, 0.25f), 1000 + n);
	std::vector<AudioEvent> events = rig.out.Events();
	ASSERT_EQ(events.size(), 5u);
	for(size_t i = 0; i < 5; ++i) {
		EXPECT_EQ(events[i].sample_count, (i == 0)? sizes[i] - 1 : sizes[i]) << i;
		EXPECT_EQ(events[i].timestamp, 1000 + sizes[i]) << "the primary's timestamp is passed on";
	}
}

TEST(AudioMixer, MonoSecondaryAt44100JoinsAStereoPrimaryAt48000) {
	MixerRig rig;
	// 0.5 s in 10 ms packets: the secondary first each time, so it is never behind.
	const double primary_left = 1000.0, primary_right = 3000.0, mic = 440.0;
	for(uint64_t k = 0; k < 50; ++k) {
		rig.secondary.Push(AV_SAMPLE_FMT_S16, 1, 44100, EncodeSamples(AV_SAMPLE_FMT_S16, 1, k * 441, 441, [&](uint64_t i, unsigned int) {
			return Sine(mic, 44100, i, 0.3);
		}));
		rig.primary.Push(AV_SAMPLE_FMT_S32, 2, 48000, EncodeSamples(AV_SAMPLE_FMT_S32, 2, k * 480, 480, [&](uint64_t i, unsigned int ch) {
			return Sine((ch == 0)? primary_left : primary_right, 48000, i, 0.4);
		}));
	}
	std::vector<float> out = rig.Output();
	ASSERT_EQ(out.size(), size_t(50 * 480 - 1) * 2);
	// The last 0.4 s: 440 Hz has 176 periods in it, the others too.
	const float* block = out.data() + out.size() - 19200 * 2;
	for(unsigned int ch = 0; ch < 2; ++ch) {
		SCOPED_TRACE(ch);
		EXPECT_NEAR(audiotest::ToneAmplitude(block, 19200, 2, ch, 48000, mic), 0.3, 0.01);
		EXPECT_NEAR(audiotest::ToneAmplitude(block, 19200, 2, ch, 48000, (ch == 0)? primary_left : primary_right), 0.4, 0.01);
		EXPECT_LT(audiotest::ToneAmplitude(block, 19200, 2, ch, 48000, (ch == 0)? primary_right : primary_left), 0.005);
	}
}

TEST(AudioMixer, WithoutSecondaryTheOutputIsThePrimaryResampledAndClamped) {
	// Input 1 connected but silent (S16 zeros), or not connected at all.
	for(bool connected : {true, false}) {
		SCOPED_TRACE(connected);
		MixerRig rig;
		if(!connected)
			rig.mixer.GetInput(1)->ConnectAudioSource(nullptr);
		std::vector<float> primary;
		for(size_t i = 0; i < 3000; ++i)
			primary.push_back(float(Sine(700, 32000, i, 1.3)));
		AudioMixer::Resampler reference_resampler;
		std::vector<float> stereo, expected;
		for(size_t k = 0; k < 10; ++k) {
			std::vector<float> packet(primary.begin() + k * 300, primary.begin() + (k + 1) * 300);
			rig.secondary.Push(AV_SAMPLE_FMT_S16, 2, 48000, std::vector<uint8_t>(4 * 300, 0));
			rig.primary.PushFloats(1, 32000, packet);
			AudioMixer::ConvertToStereo(AV_SAMPLE_FMT_FLT, 1, 300, reinterpret_cast<const uint8_t*>(packet.data()), stereo);
			AudioMixer::ResampleFrames(reference_resampler, 32000, stereo.data(), 300, expected);
		}
		for(float& s : expected)
			s = std::clamp(s, -1.0f, 1.0f);
		std::vector<float> out = rig.Output();
		EXPECT_EQ(out, expected);
		EXPECT_EQ(*std::max_element(out.begin(), out.end()), 1.0f);
		EXPECT_EQ(*std::min_element(out.begin(), out.end()), -1.0f);
	}
}

TEST(AudioMixer, FullScaleInputsInPhaseClampToExactlyOne) {
	MixerRig rig;
	auto square = [](uint64_t i, unsigned int) { return ((i / 24) % 2 == 0)? 1.0 : -1.0; };
	for(uint64_t k = 0; k < 4; ++k) {
		rig.secondary.Push(AV_SAMPLE_FMT_S32, 2, 48000, EncodeSamples(AV_SAMPLE_FMT_S32, 2, k * 480, 480, square));
		rig.primary.Push(AV_SAMPLE_FMT_S32, 2, 48000, EncodeSamples(AV_SAMPLE_FMT_S32, 2, k * 480, 480, square));
	}
	std::vector<float> out = rig.Output();
	ASSERT_EQ(out.size(), size_t(4 * 480 - 1) * 2);
	for(size_t j = 0; j < out.size() / 2; ++j) {
		float expected = ((j / 24) % 2 == 0)? 1.0f : -1.0f;
		ASSERT_EQ(out[2 * j], expected) << j;
		ASSERT_EQ(out[2 * j + 1], expected) << j;
	}
}

TEST(AudioMixer, SecondaryMoreThanTwoSecondsAheadIsCutToOneSecond) {
	// The secondary's frame k holds k / 2^17 (exact in float); the primary is silent, so the output shows
	// which secondary frames were still queued. At 48000 Hz, resampled frame j is input frame j.
	struct Case { size_t packets; uint32_t tail; uint64_t first_kept; size_t queued; };
	const Case cases[] = {
		{20, 1, 0, 96000}, // exactly 2 s (192000 floats): nothing lost
		{21, 0, 21 * 4800 - 1 - 48000, 48000}, // 100799 frames: over 2 s, the newest 1 s stays
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.packets);
		MixerRig rig;
		auto ramp = [](uint64_t i, unsigned int) { return double(i) / 131072.0; };
		for(uint64_t k = 0; k < c.packets; ++k)
			rig.secondary.Push(AV_SAMPLE_FMT_FLT, 2, 48000, EncodeSamples(AV_SAMPLE_FMT_FLT, 2, k * 4800, 4800, ramp));
		if(c.tail != 0)
			rig.secondary.Push(AV_SAMPLE_FMT_FLT, 2, 48000, EncodeSamples(AV_SAMPLE_FMT_FLT, 2, c.packets * 4800, c.tail, ramp));
		EXPECT_TRUE(rig.out.Events().empty()) << "the secondary alone pushes nothing";
		for(int k = 0; k < 25; ++k)
			rig.primary.PushFloats(2, 48000, Constant(4800, 2, 0.0f));
		std::vector<float> out = rig.Output();
		ASSERT_GT(out.size() / 2, c.queued);
		for(size_t j = 0; j < c.queued; ++j) {
			ASSERT_EQ(double(out[2 * j]) * 131072.0, double(c.first_kept + j)) << j;
			ASSERT_EQ(out[2 * j + 1], out[2 * j]) << j;
		}
		for(size_t j = c.queued; j < out.size() / 2; ++j)
			ASSERT_EQ(out[2 * j], 0.0f) << j;
	}
}

TEST(AudioMixer, HolesDiscardQueuedSecondaryAudio) {
	struct Case { const char* what; unsigned int hole_input; bool hole_passed_on; size_t next_frames; };
	const Case cases[] = {
		// A hole on the primary restarts everything and is passed on; the resampler starts afresh.
		{"primary", 0, true, 479},
		// A hole on the secondary only empties its own queue; the primary runs on.
		{"secondary", 1, false, 480},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MixerRig rig;
		rig.primary.PushFloats(2, 48000, Constant(480, 2, 0.0f));
		rig.secondary.PushFloats(2, 48000, Constant(4800, 2, 0.5f)); // queued, not yet mixed
		(c.hole_input == 0? rig.primary : rig.secondary).PushAudioHole();
		rig.primary.PushFloats(2, 48000, Constant(480, 2, 0.0f));

		std::vector<AudioEvent> events = rig.out.Events();
		ASSERT_EQ(events.size(), c.hole_passed_on? 3u : 2u);
		EXPECT_EQ(events[1].hole, c.hole_passed_on);
		const AudioEvent& last = events.back();
		EXPECT_EQ(last.sample_count, c.next_frames);
		std::vector<float> f = last.Floats();
		EXPECT_EQ(*std::max_element(f.begin(), f.end()), 0.0f) << "no secondary audio survives the hole";
	}

	// After a secondary hole, new secondary audio is mixed again, with a fresh resampler (N - 1 frames).
	MixerRig rig;
	rig.secondary.PushFloats(2, 48000, Constant(100, 2, 0.5f));
	rig.secondary.PushAudioHole();
	rig.secondary.PushFloats(2, 48000, Constant(100, 2, 0.25f));
	rig.primary.PushFloats(2, 48000, Constant(480, 2, 0.0f));
	std::vector<float> out = rig.Output();
	ASSERT_EQ(out.size(), 479u * 2);
	EXPECT_EQ(std::count(out.begin(), out.end(), 0.25f), 99 * 2);
	EXPECT_EQ(std::count(out.begin(), out.end(), 0.5f), 0);
}

TEST(AudioMixer, IgnoresEmptyPacketsAndSurvivesItsSourcesInEitherOrder) {
	MixerRig rig;
	std::vector<float> data = Constant(10, 2, 0.5f);
	rig.primary.PushAudioSamples(0, 48000, AV_SAMPLE_FMT_FLT, 10, reinterpret_cast<const uint8_t*>(data.data()), 0);
	rig.primary.PushAudioSamples(2, 0, AV_SAMPLE_FMT_FLT, 10, reinterpret_cast<const uint8_t*>(data.data()), 0);
	rig.primary.PushAudioSamples(2, 48000, AV_SAMPLE_FMT_FLT, 0, reinterpret_cast<const uint8_t*>(data.data()), 0);
	EXPECT_TRUE(rig.out.Events().empty());
	// The first real packet still gives N - 1 frames: the empty ones did not touch the resampler.
	rig.primary.PushFloats(2, 48000, data);
	ASSERT_EQ(rig.out.Events().size(), 1u);
	EXPECT_EQ(rig.out.Events()[0].sample_count, 9u);

	// Mixer destroyed before its sources, and sources destroyed before the mixer.
	{
		auto source = std::make_unique<TestSource>();
		auto mixer = std::make_unique<AudioMixer>();
		mixer->GetInput(0)->ConnectAudioSource(source.get());
		mixer.reset();
		source->PushFloats(2, 48000, data);
	}
	{
		auto source = std::make_unique<TestSource>();
		auto mixer = std::make_unique<AudioMixer>();
		mixer->GetInput(1)->ConnectAudioSource(source.get());
		source.reset();
	}
}

TEST(AudioMixer, InputsPushedFromTwoThreadsAtOnce) {
	// The capture threads call in concurrently: every primary frame comes out once, in order, and every
	// secondary frame is mixed in at most once.
	MixerRig rig;
	const int packets = 400;
	std::thread secondary([&]() {
		for(int k = 0; k < packets; ++k)
			rig.secondary.PushFloats(2, 48000, Constant(480, 2, 0.25f));
	});
	for(int k = 0; k < packets; ++k) {
		std::vector<float> p(480 * 2);
		for(size_t i = 0; i < 480; ++i)
			p[2 * i] = p[2 * i + 1] = float((k * 480 + i) % 1000) / 2048.0f;
		rig.primary.PushFloats(2, 48000, p);
	}
	secondary.join();
	std::vector<float> out = rig.Output();
	ASSERT_EQ(out.size(), size_t(packets * 480 - 1) * 2);
	size_t mixed = 0;
	for(size_t j = 0; j < out.size() / 2; ++j) {
		float primary = float(j % 1000) / 2048.0f;
		ASSERT_EQ(out[2 * j], out[2 * j + 1]) << j;
		ASSERT_TRUE(out[2 * j] == primary || out[2 * j] == primary + 0.25f) << j;
		mixed += (out[2 * j] != primary)? 1 : 0;
	}
	EXPECT_LE(mixed, size_t(packets * 480 - 1));
}
