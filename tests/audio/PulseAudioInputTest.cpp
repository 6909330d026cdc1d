// The audio input and the mixer against a private PulseAudio daemon. Its null sink plays a 1000 Hz sine
// (module-sine) and its default source is a 440 Hz sine source. Both modules generate their tone with
// a peak of 0.5 of full scale (measured with parec: peak 0.500, RMS 0.354 on both), so that is the
// level asserted here. The sine source has a fixed latency of 2 s: it delivers its audio in 2-second
// bursts, so the first burst after the start falls into the start delay, and microphone audio shows
// up about 2 s after the stream starts.

#include "audio/AudioSinkRecorder.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "input/AudioMixer.h"
#include "input/WASAPIInput.h"
#include "platform/AudioCapture.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <thread>

using audiotest::AudioEvent;
using audiotest::AudioSinkRecorder;
using namespace std::chrono_literals;

namespace {

constexpr double TONE_PEAK = 0.5;
// 100 ms at 48000 Hz: a whole number of periods of both tones.
constexpr size_t BLOCK = 4800;

constexpr auto MIC_TIMEOUT = 8000ms;

struct Stream {
	unsigned int channels = 0, sample_rate = 0;
	AVSampleFormat format = AV_SAMPLE_FMT_NONE;
	// The samples after the last hole, as floats.
	std::vector<float> samples;
	size_t holes = 0;
};

Stream Collect(const std::vector<AudioEvent>& events) {
	Stream s;
	for(const AudioEvent& e : events) {
		if(e.hole) {
			++s.holes;
			s.samples.clear();
			continue;
		}
		if(s.channels == 0) {
			s.channels = e.channels;
			s.sample_rate = e.sample_rate;
			s.format = e.format;
		}
		EXPECT_EQ(e.channels, s.channels);
		EXPECT_EQ(e.sample_rate, s.sample_rate);
		EXPECT_EQ(e.format, s.format);
		std::vector<float> f = e.Floats();
		s.samples.insert(s.samples.end(), f.begin(), f.end());
	}
	return s;
}

// Amplitude of `frequency` in the last BLOCK frames of `channel`.
double LastBlockTone(const Stream& s, unsigned int channel, double frequency) {
	size_t frames = s.samples.size() / s.channels;
	EXPECT_GE(frames, BLOCK);
	if(frames < BLOCK)
		return 0.0;
	return audiotest::ToneAmplitude(s.samples.data() + (frames - BLOCK) * s.channels, BLOCK, s.channels, channel, s.sample_rate, frequency);
}

}

TEST(PulseAudioInput, ListsTheFixedEntriesAndTheSourcesButNoMonitors) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	std::vector<WASAPIInput::Source> list = WASAPIInput::GetSourceList();
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(list[0].name, "loopback");
	EXPECT_EQ(list[1].name, "default");
	EXPECT_EQ(list[2].name, "vistrel_mic");
	EXPECT_EQ(list[2].description, "Sine source at 440 Hz");
}

TEST(PulseAudioInput, RecordsTheDevicesInTheirOwnFormats) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	struct Case {
		QString source;
		unsigned int channels;
		AVSampleFormat format;
		double tone, other_tone;
		QString info;
		bool warning;
	};
	const Case cases[] = {
		// The null sink's monitor: the sink's s16le stereo with the played tone on both channels.
		{"loopback", 2, AV_SAMPLE_FMT_S16, testsupport::SINK_TONE_HZ, testsupport::MIC_TONE_HZ,
		 "Audio device: 2 channel(s) at 48000 Hz. (loopback)", false},
		// The sine source: float32le mono.
		{"default", 1, AV_SAMPLE_FMT_FLT, testsupport::MIC_TONE_HZ, testsupport::SINK_TONE_HZ,
		 "Audio device: 1 channel(s) at 48000 Hz.", false},
		{"vistrel_mic", 1, AV_SAMPLE_FMT_FLT, testsupport::MIC_TONE_HZ, testsupport::SINK_TONE_HZ,
		 "Audio device: 1 channel(s) at 48000 Hz.", false},
		// Monitors are not listed, but a stored name of one still opens it.
		{"vistrel_sink.monitor", 2, AV_SAMPLE_FMT_S16, testsupport::SINK_TONE_HZ, testsupport::MIC_TONE_HZ,
		 "Audio device: 2 channel(s) at 48000 Hz.", false},
		{"unplugged_usb_mic", 1, AV_SAMPLE_FMT_FLT, testsupport::MIC_TONE_HZ, testsupport::SINK_TONE_HZ,
		 "Audio device: 1 channel(s) at 48000 Hz.", true},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.source.toStdString());
		testsupport::LogCapture log;
		AudioSinkRecorder sink;
		int64_t created;
		{
			WASAPIInput input(c.source, 44100, nullptr);
			created = hrt_time_micro();
			sink.ConnectAudioSource(&input);
			ASSERT_TRUE(sink.WaitForFrames(48000 * 4 / 10, MIC_TIMEOUT)) << log.Dump().toStdString();
		}
		EXPECT_EQ(log.Count("[WASAPIInput::Init] " + c.info), 1) << log.Dump().toStdString();
		EXPECT_EQ(log.Count("Warning: Audio device '" + c.source + "' not found, using the default device instead."), c.warning? 1 : 0);
		EXPECT_FALSE(log.Contains("Error"));

		std::vector<AudioEvent> events = sink.Events();
		Stream s = Collect(events);
		EXPECT_EQ(s.channels, c.channels);
		EXPECT_EQ(s.sample_rate, 48000u);
		EXPECT_EQ(s.format, c.format);
		// The start delay holds back the first 100 ms.
		ASSERT_FALSE(events.empty());
		EXPECT_GE(events[0].timestamp + int64_t(events[0].sample_count) * 1000000 / 48000, created + WASAPIInput::START_DELAY - 20000);
		for(unsigned int ch = 0; ch < s.channels; ++ch) {
			EXPECT_NEAR(LastBlockTone(s, ch, c.tone), TONE_PEAK, 0.02) << ch;
			EXPECT_LT(LastBlockTone(s, ch, c.other_tone), 0.01) << ch;
		}
	}
}

TEST(PulseAudioInput, TimestampsKeepPaceWithTheAudio) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	AudioSinkRecorder sink;
	{
		WASAPIInput input("loopback", 48000);
		sink.ConnectAudioSource(&input);
		ASSERT_TRUE(sink.WaitForFrames(48000 * 3 / 2, 5000ms));
	}
	// Only what follows the last hole (a starved machine may lose audio) is one timeline.
	std::vector<AudioEvent> all = sink.Events(), events;
	for(const AudioEvent& e : all) {
		if(e.hole)
			events.clear();
		else
			events.push_back(e);
	}
	ASSERT_GE(events.size(), 50u);
	// The null sink runs on the system clock, so the timestamps advance with the audio: the least-squares
	// slope of timestamp over position is 1/48000 s per frame, and no packet strays far from the line.
	// (Fragments come in uneven sizes and are stamped on arrival, so there is jitter and no strict order.)
	std::vector<double> x, y;
	double frames = 0.0;
	for(const AudioEvent& e : events) {
		x.push_back(frames);
		y.push_back(double(e.timestamp - events.front().timestamp));
		frames += e.sample_count;
		EXPECT_LE(e.sample_count, 48000u / 10) << "packets are fragments, not the whole buffer";
	}
	double n = double(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
	for(size_t i = 0; i < x.size(); ++i) {
		sx += x[i]; sy += y[i]; sxx += x[i] * x[i]; sxy += x[i] * y[i];
	}
	double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), intercept = (sy - slope * sx) / n;
	EXPECT_NEAR(slope, 1e6 / 48000.0, 1e6 / 48000.0 * 0.03) << "microseconds per frame";
	for(size_t i = 0; i < x.size(); ++i)
		EXPECT_NEAR(y[i], intercept + slope * x[i], 100000.0) << i;
}

TEST(PulseAudioInput, MixerJoinsLoopbackAndMicrophone) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	AudioSinkRecorder sink;
	{
		AudioMixer mixer;
		sink.ConnectAudioSource(&mixer);
		WASAPIInput loopback("loopback", 48000);
		WASAPIInput mic("default", 48000);
		mixer.GetInput(0)->ConnectAudioSource(&loopback);
		mixer.GetInput(1)->ConnectAudioSource(&mic);
		// Long enough for a burst of the microphone after the one lost to the start delay.
		ASSERT_TRUE(sink.WaitForFrames(48000 * 3, MIC_TIMEOUT));
		// The inputs go first (declared last), then the mixer.
	}
	Stream s = Collect(sink.Events());
	EXPECT_EQ(s.channels, 2u);
	EXPECT_EQ(s.sample_rate, 48000u);
	EXPECT_EQ(s.format, AV_SAMPLE_FMT_FLT);
	EXPECT_EQ(s.holes, 0u);
	// The loopback tone is in every block; the microphone, mixed in arrival order as its bursts come,
	// in the blocks after its first burst. Where it is, both are at their full level on both channels.
	size_t blocks = s.samples.size() / 2 / BLOCK, with_mic = 0;
	for(size_t b = 0; b < blocks; ++b) {
		const float* block = s.samples.data() + b * BLOCK * 2;
		for(unsigned int ch = 0; ch < 2; ++ch) {
			SCOPED_TRACE(testing::Message() << "block " << b << " channel " << ch);
			EXPECT_NEAR(audiotest::ToneAmplitude(block, BLOCK, 2, ch, 48000, testsupport::SINK_TONE_HZ), TONE_PEAK, 0.03);
			double mic = audiotest::ToneAmplitude(block, BLOCK, 2, ch, 48000, testsupport::MIC_TONE_HZ);
			// (A block where the microphone starts or stops holds it only in part.)
			EXPECT_LT(mic, TONE_PEAK + 0.03);
			if(ch == 0 && mic > TONE_PEAK - 0.03)
				++with_mic;
		}
	}
	EXPECT_GE(with_mic, 5u) << "of " << blocks << " blocks";
	float peak = 0.0f;
	for(float v : s.samples)
		peak = std::max(peak, std::abs(v));
	EXPECT_LE(peak, 1.0f);
	EXPECT_GT(peak, 0.8f);
}

TEST(PulseAudioInput, WithoutAServerOnlyTheFixedEntriesAndAClearError) {
	// No daemon is needed: the server address points nowhere (and nothing is spawned).
	const char* old = getenv("PULSE_SERVER");
	std::string saved = (old == nullptr)? std::string() : std::string(old);
	QTemporaryDir dir;
	setenv("PULSE_SERVER", ("unix:" + dir.path() + "/no-such-socket").toLocal8Bit().constData(), 1);

	std::vector<WASAPIInput::Source> list = WASAPIInput::GetSourceList();
	testsupport::LogCapture log;
	EXPECT_THROW(WASAPIInput("loopback", 48000), WASAPIException);

	if(old == nullptr)
		unsetenv("PULSE_SERVER");
	else
		setenv("PULSE_SERVER", saved.c_str(), 1);
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0].name, "loopback");
	EXPECT_EQ(list[1].name, "default");
	EXPECT_EQ(log.Count("[WASAPIInput::Init] Error: Can't create audio device enumerator!"), 1) << log.Dump().toStdString();
}

TEST(PulseAudioInput, EndpointDeliversContiguousPacketsAndReportsLostAudio) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	std::shared_ptr<Platform::AudioSystem> system = Platform::CreateAudioSystem();
	std::unique_ptr<Platform::AudioEnumerator> enumerator = system->CreateEnumerator();
	ASSERT_NE(enumerator, nullptr);
	EXPECT_EQ(enumerator->GetEndpoint("no_such_source"), nullptr);
	std::unique_ptr<Platform::AudioEndpoint> endpoint = enumerator->GetDefaultEndpoint(Platform::AudioEnumerator::FLOW_PLAYBACK);
	ASSERT_NE(endpoint, nullptr);
	enumerator.reset(); // the endpoint keeps what it needs

	Platform::AudioMixFormat format;
	ASSERT_TRUE(endpoint->Activate());
	ASSERT_TRUE(endpoint->GetMixFormat(&format));
	EXPECT_EQ(format.format_tag, Platform::AudioMixFormat::TAG_PCM);
	EXPECT_EQ(format.bits_per_sample, 16);
	EXPECT_EQ(format.channels, 2u);
	EXPECT_EQ(format.sample_rate, 48000u);
	ASSERT_EQ(endpoint->InitializeStream(format, true, 100000), 0u);
	ASSERT_TRUE(endpoint->OpenCaptureClient());
	ASSERT_TRUE(endpoint->StartStream());

	uint64_t expected_position = 0, frames = 0;
	int64_t deadline = hrt_time_micro() + 5000000;
	while(frames < 24000 && hrt_time_micro() < deadline) {
		uint32_t size;
		ASSERT_TRUE(endpoint->GetNextPacketSize(&size));
		if(size == 0) {
			std::this_thread::sleep_for(5ms);
			continue;
		}
		Platform::AudioPacket packet;
		ASSERT_TRUE(endpoint->GetPacket(&packet));
		ASSERT_EQ(packet.frames, size);
		ASSERT_NE(packet.data, nullptr);
		EXPECT_EQ(packet.flags, 0u);
		EXPECT_EQ(packet.position, expected_position);
		EXPECT_FALSE(endpoint->ReleasePacket(packet.frames + 1)) << "only the whole packet can be given back";
		ASSERT_TRUE(endpoint->ReleasePacket(packet.frames));
		expected_position += packet.frames;
		frames += packet.frames;
	}
	EXPECT_GE(frames, 24000u);

	// A reader that falls behind by more than the buffer (100 ms) loses the oldest audio: the next packet
	// says so, and its position shows how much is gone.
	std::this_thread::sleep_for(400ms);
	uint32_t size = 0;
	ASSERT_TRUE(endpoint->GetNextPacketSize(&size));
	ASSERT_NE(size, 0u);
	Platform::AudioPacket packet;
	ASSERT_TRUE(endpoint->GetPacket(&packet));
	EXPECT_EQ(packet.flags, Platform::AudioPacket::FLAG_DISCONTINUITY);
	EXPECT_GE(packet.position, expected_position + 48000 * 2 / 10);
	uint64_t next = packet.position + packet.frames;
	ASSERT_TRUE(endpoint->ReleasePacket(packet.frames));
	ASSERT_TRUE(endpoint->GetNextPacketSize(&size));
	if(size != 0) {
		ASSERT_TRUE(endpoint->GetPacket(&packet));
		EXPECT_EQ(packet.flags, 0u) << "one discontinuity per loss";
		EXPECT_EQ(packet.position, next);
		ASSERT_TRUE(endpoint->ReleasePacket(packet.frames));
	}
	endpoint->StopStream();
	endpoint->StopStream();
}

TEST(PulseAudioInput, TwentyFourBitSources) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// Two more null sinks, one storing 24 bits in 32-bit words and one packed 24-bit, with the tone played
	// into the first. Unloaded again at the end.
	std::vector<std::string> env = {"PULSE_SERVER=" + testsupport::AudioServerAddress()};
	std::vector<std::string> modules;
	auto load = [&](std::vector<std::string> args) {
		std::string out;
		args.insert(args.begin(), {"pactl", "load-module"});
		ASSERT_EQ(testsupport::RunCommand(args, env, &out), 0) << out;
		modules.push_back(QString::fromStdString(out).trimmed().toStdString());
	};
	load({"module-null-sink", "sink_name=vistrel_s24_32", "format=s24-32le", "rate=48000", "channels=2"});
	load({"module-null-sink", "sink_name=vistrel_s24", "format=s24le", "rate=44100", "channels=2"});
	load({"module-sine", "sink=vistrel_s24_32", "frequency=1000"});

	// 24 in 32: recorded as 32-bit samples at the full level, so the samples are aligned to the top.
	{
		testsupport::LogCapture log;
		AudioSinkRecorder sink;
		{
			WASAPIInput input("vistrel_s24_32.monitor", 48000);
			sink.ConnectAudioSource(&input);
			EXPECT_TRUE(sink.WaitForFrames(48000 * 4 / 10, 5000ms));
		}
		Stream s = Collect(sink.Events());
		EXPECT_EQ(s.format, AV_SAMPLE_FMT_S32);
		EXPECT_EQ(s.channels, 2u);
		EXPECT_EQ(s.sample_rate, 48000u);
		if(!s.samples.empty()) {
			EXPECT_NEAR(LastBlockTone(s, 0, testsupport::SINK_TONE_HZ), TONE_PEAK, 0.02);
			EXPECT_NEAR(LastBlockTone(s, 1, testsupport::SINK_TONE_HZ), TONE_PEAK, 0.02);
		}
	}
	// Packed 24-bit: refused, with the format in the message.
	{
		testsupport::LogCapture log;
		EXPECT_THROW(WASAPIInput("vistrel_s24.monitor", 48000), WASAPIException);
		EXPECT_EQ(log.Count("[WASAPIInput::Init] Error: Unsupported audio device format!\n    format tag = 65534, bits per sample = 24, "
							"channels = 2, sample rate = 44100"), 1) << log.Dump().toStdString();
	}

	for(auto it = modules.rbegin(); it != modules.rend(); ++it)
		testsupport::RunCommand({"pactl", "unload-module", *it}, env, nullptr);
}
