// The audio input against the scripted sound service: device choice, formats, set-up failures, and
// what the capture thread makes of packets (start delay, timing, silence, discontinuities).

#include "audio/AudioSinkRecorder.h"
#include "audio/FakeAudio.h"

#include "av/Exceptions.h"
#include "input/AudioInput.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <thread>

using namespace fakeaudio;
using audiotest::AudioEvent;
using audiotest::AudioSinkRecorder;
using Platform::AudioMixFormat;
using Platform::AudioPacket;
using namespace std::chrono_literals;

namespace {

// A system with a default microphone "mic" and default speakers "speakers" (not listed, as playback
// endpoints are not), both in `format`.
std::shared_ptr<FakeAudioSystem> MakeSystem(const AudioMixFormat& format = FloatFormat(2, 48000)) {
	auto system = std::make_shared<FakeAudioSystem>();
	system->devices.push_back(FakeDevice{"mic", "Microphone", format, true});
	system->devices.push_back(FakeDevice{"speakers", "Speakers", format, false});
	system->default_capture = "mic";
	system->default_playback = "speakers";
	return system;
}

// A packet of `frames` frames whose samples all hold `value` (stereo float unless told otherwise).
FakePacket Packet(int64_t at_us, uint32_t frames, uint32_t flags = 0, float value = 0.25f, unsigned int channels = 2) {
	FakePacket p;
	p.available_at_us = at_us;
	p.frames = frames;
	p.flags = flags;
	p.data = EncodeSamples(AV_SAMPLE_FMT_FLT, channels, 0, frames, [value](uint64_t, unsigned int) { return value; });
	return p;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
	auto deadline = std::chrono::steady_clock::now() + timeout;
	while(!condition()) {
		if(std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(2ms);
	}
	return true;
}

// Runs an input on `system` until the fake has handed out every packet, and returns what it pushed.
std::vector<AudioEvent> Capture(const std::shared_ptr<FakeAudioSystem>& system, const QString& source = "default") {
	AudioSinkRecorder sink;
	{
		AudioInput input(source, 48000, system);
		sink.ConnectAudioSource(&input);
		EXPECT_TRUE(WaitFor([&]() { return system->GetRecords().packets_released == system->packets.size(); }))
				<< "released " << system->GetRecords().packets_released << " of " << system->packets.size();
	}
	return sink.Events();
}

}

TEST(AudioInputSourceList, FixedEntriesFirstThenNamedCaptureEndpoints) {
	auto system = MakeSystem();
	system->devices = {
		FakeDevice{"usb-mic", "USB microphone", FloatFormat(1, 48000), true},
		FakeDevice{"line-in", "", FloatFormat(2, 44100), true}, // no description: its name is shown
		FakeDevice{"", "Nameless", FloatFormat(2, 44100), true}, // can't be opened: not offered
		FakeDevice{"speakers", "Speakers", FloatFormat(2, 48000), false},
	};
	system->thread_init = Platform::AudioSystem::THREAD_INIT_DONE;
	testsupport::LogCapture log;

	std::vector<AudioInput::Source> list = AudioInput::GetSourceList(*system);

	std::vector<std::pair<std::string, std::string>> expected = {
		{"loopback", "System audio (what you hear)"}, {"default", "Default microphone"},
		{"usb-mic", "USB microphone"}, {"line-in", "line-in"},
	};
	ASSERT_EQ(list.size(), expected.size());
	for(size_t i = 0; i < expected.size(); ++i) {
		EXPECT_EQ(list[i].name, expected[i].first) << i;
		EXPECT_EQ(list[i].description, expected[i].second) << i;
	}
	EXPECT_EQ(system->GetRecords().thread_uninits, 1);
	EXPECT_TRUE(log.Lines().empty()) << log.Dump().toStdString();
}

TEST(AudioInputSourceList, KeepsTheFixedEntriesWhenTheServiceFails) {
	struct Case { const char* what; Platform::AudioSystem::ThreadInit init; FailStep fail; int uninits; };
	const Case cases[] = {
		{"thread set-up fails", Platform::AudioSystem::THREAD_INIT_FAILED, FailStep::NONE, 0},
		{"no connection", Platform::AudioSystem::THREAD_INIT_DONE, FailStep::CREATE_ENUMERATOR, 1},
		{"no connection, no set-up needed", Platform::AudioSystem::THREAD_INIT_NOT_NEEDED, FailStep::CREATE_ENUMERATOR, 0},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto system = MakeSystem();
		system->thread_init = c.init;
		system->fail_step = c.fail;
		std::vector<AudioInput::Source> list = AudioInput::GetSourceList(*system);
		ASSERT_EQ(list.size(), 2u);
		EXPECT_EQ(list[0].name, AudioInput::SOURCE_LOOPBACK);
		EXPECT_EQ(list[1].name, AudioInput::SOURCE_DEFAULT);
		EXPECT_EQ(system->GetRecords().thread_uninits, c.uninits);
	}
}

TEST(AudioInputInit, ChoosesTheEndpointByName) {
	struct Case {
		QString source;
		std::vector<std::string> opened;
		bool loopback, warning;
	};
	const Case cases[] = {
		{"loopback", {"speakers"}, true, false},
		{"default", {"mic"}, false, false},
		{"line-in", {"line-in"}, false, false},
		{"Loopback", {"mic"}, false, true}, // names are case-sensitive: an unknown device
		{"gone-device", {"mic"}, false, true},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.source.toStdString());
		auto system = MakeSystem(PcmFormat(16, 2, 44100));
		system->devices.push_back(FakeDevice{"line-in", "Line in", PcmFormat(16, 2, 44100), true});
		testsupport::LogCapture log;
		{
			AudioInput input(c.source, 48000, system);
		}
		auto records = system->GetRecords();
		EXPECT_EQ(records.opened, c.opened);
		EXPECT_EQ(records.loopback_flag, c.loopback);
		EXPECT_EQ(records.buffer_duration_us, 100000);
		EXPECT_EQ(log.Count("[AudioInput::Init] Warning: Audio device '" + c.source + "' not found, using the default device instead."),
				  c.warning? 1 : 0) << log.Dump().toStdString();
		QString info = "[AudioInput::Init] Audio device: 2 channel(s) at 44100 Hz.";
		EXPECT_EQ(log.Count(c.loopback? info + " (loopback)" : info), 1) << log.Dump().toStdString();
	}
}

TEST(AudioInputInit, EachFailingStepLogsItsErrorAndLeavesNothingBehind) {
	struct Case {
		const char* what;
		FailStep fail;
		QString source;
		uint32_t code;
		QString error;
		int endpoints;
	};
	const Case cases[] = {
		{"enumerator", FailStep::CREATE_ENUMERATOR, "default", 0, "Error: Can't create audio device enumerator!", 0},
		{"no default device", FailStep::NONE, "nothing-here", 0, "Error: No audio device available!", 0},
		{"activate", FailStep::ACTIVATE, "default", 0, "Error: Can't open the audio client!", 1},
		{"mix format", FailStep::GET_MIX_FORMAT, "default", 0, "Error: Can't query the audio device format!", 1},
		{"initialize", FailStep::INITIALIZE_STREAM, "default", 0x88890008u, "Error: Can't initialize the audio stream! (error 0x88890008)", 1},
		{"initialize, small code", FailStep::INITIALIZE_STREAM, "loopback", 5, "Error: Can't initialize the audio stream! (error 0x00000005)", 1},
		{"capture client", FailStep::OPEN_CAPTURE_CLIENT, "default", 0, "Error: Can't get the audio capture client!", 1},
		{"start", FailStep::START_STREAM, "default", 0, "Error: Can't start the audio stream!", 1},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto system = MakeSystem();
		system->thread_init = Platform::AudioSystem::THREAD_INIT_DONE;
		system->fail_step = c.fail;
		system->initialize_error = c.code;
		if(c.source == "nothing-here")
			system->default_capture.clear();
		testsupport::LogCapture log;
		EXPECT_THROW(AudioInput(c.source, 48000, system), WASAPIException);
		EXPECT_EQ(log.Count("[AudioInput::Init] " + c.error), 1) << log.Dump().toStdString();
		auto records = system->GetRecords();
		EXPECT_EQ(records.endpoints_created, c.endpoints);
		EXPECT_EQ(records.endpoints_destroyed, c.endpoints);
		EXPECT_EQ(records.thread_uninits, 1);
		EXPECT_FALSE(log.Contains("Input thread started."));
	}

	// Thread set-up itself failing must not be undone.
	auto system = MakeSystem();
	system->thread_init = Platform::AudioSystem::THREAD_INIT_FAILED;
	testsupport::LogCapture log;
	EXPECT_THROW(AudioInput("default", 48000, system), WASAPIException);
	EXPECT_EQ(log.Count("[AudioInput::Init] Error: Can't initialize COM!"), 1);
	EXPECT_EQ(system->GetRecords().thread_uninits, 0);
	EXPECT_EQ(system->GetRecords().endpoints_created, 0);
}

TEST(AudioInputFormat, MapsMixFormatsToSampleFormats) {
	using SF = AudioMixFormat;
	struct Case {
		const char* what;
		AudioMixFormat format;
		AVSampleFormat expected; // AV_SAMPLE_FMT_NONE: rejected
		const char* detail;
	};
	const Case cases[] = {
		{"pcm 16", PcmFormat(16, 2, 48000), AV_SAMPLE_FMT_S16, nullptr},
		{"pcm 32", PcmFormat(32, 2, 44100), AV_SAMPLE_FMT_S32, nullptr},
		{"float", FloatFormat(1, 16000), AV_SAMPLE_FMT_FLT, nullptr},
		{"extensible float", ExtensibleFormat(SF::SUBFORMAT_IEEE_FLOAT, 32, 32, 6, 48000), AV_SAMPLE_FMT_FLT, nullptr},
		{"extensible pcm 16", ExtensibleFormat(SF::SUBFORMAT_PCM, 16, 16, 2, 48000), AV_SAMPLE_FMT_S16, nullptr},
		{"extensible pcm 24 in 32", ExtensibleFormat(SF::SUBFORMAT_PCM, 32, 24, 2, 96000), AV_SAMPLE_FMT_S32, nullptr},
		{"extensible pcm 32", ExtensibleFormat(SF::SUBFORMAT_PCM, 32, 32, 2, 48000), AV_SAMPLE_FMT_S32, nullptr},
		{"packed 24", ExtensibleFormat(SF::SUBFORMAT_PCM, 24, 24, 2, 48000), AV_SAMPLE_FMT_NONE,
		 "format tag = 65534, bits per sample = 24, channels = 2, sample rate = 48000"},
		{"pcm 24", PcmFormat(24, 2, 44100), AV_SAMPLE_FMT_NONE,
		 "format tag = 1, bits per sample = 24, channels = 2, sample rate = 44100"},
		{"pcm 8", PcmFormat(8, 1, 8000), AV_SAMPLE_FMT_NONE,
		 "format tag = 1, bits per sample = 8, channels = 1, sample rate = 8000"},
		{"a-law", [] { AudioMixFormat f = PcmFormat(8, 1, 8000); f.format_tag = SF::TAG_ALAW; return f; }(), AV_SAMPLE_FMT_NONE,
		 "format tag = 6, bits per sample = 8, channels = 1, sample rate = 8000"},
		{"extensible without extension", [] { AudioMixFormat f = ExtensibleFormat(SF::SUBFORMAT_PCM, 16, 16, 2, 48000);
			f.extension_size = 0; return f; }(), AV_SAMPLE_FMT_NONE,
		 "format tag = 65534, bits per sample = 16, channels = 2, sample rate = 48000"},
		{"extensible other sub-format", ExtensibleFormat(SF::SUBFORMAT_OTHER, 16, 16, 2, 48000), AV_SAMPLE_FMT_NONE,
		 "format tag = 65534, bits per sample = 16, channels = 2, sample rate = 48000"},
		{"no channels", FloatFormat(0, 48000), AV_SAMPLE_FMT_NONE,
		 "format tag = 3, bits per sample = 32, channels = 0, sample rate = 48000"},
		{"no rate", PcmFormat(16, 2, 0), AV_SAMPLE_FMT_NONE,
		 "format tag = 1, bits per sample = 16, channels = 2, sample rate = 0"},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto system = MakeSystem(c.format);
		system->thread_init = Platform::AudioSystem::THREAD_INIT_DONE;
		testsupport::LogCapture log;
		if(c.expected == AV_SAMPLE_FMT_NONE) {
			EXPECT_THROW(AudioInput("default", 48000, system), WASAPIException);
			EXPECT_EQ(log.Count("[AudioInput::Init] Error: Unsupported audio device format!\n    " + QString(c.detail)), 1)
					<< log.Dump().toStdString();
			EXPECT_EQ(system->GetRecords().endpoints_destroyed, 1);
			EXPECT_EQ(system->GetRecords().thread_uninits, 1);
			continue;
		}
		// The samples pass through untouched, in the format the device uses.
		auto signal = [](uint64_t i, unsigned int ch) { return std::sin(0.01 * double(i) + ch) * 0.9; };
		system->packets = PeriodicPackets(c.expected, c.format.channels, c.format.sample_rate, 480, 1, 1.0, signal);
		system->packets.push_back(system->packets[0]);
		system->packets.back().available_at_us = 150000;
		std::vector<AudioEvent> events = Capture(system);
		ASSERT_EQ(events.size(), 1u);
		EXPECT_FALSE(events[0].hole);
		EXPECT_EQ(events[0].format, c.expected);
		EXPECT_EQ(events[0].channels, c.format.channels);
		EXPECT_EQ(events[0].sample_rate, c.format.sample_rate);
		EXPECT_EQ(events[0].sample_count, 480u);
		EXPECT_EQ(events[0].data, system->packets[1].data);
	}
}

TEST(AudioInputCapture, DropsEverythingWithinTheStartDelay) {
	// 30 packets in the first 30 ms (one flagged as a discontinuity: dropped packets push no hole either),
	// then 10 more from 200 ms on. Each packet's samples hold its index.
	auto system = MakeSystem();
	for(int k = 0; k < 40; ++k) {
		int64_t at = (k < 30)? k * 1000 : 200000 + (k - 30) * 10000;
		system->packets.push_back(Packet(at, 480, (k == 5)? AudioPacket::FLAG_DISCONTINUITY : 0, float(k) / 64.0f));
	}
	std::vector<AudioEvent> events = Capture(system);

	auto records = system->GetRecords();
	ASSERT_EQ(records.read_times.size(), 40u);
	ASSERT_EQ(events.size(), 10u);
	for(size_t i = 0; i < events.size(); ++i) {
		ASSERT_FALSE(events[i].hole);
		EXPECT_EQ(events[i].Floats()[0] * 64.0f, float(30 + i));
	}
	// The rule itself, against the times the packets were taken.
	for(size_t k = 1; k < 40; ++k)
		EXPECT_EQ(records.read_times[k] > records.read_times[0] + AudioInput::START_DELAY, k >= 30) << k;
}

TEST(AudioInputCapture, WithoutCaptureTimesStampsEachPacketWithTheTimeOfItsFirstSample) {
	// A 44100 Hz device that gives no capture times: a small first packet (dropped), then 50 ms packets of
	// 2205 frames in real time.
	// The packets are longer than the scheduling slack allowed below, so a timestamp of the packet's end
	// instead of its start would show.
	auto system = MakeSystem(PcmFormat(16, 2, 44100));
	system->packets = PeriodicPackets(AV_SAMPLE_FMT_S16, 2, 44100, 2205, 11, 1.0, [](uint64_t, unsigned int) { return 0.5; });
	system->packets[0].frames = 441;
	system->packets[0].data.resize(441 * 4);
	for(size_t k = 1; k < system->packets.size(); ++k)
		system->packets[k].available_at_us = 150000 + int64_t(k) * 50000;
	std::vector<AudioEvent> events = Capture(system);
	auto records = system->GetRecords();

	ASSERT_EQ(events.size(), 10u);
	for(size_t i = 0; i < events.size(); ++i) {
		size_t k = i + 1;
		SCOPED_TRACE(k);
		int64_t available = records.start_time + system->packets[k].available_at_us;
		// 'now' (taken right after the packet) is the time of the last sample; 2205 frames are 50000 us.
		EXPECT_GE(events[i].timestamp, available - 50000);
		EXPECT_GE(events[i].timestamp, records.read_times[k] - 50000);
		EXPECT_LE(events[i].timestamp, records.read_times[k] - 50000 + 20000);
		if(i > 0) {
			EXPECT_GT(events[i].timestamp, events[i - 1].timestamp);
		}
	}
}

TEST(AudioInputCapture, UsesTheSystemsCaptureTimesAndContinuesThemByPosition) {
	// A 48000 Hz device whose packets carry capture times only now and then, as a system does that takes
	// one reading for packets that arrived together. Packets 2 to 4 arrive together, 5 and 7 follow lost
	// audio (their positions jump), 7 without a reading: it and 8 can only be stamped from the time of
	// reading. Times are relative to the stream's start; 0 is dropped by the start delay but its reading
	// still counts for 1.
	struct Step {
		int64_t available, captured; // captured: INT64_MIN = no reading
		uint32_t frames, flags;
		uint64_t lost;
		int64_t expected; // INT64_MIN: from the time of reading
	};
	const int64_t NONE = INT64_MIN;
	const uint32_t DISC = AudioPacket::FLAG_DISCONTINUITY;
	const Step steps[] = {
		{0, -15000, 480, 0, 0, NONE},
		{150000, NONE, 4800, 0, 0, -5000}, // -15000 + 480 frames
		{200000, 96000, 960, 0, 0, 96000}, // a reading 1 ms off the extrapolation wins
		{200000, NONE, 100, 0, 0, 116000},
		{200000, NONE, 333, 0, 0, 118083}, // 96000 + 1060 frames (22083.3 us)
		{250000, 230000, 480, DISC, 4800, 230000},
		{250000, NONE, 480, 0, 0, 240000},
		{260000, NONE, 480, DISC, 480, NONE}, // the timeline broke: no reading to continue
		{260000, NONE, 480, 0, 0, NONE},
		{270000, 262000, 480, 0, 0, 262000},
		{270000, NONE, 480, 0, 0, 272000},
	};
	auto system = MakeSystem();
	for(const Step& step : steps) {
		system->packets.push_back(Packet(step.available, step.frames, step.flags));
		system->packets.back().captured_at_us = step.captured;
		system->packets.back().frames_lost_before = step.lost;
	}
	std::vector<AudioEvent> events = Capture(system);
	auto records = system->GetRecords();

	ASSERT_EQ(events.size(), 12u);
	size_t e = 0;
	for(size_t k = 1; k < std::size(steps); ++k) {
		SCOPED_TRACE(k);
		if(steps[k].flags & DISC) {
			EXPECT_TRUE(events[e++].hole);
		}
		const AudioEvent& event = events[e++];
		ASSERT_FALSE(event.hole);
		EXPECT_EQ(event.sample_count, steps[k].frames);
		if(steps[k].expected != NONE) {
			EXPECT_EQ(event.timestamp - records.start_time, steps[k].expected);
		} else {
			EXPECT_GE(event.timestamp, records.read_times[k] - 10000);
			EXPECT_LE(event.timestamp, records.read_times[k] - 10000 + 20000);
		}
	}
}

TEST(AudioInputCapture, TimestampsFollowADriftingDeviceClock) {
	// The device clock runs 5 % fast: its packets arrive more often than the nominal rate says, and
	// the timestamps must follow the arrival times, not the sample count.
	const double ratio = 1.05;
	auto system = MakeSystem(FloatFormat(2, 48000));
	system->packets = PeriodicPackets(AV_SAMPLE_FMT_FLT, 2, 48000, 480, 100, ratio, [](uint64_t, unsigned int) { return 0.1; });
	std::vector<AudioEvent> events = Capture(system);
	ASSERT_GE(events.size(), 50u);

	// Least-squares slope of timestamp over frame position.
	double n = double(events.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
	for(size_t i = 0; i < events.size(); ++i) {
		double x = double(i) * 480.0, y = double(events[i].timestamp - events[0].timestamp);
		sx += x; sy += y; sxx += x * x; sxy += x * y;
	}
	double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
	double expected = 1e6 / (48000.0 * ratio);
	EXPECT_NEAR(slope, expected, expected * 0.01) << "microseconds per frame; nominal would be " << 1e6 / 48000.0;
}

TEST(AudioInputCapture, SilentPacketsArePushedAsZeros) {
	struct Case {
		const char* what;
		AudioMixFormat format;
		AVSampleFormat sample_format;
		size_t bytes_per_frame;
	};
	const Case cases[] = {
		{"s16 stereo", PcmFormat(16, 2, 48000), AV_SAMPLE_FMT_S16, 4},
		{"24 in 32 mono", ExtensibleFormat(AudioMixFormat::SUBFORMAT_PCM, 32, 24, 1, 96000), AV_SAMPLE_FMT_S32, 4},
		{"float 5.1", FloatFormat(6, 48000), AV_SAMPLE_FMT_FLT, 24},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto system = MakeSystem(c.format);
		unsigned int channels = c.format.channels;
		auto garbage = [](uint64_t, unsigned int) { return 0.75; };
		system->packets = PeriodicPackets(c.sample_format, channels, c.format.sample_rate, 100, 4, 1.0, garbage);
		system->packets[1].available_at_us = 150000;
		system->packets[1].flags = AudioPacket::FLAG_SILENT; // data present but to be ignored
		system->packets[2].available_at_us = 160000;
		system->packets[2].frames = 300;
		system->packets[2].data.clear(); // no data at all
		system->packets[3].available_at_us = 170000;
		std::vector<AudioEvent> events = Capture(system);

		ASSERT_EQ(events.size(), 3u);
		EXPECT_EQ(events[0].data, std::vector<uint8_t>(100 * c.bytes_per_frame, 0));
		EXPECT_EQ(events[1].data, std::vector<uint8_t>(300 * c.bytes_per_frame, 0));
		EXPECT_EQ(events[1].sample_count, 300u);
		EXPECT_EQ(events[2].data, system->packets[3].data);
		for(const AudioEvent& e : events) {
			EXPECT_EQ(e.format, c.sample_format);
			EXPECT_EQ(e.channels, channels);
		}
		EXPECT_LT(events[0].timestamp, events[1].timestamp);
		EXPECT_LT(events[1].timestamp, events[2].timestamp);
	}
}

TEST(AudioInputCapture, DiscontinuityPushesAHoleBeforeTheSamples) {
	auto system = MakeSystem();
	system->packets = {
		Packet(0, 480),
		Packet(150000, 480, 0, 0.1f),
		Packet(160000, 480, AudioPacket::FLAG_DISCONTINUITY, 0.2f),
		Packet(170000, 480, 0, 0.3f),
		Packet(180000, 480, AudioPacket::FLAG_DISCONTINUITY | AudioPacket::FLAG_SILENT, 0.4f),
	};
	std::vector<AudioEvent> events = Capture(system);

	ASSERT_EQ(events.size(), 6u);
	const float expected[] = {0.1f, -1.0f, 0.2f, 0.3f, -1.0f, 0.0f}; // -1: a hole
	for(size_t i = 0; i < 6; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(events[i].hole, expected[i] < 0.0f);
		if(!events[i].hole) {
			EXPECT_EQ(events[i].Floats()[0], expected[i]);
		}
	}
}

// A loopback stream may deliver nothing while nothing plays (where the system says so). The timeline is
// filled with silence from the start and through the gaps, without a break; sound that arrives late is
// not put back in time (what the silence already covers is left out).
TEST(AudioInputCapture, LoopbackWithoutPacketsBecomesSilenceWithoutABreak) {
	auto system = MakeSystem();
	system->stalls_while_silent = true;
	auto packet = [](int64_t available_ms, int64_t captured_ms, uint32_t frames, float value) {
		FakePacket p = Packet(available_ms * 1000, frames, 0, value);
		p.captured_at_us = captured_ms * 1000;
		return p;
	};
	system->packets = {
		packet(600, 150, 4800, 0.7f),  // all of it long covered by silence when it comes
		packet(620, 500, 4800, 0.5f),  // 500 to 600 ms, some of it maybe covered
		packet(1300, 1250, 480, 0.3f), // after a gap
	};
	std::vector<AudioEvent> events = Capture(system, "loopback");
	int64_t start = system->GetRecords().start_time;

	ASSERT_GE(events.size(), 4u);
	EXPECT_NEAR(double(events.front().timestamp - start), double(AudioInput::START_DELAY), 30000.0) << "silence from the start";
	int64_t end = INT64_MIN;
	int64_t end_of_sound = INT64_MIN;
	for(const AudioEvent& e : events) {
		ASSERT_FALSE(e.hole);
		if(end != INT64_MIN) {
			EXPECT_NEAR(double(e.timestamp), double(end), 50.0) << "a break or an overlap at " << e.timestamp - start << " us";
		}
		end = e.timestamp + int64_t(e.sample_count) * 1000000 / 48000;
		std::vector<float> floats = e.Floats();
		EXPECT_TRUE(std::all_of(floats.begin(), floats.end(), [&](float v) { return v == floats[0]; }));
		EXPECT_NE(floats[0], 0.7f) << "late sound put back in time";
		if(floats[0] == 0.5f)
			end_of_sound = end;
	}
	EXPECT_NEAR(double(end_of_sound - start), 600000.0, 50.0);
	EXPECT_EQ(events.back().Floats()[0], 0.3f);
	EXPECT_NEAR(double(events.back().timestamp - start), 1250000.0, 50.0);
}

// When the system makes another device the default (a headset plugged in), the "default" source moves
// to it: no failure, no warning, the new device is recorded.
TEST(AudioInputCapture, DefaultSourceFollowsTheSystemsDefault) {
	auto system = MakeSystem();
	system->devices.push_back(FakeDevice{"headset", "Headset", FloatFormat(2, 48000), true});
	system->packets = PeriodicPackets(AV_SAMPLE_FMT_FLT, 2, 48000, 480, 500, 1.0, [](uint64_t, unsigned int) { return 0.25; });
	testsupport::LogCapture log;
	AudioSinkRecorder sink;
	{
		AudioInput input("default", 48000, system);
		sink.ConnectAudioSource(&input);
		ASSERT_TRUE(WaitFor([&]() { return system->GetRecords().packets_released >= 20; }));
		system->ChangeDefaultCapture("headset");
		EXPECT_TRUE(WaitFor([&]() {
			auto records = system->GetRecords();
			return records.opened.back() == "headset" && records.packets_released >= 40;
		}));
		EXPECT_FALSE(input.IsSourceMissing());
		sink.ConnectAudioSource(nullptr);
	}
	EXPECT_EQ(system->GetRecords().opened, (std::vector<std::string>{"mic", "headset"}));
	EXPECT_EQ(log.Count("[AudioInput::InputThread] The default audio device has changed, recording from the new one ..."), 1)
			<< log.Dump().toStdString();
	EXPECT_FALSE(log.Contains("stopped working")) << log.Dump().toStdString();
}

// A device that comes in another format (a USB or Bluetooth headset that becomes the default, a format changed
// in the system's settings) is converted into the recording's: the sinks keep the format they were set up for,
// and get the device's tone at its pitch and level, on the device's timeline.
TEST(AudioInputCapture, ADeviceInAnotherFormatIsConvertedIntoTheRecordings) {
	using SF = AudioMixFormat;
	struct Case {
		const char* what;
		AudioMixFormat recording, device;
		AVSampleFormat recording_sample, device_sample;
		const char* log; // the format taken
	};
	const Case cases[] = {
		{"44.1 kHz mono s16", FloatFormat(2, 48000), PcmFormat(16, 1, 44100), AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16,
		 "1 channel(s) at 44100 Hz (s16), converted to the recording's 2 channel(s) at 48000 Hz (flt)."},
		{"16 kHz mono s16", FloatFormat(2, 48000), PcmFormat(16, 1, 16000), AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16,
		 "1 channel(s) at 16000 Hz (s16), converted to the recording's 2 channel(s) at 48000 Hz (flt)."},
		{"96 kHz 24-bit into s16", PcmFormat(16, 2, 48000), ExtensibleFormat(SF::SUBFORMAT_PCM, 32, 24, 2, 96000), AV_SAMPLE_FMT_S16,
		 AV_SAMPLE_FMT_S32, "2 channel(s) at 96000 Hz (s32), converted to the recording's 2 channel(s) at 48000 Hz (s16)."},
		{"same rate, mono float into 24-bit", ExtensibleFormat(SF::SUBFORMAT_PCM, 32, 24, 2, 48000), FloatFormat(1, 48000),
		 AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT, "1 channel(s) at 48000 Hz (flt), converted to the recording's 2 channel(s) at 48000 Hz (s32)."},
	};
	constexpr double TONE_HZ = 1000.0, TONE_PEAK = 0.5;
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto system = MakeSystem(c.recording);
		// The microphone delivers 300 ms of a 440 Hz tone; the headset 600 ms of its tone, each packet stamped with
		// the capture time of its first frame: 10 ms apart from the headset's start on. At 400 ms the headset says
		// that audio was lost: what the converter holds back goes out before the hole.
		unsigned int rate = c.recording.sample_rate, device_rate = c.device.sample_rate;
		system->packets = PeriodicPackets(c.recording_sample, c.recording.channels, rate, rate / 100, 30, 1.0, [&](uint64_t i, unsigned int) {
			return 0.25 * std::sin(2.0 * M_PI * 440.0 * double(i) / double(rate));
		});
		system->devices.push_back(FakeDevice{"headset", "Headset", c.device, true});
		std::vector<FakePacket>& headset = system->device_packets["headset"];
		headset = PeriodicPackets(c.device_sample, c.device.channels, device_rate, device_rate / 100, 60, 1.0, [&](uint64_t i, unsigned int) {
			return TONE_PEAK * std::sin(2.0 * M_PI * TONE_HZ * double(i) / double(device_rate));
		});
		for(size_t k = 0; k < headset.size(); ++k)
			headset[k].captured_at_us = int64_t(k) * 10000;
		headset[40].flags = AudioPacket::FLAG_DISCONTINUITY;
		constexpr double LOSS_S = 0.4;
		testsupport::LogCapture log;
		AudioSinkRecorder sink;
		{
			AudioInput input("default", 48000, system);
			sink.ConnectAudioSource(&input);
			ASSERT_TRUE(WaitFor([&]() { return system->GetRecords().packets_released == 30; }));
			system->ChangeDefaultCapture("headset");
			ASSERT_TRUE(WaitFor([&]() { return system->GetRecords().packets_released == 90; }));
			EXPECT_FALSE(input.IsSourceMissing());
			sink.ConnectAudioSource(nullptr);
		}
		EXPECT_EQ(log.Count("[AudioInput::InputThread] Audio device: " + QString(c.log)), 1) << log.Dump().toStdString();
		EXPECT_FALSE(log.Contains("stopped working")) << log.Dump().toStdString();
		EXPECT_FALSE(log.Contains("Error")) << log.Dump().toStdString();

		// After the hole that starts the headset's timeline, everything is in the recording's format, each block
		// continuing the one before up to the next hole; every sample is the headset's tone at the time its block
		// says.
		std::vector<AudioEvent> events = sink.Events();
		auto hole = std::find_if(events.begin(), events.end(), [](const AudioEvent& e) { return e.hole; });
		ASSERT_NE(hole, events.end());
		std::vector<AudioEvent> converted(hole + 1, events.end());
		ASSERT_FALSE(converted.empty());
		int64_t start = system->GetRecords().start_time;
		int64_t next = INT64_MIN;
		double timeline_start = 0.0;
		size_t frames = 0, checked = 0, holes = 0;
		double worst = 0.0;
		for(const AudioEvent& e : converted) {
			if(e.hole) {
				// The sound before it reaches up to the loss.
				EXPECT_NEAR(double(next - start) * 1e-6, LOSS_S, 2.0 / rate);
				++holes;
				next = INT64_MIN;
				continue;
			}
			ASSERT_EQ(e.format, c.recording_sample);
			ASSERT_EQ(e.channels, c.recording.channels);
			ASSERT_EQ(e.sample_rate, rate);
			if(next == INT64_MIN) {
				next = e.timestamp;
				timeline_start = double(e.timestamp - start) * 1e-6;
			}
			EXPECT_NEAR(double(e.timestamp), double(next), 2.0) << "a break or an overlap " << frames << " frames in";
			std::vector<float> floats = e.Floats();
			for(unsigned int i = 0; i < e.sample_count; ++i) {
				// The resampler's output at the edges of a timeline holds the edge (its filter sees silence beyond it).
				double time = double(e.timestamp - start) * 1e-6 + double(i) / double(rate);
				if(time < timeline_start + 0.002 || std::abs(time - LOSS_S) < 0.002)
					continue;
				double expected = TONE_PEAK * std::sin(2.0 * M_PI * TONE_HZ * time);
				for(unsigned int ch = 0; ch < e.channels; ++ch)
					worst = std::max(worst, std::abs(double(floats[size_t(i) * e.channels + ch]) - expected));
				++checked;
			}
			frames += e.sample_count;
			next = e.timestamp + int64_t(std::llround(double(e.sample_count) * 1e6 / double(rate)));
		}
		EXPECT_EQ(holes, 1u);
		// Most of the 600 ms arrive (the first 100 ms are the start delay).
		EXPECT_GT(frames, size_t(rate) * 45 / 100);
		EXPECT_GT(checked, size_t(rate) * 4 / 10);
		// A timestamp 5 us off, or a tone at another pitch or level, is further than this from the expected sine.
		EXPECT_LT(worst, 0.01);
	}
}

// A device that stops working (unplugged, its server restarted) does not end the recording: the
// timeline goes on with silence, and the device is opened again when it can be.
TEST(AudioInputCapture, AFailingEndpointBecomesSilenceAndIsOpenedAgain) {
	const FailStep steps[] = {FailStep::GET_NEXT_PACKET_SIZE, FailStep::GET_PACKET, FailStep::RELEASE_PACKET};
	for(FailStep step : steps) {
		SCOPED_TRACE(int(step));
		auto system = MakeSystem();
		system->thread_init = Platform::AudioSystem::THREAD_INIT_DONE;
		system->packets = {Packet(0, 480)};
		system->fail_step = step;
		testsupport::LogCapture log;
		AudioSinkRecorder sink;
		{
			AudioInput input("default", 48000, system);
			sink.ConnectAudioSource(&input);
			// Opened again at once, failed again (before delivering, or when read), and opened again a second later.
			EXPECT_TRUE(WaitFor([&]() { return system->GetRecords().endpoints_destroyed >= 3; }));
			EXPECT_TRUE(input.IsSourceMissing());
			sink.ConnectAudioSource(nullptr);
		}
		// Back is an endpoint that delivers: one that fails before it has a packet never was.
		EXPECT_EQ(log.Contains("[AudioInput::InputThread] The audio source 'default' works again."), step != FailStep::GET_NEXT_PACKET_SIZE)
			<< log.Dump().toStdString();
		EXPECT_GE(log.Count("[AudioInput::InputThread] Warning: The audio source 'default' stopped working, recording silence until it "
							"comes back ..."), 1) << log.Dump().toStdString();
		EXPECT_FALSE(log.Contains("Exception")) << log.Dump().toStdString();
		EXPECT_TRUE(log.Contains("Input thread stopped."));
		// Silence went out while the device was gone, each block continuing the one before.
		std::vector<AudioEvent> events = sink.Events();
		int64_t expected_time = INT64_MIN;
		size_t silent_blocks = 0;
		for(const AudioEvent& event : events) {
			if(event.hole) {
				expected_time = INT64_MIN;
				continue;
			}
			std::vector<float> floats = event.Floats();
			if(std::all_of(floats.begin(), floats.end(), [](float v) { return v == 0.0f; })) {
				++silent_blocks;
				if(expected_time != INT64_MIN) {
					EXPECT_NEAR(double(event.timestamp), double(expected_time), 30.0);
				}
			}
			expected_time = event.timestamp + int64_t(floats.size() / 2) * 1000000 / 48000;
		}
		EXPECT_GT(silent_blocks, 10u);
		auto records = system->GetRecords();
		EXPECT_GE(records.endpoints_destroyed, 3);
		EXPECT_LE(records.endpoints_destroyed, 4) << "not opened in a busy loop";
		EXPECT_EQ(records.thread_uninits, 1);
	}
}

TEST(AudioInputLifecycle, DestructionStopsTheThreadAndReleasesTheDevice) {
	auto system = MakeSystem();
	system->thread_init = Platform::AudioSystem::THREAD_INIT_DONE;
	system->packets = PeriodicPackets(AV_SAMPLE_FMT_FLT, 2, 48000, 480, 1000, 1.0, [](uint64_t, unsigned int) { return 0.0; });
	testsupport::LogCapture log;
	AudioSinkRecorder sink;
	{
		AudioInput input("default", 48000, system);
		sink.ConnectAudioSource(&input);
		ASSERT_TRUE(sink.WaitForEvents(1, 5000ms));
		EXPECT_TRUE(system->GetRecords().started);
	}
	auto lines = log.Lines();
	QStringList texts;
	for(auto& line : lines)
		texts.append(line.second);
	int started = texts.indexOf("[AudioInput::InputThread] Input thread started.");
	int stopping = texts.indexOf("[AudioInput::~AudioInput] Stopping input thread ...");
	int stopped = texts.indexOf("[AudioInput::InputThread] Input thread stopped.");
	EXPECT_TRUE(started >= 0 && stopping > started && stopped > stopping) << log.Dump().toStdString();
	auto records = system->GetRecords();
	EXPECT_TRUE(records.stopped);
	EXPECT_EQ(records.endpoints_created, 1);
	EXPECT_EQ(records.endpoints_destroyed, 1);
	EXPECT_EQ(records.thread_inits, 1);
	EXPECT_EQ(records.thread_uninits, 1);
	// The sink is no longer connected to anything that could push.
	size_t events = sink.Events().size();
	std::this_thread::sleep_for(30ms);
	EXPECT_EQ(sink.Events().size(), events);
}
