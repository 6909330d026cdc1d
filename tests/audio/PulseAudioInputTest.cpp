// The audio input and the mixer against a private PulseAudio daemon. Its null sink plays a 1000 Hz sine
// (module-sine) and its default source is a 440 Hz sine source. Both modules generate their tone with
// a peak of 0.5 of full scale (measured with parec: peak 0.500, RMS 0.354 on both), so that is the
// level asserted here. The sine source has a fixed latency of 2 s: it delivers its audio in 2-second
// bursts, so the first burst after the start falls into the start delay, and microphone audio shows
// up about 2 s after the stream starts. The server counts that latency, so its audio is stamped up to
// 2 s before it arrives.

#include "audio/AudioSinkRecorder.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "input/AudioMixer.h"
#include "input/AudioInput.h"
#include "platform/AudioCapture.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

using audiotest::AudioEvent;
using audiotest::AudioSinkRecorder;
using namespace std::chrono_literals;

namespace {

constexpr double TONE_PEAK = 0.5;
// 100 ms at 48000 Hz: a whole number of periods of both tones.
constexpr size_t BLOCK = 4800;

constexpr auto MIC_TIMEOUT = 8000ms;
constexpr int64_t MIC_LATENCY_US = 2000000;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10000ms) {
	auto deadline = std::chrono::steady_clock::now() + timeout;
	while(!condition()) {
		if(std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(20ms);
	}
	return true;
}

// How far "timestamp - sample index / rate" spreads over the samples after the last hole: zero when every
// packet is stamped exactly with the capture time of its first sample on a device clocked like ours.
struct Spread {
	size_t packets = 0;
	double min_us = 0.0, max_us = 0.0;
	double Width() const { return max_us - min_us; }
};
Spread TimestampSpread(const std::vector<AudioEvent>& events) {
	Spread spread;
	int64_t first = 0;
	uint64_t frames = 0;
	for(const AudioEvent& e : events) {
		if(e.hole) {
			spread = Spread();
			frames = 0;
			continue;
		}
		if(spread.packets == 0)
			first = e.timestamp;
		double offset = double(e.timestamp - first) - double(frames) * 1e6 / double(e.sample_rate);
		spread.min_us = (spread.packets == 0)? offset : std::min(spread.min_us, offset);
		spread.max_us = (spread.packets == 0)? offset : std::max(spread.max_us, offset);
		++spread.packets;
		frames += e.sample_count;
	}
	return spread;
}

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

// Opens `endpoint` in its own format with a 100 ms buffer and starts it.
void StartEndpoint(Platform::AudioEndpoint* endpoint, Platform::AudioMixFormat* format) {
	ASSERT_TRUE(endpoint->Activate());
	ASSERT_TRUE(endpoint->GetMixFormat(format));
	ASSERT_EQ(endpoint->InitializeStream(*format, true, 100000), 0u);
	ASSERT_TRUE(endpoint->OpenCaptureClient());
	ASSERT_TRUE(endpoint->StartStream());
}

// Waits until `input` says that its source `name` stopped working, and checks that it counts as missing.
void WaitUntilMissing(const AudioInput& input, const QString& name, const testsupport::LogCapture& log) {
	const QString warning = "[AudioInput::InputThread] Warning: The audio source '" + name + "' stopped working, "
							"recording silence until it comes back ...";
	ASSERT_TRUE(WaitFor([&]() { return log.Contains(warning); })) << log.Dump().toStdString();
	EXPECT_TRUE(input.IsSourceMissing());
	EXPECT_EQ(input.GetSourceMissingText(), warning.mid(QString("[AudioInput::InputThread] ").size()));
}

// Waits until `input` says that its source `name` works again, and for another second of it.
void WaitUntilBack(const AudioInput& input, const QString& name, const testsupport::LogCapture& log, AudioSinkRecorder& sink) {
	ASSERT_TRUE(WaitFor([&]() { return log.Contains("[AudioInput::InputThread] The audio source '" + name + "' works again."); }))
		<< log.Dump().toStdString();
	EXPECT_FALSE(input.IsSourceMissing());
	size_t frames = sink.Frames();
	ASSERT_TRUE(sink.WaitForFrames(frames + 48000, 8000ms));
}

// What a source that stopped working and came back gives: the tone at `tone_hz`, then silence that continues
// its timeline (at least `min_silent_us` of it) for as long as the device was gone, then (after a hole: the
// device's timeline starts anew) the tone again, in the format it had before. Never the microphone, which the
// server may have moved the stream to meanwhile.
void ExpectToneThenSilenceThenTone(const std::vector<AudioEvent>& events, double tone_hz, int64_t min_silent_us) {
	size_t hole = std::find_if(events.begin(), events.end(), [](const AudioEvent& e) { return e.hole; }) - events.begin();
	ASSERT_LT(hole, events.size());
	EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const AudioEvent& e) { return e.hole; }), 1);
	size_t first_silent = hole;
	auto silent = [](const AudioEvent& e) {
		std::vector<float> f = e.Floats();
		return std::all_of(f.begin(), f.end(), [](float v) { return v == 0.0f; });
	};
	while(first_silent > 0 && silent(events[first_silent - 1]))
		--first_silent;
	ASSERT_GT(first_silent, 0u) << "the tone before the device went";
	int64_t silent_us = 0;
	for(size_t i = first_silent; i < hole; ++i) {
		const AudioEvent& previous = events[i - 1];
		EXPECT_NEAR(double(events[i].timestamp), double(previous.timestamp) + double(previous.sample_count) * 1e6 / 48000.0, 1000.0) << i;
		silent_us += int64_t(events[i].sample_count) * 1000000 / 48000;
	}
	EXPECT_GE(silent_us, min_silent_us);
	// The silence goes on until the device delivers again (a new null sink takes about 2 s to start), less
	// what the start of its stream leaves out.
	const AudioEvent& last_silent = events[hole - 1];
	ASSERT_LT(hole + 1, events.size());
	EXPECT_LT(double(events[hole + 1].timestamp) - (double(last_silent.timestamp) + double(last_silent.sample_count) * 1e6 / 48000.0), 250000.0);
	Stream before = Collect(std::vector<AudioEvent>(events.begin(), events.begin() + first_silent));
	Stream after = Collect(std::vector<AudioEvent>(events.begin() + hole + 1, events.end()));
	EXPECT_EQ(after.channels, before.channels);
	EXPECT_EQ(after.sample_rate, before.sample_rate);
	EXPECT_EQ(after.format, before.format);
	for(const Stream* s : {&before, &after}) {
		EXPECT_NEAR(LastBlockTone(*s, 0, tone_hz), TONE_PEAK, 0.03);
		for(size_t b = 0; b + 1 < s->samples.size() / 2 / BLOCK; ++b)
			EXPECT_LT(audiotest::ToneAmplitude(s->samples.data() + b * BLOCK * 2, BLOCK, 2, 0, 48000, testsupport::MIC_TONE_HZ), 0.01) << b;
	}
}

}

TEST(PulseAudioInput, ListsTheFixedEntriesAndTheSourcesButNoMonitors) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	std::vector<AudioInput::Source> list = AudioInput::GetSourceList();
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
		int64_t latency_us; // how long the source holds its audio before delivering it
	};
	const Case cases[] = {
		// The null sink's monitor: the sink's s16le stereo with the played tone on both channels.
		{"loopback", 2, AV_SAMPLE_FMT_S16, testsupport::SINK_TONE_HZ, testsupport::MIC_TONE_HZ,
		 "Audio device: 2 channel(s) at 48000 Hz. (loopback)", false, 0},
		// The sine source: float32le mono.
		{"default", 1, AV_SAMPLE_FMT_FLT, testsupport::MIC_TONE_HZ, testsupport::SINK_TONE_HZ,
		 "Audio device: 1 channel(s) at 48000 Hz.", false, MIC_LATENCY_US},
		{"vistrel_mic", 1, AV_SAMPLE_FMT_FLT, testsupport::MIC_TONE_HZ, testsupport::SINK_TONE_HZ,
		 "Audio device: 1 channel(s) at 48000 Hz.", false, MIC_LATENCY_US},
		// Monitors are not listed, but a stored name of one still opens it.
		{"vistrel_sink.monitor", 2, AV_SAMPLE_FMT_S16, testsupport::SINK_TONE_HZ, testsupport::MIC_TONE_HZ,
		 "Audio device: 2 channel(s) at 48000 Hz.", false, 0},
		{"unplugged_usb_mic", 1, AV_SAMPLE_FMT_FLT, testsupport::MIC_TONE_HZ, testsupport::SINK_TONE_HZ,
		 "Audio device: 1 channel(s) at 48000 Hz.", true, MIC_LATENCY_US},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.source.toStdString());
		testsupport::LogCapture log;
		AudioSinkRecorder sink;
		int64_t created;
		{
			AudioInput input(c.source, 44100, nullptr);
			created = hrt_time_micro();
			sink.ConnectAudioSource(&input);
			ASSERT_TRUE(sink.WaitForFrames(48000 * 4 / 10, MIC_TIMEOUT)) << log.Dump().toStdString();
		}
		EXPECT_EQ(log.Count("[AudioInput::Init] " + c.info), 1) << log.Dump().toStdString();
		EXPECT_EQ(log.Count("Warning: Audio device '" + c.source + "' not found, using the default device instead."), c.warning? 1 : 0);
		EXPECT_FALSE(log.Contains("Error"));

		std::vector<AudioEvent> events = sink.Events();
		Stream s = Collect(events);
		EXPECT_EQ(s.channels, c.channels);
		EXPECT_EQ(s.sample_rate, 48000u);
		EXPECT_EQ(s.format, c.format);
		// The start delay holds back what arrives in the first 100 ms.
		ASSERT_FALSE(events.empty());
		EXPECT_GE(events[0].timestamp + int64_t(events[0].sample_count) * 1000000 / 48000,
				  created + AudioInput::START_DELAY - c.latency_us - 20000);
		for(unsigned int ch = 0; ch < s.channels; ++ch) {
			EXPECT_NEAR(LastBlockTone(s, ch, c.tone), TONE_PEAK, 0.02) << ch;
			EXPECT_LT(LastBlockTone(s, ch, c.other_tone), 0.01) << ch;
		}
	}
}

TEST(PulseAudioInput, StampsEveryPacketWithTheCaptureTimeOfItsFirstSample) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// Ten seconds of three sources at once: the default sink's monitor (short fragments, often several read
	// in one go), the monitor of the second null sink, and the sine source, whose 2-second bursts arrive all
	// at once. All run on the system clock, so a packet's timestamp minus its sample index over the rate is
	// the same for every packet when each is stamped with the capture time of its first sample.
	const char* sources[] = {"loopback", testsupport::LINE_SOURCE, "default"};
	std::vector<std::unique_ptr<AudioSinkRecorder>> sinks;
	int64_t created, stopped;
	{
		std::vector<std::unique_ptr<AudioInput>> inputs;
		for(const char* source : sources) {
			inputs.push_back(std::make_unique<AudioInput>(source, 48000));
			sinks.push_back(std::make_unique<AudioSinkRecorder>());
			sinks.back()->ConnectAudioSource(inputs.back().get());
		}
		created = hrt_time_micro();
		for(auto& sink : sinks)
			ASSERT_TRUE(sink->WaitForFrames(48000 * 10, 10000ms + MIC_TIMEOUT));
	}
	stopped = hrt_time_micro();
	for(size_t i = 0; i < std::size(sources); ++i) {
		SCOPED_TRACE(sources[i]);
		std::vector<AudioEvent> events = sinks[i]->Events();
		Spread spread = TimestampSpread(events);
		EXPECT_LT(spread.Width(), 2000.0) << "from " << spread.min_us << " to " << spread.max_us << " us";
		EXPECT_GE(spread.packets, (i == 2)? 5u : 500u);
		// On our clock: no later than the recording's end, and (less the source's own latency) not before it began.
		int64_t latency = (i == 2)? MIC_LATENCY_US : 0;
		ASSERT_FALSE(events.empty());
		EXPECT_GT(events.front().timestamp, created - latency - 100000);
		EXPECT_LT(events.back().timestamp, stopped);
	}
}

TEST(PulseAudioInput, RecordsSourcesInAnySampleFormat) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// Null sinks in formats the audio input cannot read itself, each with a 1000 Hz tone played into it; their
	// monitors deliver in the sink's format, and the server converts them to one the input reads. (Recorded
	// all at once: a new null sink delivers nothing to its monitor for about 2 s.)
	struct Case {
		const char* format;
		unsigned int rate, channels;
		AVSampleFormat expected;
	};
	const Case cases[] = {
		{"u8", 8000, 1, AV_SAMPLE_FMT_FLT},
		{"alaw", 8000, 1, AV_SAMPLE_FMT_FLT},
		{"ulaw", 16000, 1, AV_SAMPLE_FMT_FLT},
		{"s24le", 48000, 2, AV_SAMPLE_FMT_S32},
		{"s24be", 32000, 2, AV_SAMPLE_FMT_S32},
		{"s24-32le", 48000, 2, AV_SAMPLE_FMT_S32},
	};
	testsupport::AudioServerModules modules;
	std::vector<QString> sources;
	for(const Case& c : cases) {
		std::string sink = std::string("vistrel_fmt_") + c.format, error;
		std::replace(sink.begin(), sink.end(), '-', '_');
		ASSERT_FALSE(modules.Load({"module-null-sink", "sink_name=" + sink, std::string("format=") + c.format,
								   "rate=" + std::to_string(c.rate), "channels=" + std::to_string(c.channels)}, &error).empty()) << error;
		ASSERT_FALSE(modules.Load({"module-sine", "sink=" + sink, "frequency=1000"}, &error).empty()) << error;
		sources.push_back(QString::fromStdString(sink + ".monitor"));
	}

	testsupport::LogCapture log;
	std::vector<std::unique_ptr<AudioSinkRecorder>> recorders;
	{
		std::vector<std::unique_ptr<AudioInput>> inputs;
		for(const QString& source : sources) {
			inputs.push_back(std::make_unique<AudioInput>(source, 48000));
			recorders.push_back(std::make_unique<AudioSinkRecorder>());
			recorders.back()->ConnectAudioSource(inputs.back().get());
		}
		for(size_t i = 0; i < std::size(cases); ++i)
			EXPECT_TRUE(recorders[i]->WaitForFrames(BLOCK + cases[i].rate / 5, 5000ms)) << cases[i].format;
	}
	EXPECT_FALSE(log.Contains("Error")) << log.Dump().toStdString();
	for(size_t i = 0; i < std::size(cases); ++i) {
		const Case& c = cases[i];
		SCOPED_TRACE(c.format);
		EXPECT_EQ(log.Count(QString("[AudioInput::Init] Audio device: %1 channel(s) at %2 Hz.").arg(c.channels).arg(c.rate)),
				  int(std::count_if(std::begin(cases), std::end(cases), [&](const Case& other) {
					  return other.channels == c.channels && other.rate == c.rate; })));
		Stream s = Collect(recorders[i]->Events());
		EXPECT_EQ(s.format, c.expected);
		EXPECT_EQ(s.channels, c.channels);
		EXPECT_EQ(s.sample_rate, c.rate);
		for(unsigned int ch = 0; ch < s.channels; ++ch) {
			EXPECT_NEAR(LastBlockTone(s, ch, 1000.0), TONE_PEAK, 0.02) << ch;
		}
	}
}

TEST(PulseAudioInput, MixerJoinsLoopbackAndMicrophone) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	AudioSinkRecorder sink;
	{
		AudioMixer mixer;
		sink.ConnectAudioSource(&mixer);
		AudioInput loopback("loopback", 48000);
		AudioInput mic("default", 48000);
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

	std::vector<AudioInput::Source> list = AudioInput::GetSourceList();
	testsupport::LogCapture log;
	EXPECT_THROW(AudioInput("loopback", 48000), WASAPIException);

	if(old == nullptr)
		unsetenv("PULSE_SERVER");
	else
		setenv("PULSE_SERVER", saved.c_str(), 1);
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0].name, "loopback");
	EXPECT_EQ(list[1].name, "default");
	EXPECT_EQ(log.Count("[AudioInput::Init] Error: Can't create audio device enumerator!"), 1) << log.Dump().toStdString();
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
	ASSERT_NO_FATAL_FAILURE(StartEndpoint(endpoint.get(), &format));
	EXPECT_EQ(format.format_tag, Platform::AudioMixFormat::TAG_PCM);
	EXPECT_EQ(format.bits_per_sample, 16);
	EXPECT_EQ(format.channels, 2u);
	EXPECT_EQ(format.sample_rate, 48000u);

	// Packets carry the capture time of their first frame now and then (the first one always); the others
	// continue it by position. The monitor of a sink on the system clock keeps one timeline throughout.
	uint64_t expected_position = 0, frames = 0;
	int64_t first_time = INT64_MIN;
	size_t timed = 0;
	auto timeline = [&](const Platform::AudioPacket& packet) {
		return double(packet.time - first_time) - double(packet.position) * 1e6 / 48000.0;
	};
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
		if(first_time == INT64_MIN) {
			ASSERT_NE(packet.time, INT64_MIN);
			first_time = packet.time;
			EXPECT_LE(packet.time, hrt_time_micro());
		}
		if(packet.time != INT64_MIN) {
			++timed;
			EXPECT_NEAR(timeline(packet), 0.0, 2000.0) << packet.position;
		}
		EXPECT_FALSE(endpoint->ReleasePacket(packet.frames + 1)) << "only the whole packet can be given back";
		ASSERT_TRUE(endpoint->ReleasePacket(packet.frames));
		expected_position += packet.frames;
		frames += packet.frames;
	}
	EXPECT_GE(frames, 24000u);
	EXPECT_GE(timed, 5u);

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
	ASSERT_NE(packet.time, INT64_MIN) << "a discontinuity gets a reading of its own";
	EXPECT_NEAR(timeline(packet), 0.0, 2000.0) << "the position counts the lost audio";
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

TEST(PulseAudioInput, ASourceThatVanishesBecomesSilenceUntilItComesBack) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// A device with a 1200 Hz tone that is unplugged and plugged in again: a null sink with a sine played into
	// it, recorded through its monitor, unloaded and loaded again. When it goes, the server moves the stream to
	// the default source (the 440 Hz microphone), which must not be recorded in its place. It may come back in
	// another format (another device under the same name, a format changed in the settings): that is converted
	// into the recording's.
	struct Case {
		const char* what;
		std::vector<std::string> format_when_back;
		QString conversion; // the line that says which format was taken; empty: none
	};
	const Case cases[] = {
		{"in the same format", {"rate=48000", "channels=2"}, ""},
		{"in another format", {"rate=44100", "channels=1"},
		 "[AudioInput::InputThread] Audio device: 1 channel(s) at 44100 Hz (s16), converted to the recording's 2 channel(s) at 48000 Hz (s16)."},
	};
	constexpr double TONE_HZ = 1200.0;
	const std::vector<std::string> sink_args = {"module-null-sink", "sink_name=vistrel_unplugged", "rate=48000", "channels=2"};
	const std::vector<std::string> sine_args = {"module-sine", "sink=vistrel_unplugged", "frequency=1200"};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		testsupport::AudioServerModules modules;
		std::string error, sink_module, sine_module;
		ASSERT_FALSE((sink_module = modules.Load(sink_args, &error)).empty()) << error;
		ASSERT_FALSE((sine_module = modules.Load(sine_args, &error)).empty()) << error;

		testsupport::LogCapture log;
		AudioSinkRecorder sink;
		{
			AudioInput input("vistrel_unplugged.monitor", 48000);
			sink.ConnectAudioSource(&input);
			// A new null sink delivers nothing to its monitor for a while.
			ASSERT_TRUE(sink.WaitForFrames(48000, 8000ms));
			EXPECT_FALSE(input.IsSourceMissing());

			ASSERT_TRUE(modules.Unload(sine_module));
			ASSERT_TRUE(modules.Unload(sink_module));
			ASSERT_NO_FATAL_FAILURE(WaitUntilMissing(input, "vistrel_unplugged.monitor", log));
			std::this_thread::sleep_for(2500ms); // the microphone delivers in 2 s bursts: long enough to show up

			std::vector<std::string> back_args = {sink_args[0], sink_args[1]};
			back_args.insert(back_args.end(), c.format_when_back.begin(), c.format_when_back.end());
			ASSERT_FALSE((sink_module = modules.Load(back_args, &error)).empty()) << error;
			ASSERT_FALSE((sine_module = modules.Load(sine_args, &error)).empty()) << error;
			ASSERT_NO_FATAL_FAILURE(WaitUntilBack(input, "vistrel_unplugged.monitor", log, sink));
			sink.ConnectAudioSource(nullptr);
		}
		EXPECT_EQ(log.Count(QString("Warning: The audio source")), 1) << log.Dump().toStdString();
		EXPECT_EQ(log.Count("converted to the recording's"), c.conversion.isEmpty()? 0 : 1) << log.Dump().toStdString();
		if(!c.conversion.isEmpty()) {
			EXPECT_EQ(log.Count(c.conversion), 1) << log.Dump().toStdString();
		}

		ExpectToneThenSilenceThenTone(sink.Events(), TONE_HZ, 2500000);
	}
}

TEST(PulseAudioInput, ASourceSurvivesARestartOfTheSoundServer) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// The daemon is killed, as a crash would end it, and a new one with the same devices is started on the same
	// socket a while later (as a desktop session restarts its sound service): the loopback source stops working
	// and comes back on the same device.
	testsupport::LogCapture log;
	AudioSinkRecorder sink;
	{
		AudioInput input("loopback", 48000);
		sink.ConnectAudioSource(&input);
		ASSERT_TRUE(sink.WaitForFrames(48000, 8000ms));
		testsupport::KillAudioServer();
		ASSERT_NO_FATAL_FAILURE(WaitUntilMissing(input, "loopback", log));
		std::this_thread::sleep_for(1500ms);
		VISTREL_REQUIRE_AUDIO_SERVER();
		ASSERT_NO_FATAL_FAILURE(WaitUntilBack(input, "loopback", log, sink));
		sink.ConnectAudioSource(nullptr);
	}
	EXPECT_EQ(log.Count(QString("Warning: The audio source")), 1) << log.Dump().toStdString();
	EXPECT_FALSE(log.Contains("Exception")) << log.Dump().toStdString();
	ExpectToneThenSilenceThenTone(sink.Events(), testsupport::SINK_TONE_HZ, 1500000);
}

TEST(PulseAudioInput, ASuspendedDeviceIsSilenceWithoutABreak) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// The recorded sink is suspended for three seconds (as a user does with pactl, or the server with a device it
	// finds idle): it is still there and delivers nothing. That is silence on the timeline, not a source that
	// stopped working or stalled: the blocks follow each other without a break, and the tone comes back after.
	constexpr int64_t SUSPENDED_US = 3000000;
	// Whatever happens, the sink runs again for the tests after this one.
	struct ResumeAtEnd {
		~ResumeAtEnd() { testsupport::SuspendDefaultSink(false); }
	} resume_at_end;
	testsupport::LogCapture log;
	AudioSinkRecorder sink;
	{
		AudioInput input("loopback", 48000);
		sink.ConnectAudioSource(&input);
		ASSERT_TRUE(sink.WaitForFrames(48000, 8000ms));
		ASSERT_TRUE(testsupport::SuspendDefaultSink(true));
		std::this_thread::sleep_for(std::chrono::microseconds(SUSPENDED_US));
		EXPECT_FALSE(input.IsSourceMissing());
		ASSERT_TRUE(testsupport::SuspendDefaultSink(false));
		size_t frames = sink.Frames();
		ASSERT_TRUE(sink.WaitForFrames(frames + 48000, 8000ms));
		sink.ConnectAudioSource(nullptr);
	}
	EXPECT_FALSE(log.Contains("Warning")) << log.Dump().toStdString();

	// The silence continues the sound before it and the sound after it continues the silence, to the microsecond
	// (between blocks of sound, the server's own timing jitters a little); over all, the blocks add up to the time
	// they span.
	std::vector<AudioEvent> events = sink.Events();
	ASSERT_FALSE(events.empty());
	auto end_of = [](const AudioEvent& e) { return double(e.timestamp) + double(e.sample_count) * 1e6 / 48000.0; };
	auto is_silent = [](const AudioEvent& e) {
		std::vector<float> f = e.Floats();
		return std::all_of(f.begin(), f.end(), [](float v) { return v == 0.0f; });
	};
	int64_t silent_us = 0, longest_silent_us = 0;
	double total_us = 0.0;
	for(size_t i = 0; i < events.size(); ++i) {
		ASSERT_FALSE(events[i].hole) << i;
		bool silent = is_silent(events[i]);
		if(i != 0 && (silent || is_silent(events[i - 1]))) {
			EXPECT_NEAR(double(events[i].timestamp), end_of(events[i - 1]), 50.0) << "a break or an overlap at block " << i;
		}
		silent_us = silent? silent_us + int64_t(events[i].sample_count) * 1000000 / 48000 : 0;
		longest_silent_us = std::max(longest_silent_us, silent_us);
		total_us += double(events[i].sample_count) * 1e6 / 48000.0;
	}
	EXPECT_NEAR(double(longest_silent_us), double(SUSPENDED_US), 300000.0);
	EXPECT_NEAR(end_of(events.back()) - double(events.front().timestamp), total_us, 20000.0);
	Stream s = Collect(events);
	EXPECT_NEAR(LastBlockTone(s, 0, testsupport::SINK_TONE_HZ), TONE_PEAK, 0.03);
}

TEST(PulseAudioInput, MonitorOfASinkWithALargeLatencyKeepsOneTimeline) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	// A sink that holds its audio for a third of a second before it plays it: a pipe sink whose pipe a player
	// empties in real time, so the pipe stays full. Its monitor hands the audio over when the sink takes it,
	// long before it is heard; the server says so with the sink's latency, which is larger than everything
	// the monitor stream has received at its start.
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	const std::string fifo = dir.filePath("sink.fifo").toStdString();
	testsupport::AudioServerModules modules;
	std::string error;
	ASSERT_FALSE(modules.Load({"module-pipe-sink", "sink_name=vistrel_deep", "file=" + fifo, "format=s16le", "rate=48000", "channels=2"}, &error).empty()) << error;
	ASSERT_FALSE(modules.Load({"module-sine", "sink=vistrel_deep", "frequency=1000"}, &error).empty()) << error;
	testsupport::ChildProcess player;
	ASSERT_TRUE(player.Start({"sh", "-c", "exec pacat --playback --raw --latency-msec=20 --device=vistrel_sink --format=s16le --rate=48000 --channels=2 < \"$0\"", fifo}));
	std::this_thread::sleep_for(1000ms); // until the pipe is full

	std::shared_ptr<Platform::AudioSystem> system = Platform::CreateAudioSystem();
	std::unique_ptr<Platform::AudioEnumerator> enumerator = system->CreateEnumerator();
	std::unique_ptr<Platform::AudioEndpoint> endpoint = enumerator->GetEndpoint("vistrel_deep.monitor");
	ASSERT_NE(endpoint, nullptr);
	Platform::AudioMixFormat format;
	ASSERT_NO_FATAL_FAILURE(StartEndpoint(endpoint.get(), &format));
	int64_t first_time = INT64_MIN, first_arrival = 0, deadline = hrt_time_micro() + 5000000;
	uint64_t frames = 0;
	while(frames < 48000 * 2 && hrt_time_micro() < deadline) {
		uint32_t size;
		ASSERT_TRUE(endpoint->GetNextPacketSize(&size));
		if(size == 0) {
			std::this_thread::sleep_for(5ms);
			continue;
		}
		Platform::AudioPacket packet;
		ASSERT_TRUE(endpoint->GetPacket(&packet));
		if(first_time == INT64_MIN) {
			ASSERT_NE(packet.time, INT64_MIN) << "the first packet is stamped";
			first_time = packet.time;
			first_arrival = hrt_time_micro();
		}
		// One timeline, give or take how full the player keeps the pipe (a few milliseconds): never a jump by
		// the sink's latency.
		if(packet.time != INT64_MIN) {
			EXPECT_NEAR(double(packet.time - first_time) - double(packet.position) * 1e6 / 48000.0, 0.0, 20000.0) << packet.position;
		}
		ASSERT_TRUE(endpoint->ReleasePacket(packet.frames));
		frames += packet.frames;
	}
	EXPECT_GE(frames, 48000u * 2);
	// Stamped when the sink plays it: the pipe (64 KiB, 341 ms) after it arrived.
	EXPECT_GT(first_time, first_arrival + 200000);
}
