// The synchronizer's timeline, checked exactly: a stand-in output records the slot of every frame
// and the position of every sample, and the capture is played with synthetic timestamps.
#include "SyncStandIn.h"

#include "av/Clock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using synctest::Capture;
using synctest::EventPlacement;
using synctest::RecordingOutput;

namespace {

const char* const WARN_SILENCE = "Warning: Not enough audio samples, inserting silence";
const char* const WARN_DROP = "Warning: Too many audio samples, dropping samples";
const char* const WARN_HOLE = "Warning: Received hole in audio stream, inserting silence";
const char* const WARN_SLOW = "Warning: Audio input is more than 2% too slow!";
const char* const WARN_FAST = "Warning: Audio input is more than 2% too fast!";
const char* const WARN_VIDEO_ORDER = "Warning: Received video frame with non-monotonic timestamp.";
const char* const WARN_GAP = "Warning: No audio samples for";

constexpr unsigned int RATE = 48000;

// A synchronizer on a stand-in output, and the capture that feeds it.
struct StandIn {
	RecordingOutput output;
	std::unique_ptr<Synchronizer> sync;
	Capture capture;

	explicit StandIn(unsigned int fps = 30, bool skipping = false, bool video = true, bool audio = true)
		: output(fps, RATE, 1024, video, audio), sync(new Synchronizer(&output, skipping)), capture(sync.get(), RATE) {}

	// Closes the last segment and removes the synchronizer, as the output manager's Finish does.
	void Finish() {
		sync->NewSegment();
		sync.reset();
	}
};

// Flash-and-beep moments at irregular intervals (so a whole-period error cannot hide) in [begin, end).
void MarkIrregularly(Capture& capture, int64_t begin, int64_t end) {
	uint32_t seed = uint32_t(begin / 1000 + 7);
	for(int64_t t = begin + 150000; t < end - 150000; ) {
		capture.Mark(t);
		seed = seed * 1664525u + 1013904223u;
		t += 230000 + int64_t(seed >> 8) % 380000;
	}
}

// Every flash and its beep are found, and the beep sits where the flash is (the flash frame is shown
// from its slot's start, up to the 2 ms grab delay before its capture time).
void ExpectEventsTogether(const StandIn& s, unsigned int fps, double tolerance_s, size_t expected_events) {
	std::vector<EventPlacement> placed = synctest::PlaceEvents(s.capture.events, s.output.Frames(), s.output.Audio(), fps, RATE);
	EXPECT_EQ(placed.size(), expected_events);
	for(size_t i = 0; i < placed.size(); ++i) {
		SCOPED_TRACE("event at " + std::to_string(s.capture.events[i].time) + " us");
		ASSERT_FALSE(std::isnan(placed[i].video)) << "flash frame lost";
		ASSERT_FALSE(std::isnan(placed[i].audio)) << "beep lost";
		EXPECT_NEAR(placed[i].audio - placed[i].video, 0.0, tolerance_s);
	}
}

// The frames fill the slots 0, 1, 2, ... one each, and they are the captured images in order.
void ExpectEveryCapturedFrameInItsSlot(const StandIn& s) {
	std::vector<RecordingOutput::Frame> frames = s.output.Frames();
	ASSERT_EQ(frames.size(), s.capture.captured.size());
	for(size_t i = 0; i < frames.size(); ++i) {
		ASSERT_EQ(frames[i].pts, int64_t(i)) << "slot shift at frame " << i;
		ASSERT_EQ(frames[i].tag, s.capture.captured[i]) << "frame lost or repeated at slot " << i;
	}
}

// Bytes the C heap has handed out (small blocks and mapped ones); 0 where that is not known.
size_t HeapInUse() {
#ifdef __GLIBC__
	struct mallinfo2 info = mallinfo2();
	return info.uordblks + info.hblkhd;
#else
	return 0;
#endif
}

}

TEST(Synchronizer, FrameTimesNeverDrift) {
	// Grabs land 0.1 to 2 ms after the time the synchronizer asked for. Every wish must be computed
	// from the frame's index, and every frame must land in the slot it was asked for.
	struct Case {
		unsigned int fps;
		int64_t duration;
	};
	for(const Case& c : {Case{30, 600000000}, Case{24, 120000000}, Case{60, 120000000}}) {
		SCOPED_TRACE(c.fps);
		StandIn s(c.fps);
		s.output.keep_audio = false;
		s.capture.Play({.begin = 0, .end = c.duration});
		s.Finish();

		ASSERT_GT(s.capture.captured.size(), 1u);
		int64_t anchor = s.capture.captured_times.front();
		for(size_t k = 1; k <= s.capture.wanted.size(); ++k) {
			int64_t exact = anchor + std::llround(double(k) * 1e6 / double(c.fps));
			ASSERT_EQ(s.capture.wanted[k - 1], exact) << "wish " << k;
		}
		EXPECT_EQ(int64_t(s.capture.captured.size()), s.capture.grabs) << "grabs refused as too early";
		EXPECT_NEAR(double(s.capture.captured.size()), double(c.duration) * 1e-6 * c.fps, 2.0);
		ExpectEveryCapturedFrameInItsSlot(s);
		EXPECT_EQ(s.output.AudioDiscontinuities(), 0);
		// The sound ends with the picture (up to the last partial audio frame).
		double video_end = double(s.output.Frames().size()) / c.fps;
		EXPECT_NEAR(double(s.output.AudioEnd()) / RATE, video_end, 1024.0 / RATE + 0.002);
	}
}

TEST(Synchronizer, FramesGoToTheNearestSlot) {
	// At 30 fps the slots are 33,333.3 us apart, counted from the first frame. A frame whose nearest
	// slot is taken comes too early and is refused; a slot nobody took repeats the frame before.
	struct Offer {
		int64_t time;
		bool accepted;
	};
	const Offer offers[] = {
		{0, true},       // slot 0, the anchor
		{10000, false},  // 0.3: slot 0 is taken
		{20000, true},   // 0.6: slot 1, 13 ms before its time
		{40000, false},  // 1.2: slot 1 is taken
		{83700, true},   // 2.51: slot 3; slot 2 repeats the frame before
		{150000, true},  // 4.5: slot 5; slot 4 repeats
		{183400, true},  // 5.502: slot 6
	};
	StandIn s(30, false, true, false);
	std::vector<uint32_t> tags;
	EXPECT_EQ(s.sync->GetNextVideoTimestamp(), INT64_MIN + 1);
	uint32_t tag = 1;
	for(const Offer& o : offers) {
		SCOPED_TRACE(o.time);
		int64_t before = s.sync->GetNextVideoTimestamp();
		s.capture.Frame(o.time, tag);
		int64_t after = s.sync->GetNextVideoTimestamp();
		if(o.accepted) {
			tags.push_back(tag);
			// The next wish: the slot after this frame's, from the index.
			int64_t slot = std::llround(double(o.time) * 30e-6);
			EXPECT_EQ(after, Capture::START + std::llround(double(slot + 1) * 1e6 / 30.0));
		} else {
			EXPECT_EQ(after, before);
		}
		++tag;
	}
	s.Finish();
	std::vector<RecordingOutput::Frame> frames = s.output.Frames();
	const struct {
		uint32_t tag;
		bool repeated;
	} expected[] = {{tags[0], false}, {tags[1], false}, {tags[1], true}, {tags[2], false}, {tags[2], true}, {tags[3], false}, {tags[4], false}};
	ASSERT_EQ(frames.size(), std::size(expected));
	for(size_t i = 0; i < frames.size(); ++i) {
		EXPECT_EQ(frames[i].pts, int64_t(i));
		EXPECT_EQ(frames[i].tag, expected[i].tag) << "slot " << i;
		EXPECT_EQ(frames[i].repeated, expected[i].repeated) << "slot " << i;
	}
}

TEST(Synchronizer, FrameRateIsCappedAtTheOutputRate) {
	// Frames every 10 ms for 3 s: one per slot, none repeated, 90 in all.
	testsupport::LogCapture log;
	StandIn s;
	s.capture.Play({.begin = 0, .end = 3000000, .frame_interval = 10000});
	s.Finish();
	std::vector<RecordingOutput::Frame> frames = s.output.Frames();
	EXPECT_NEAR(double(frames.size()), 90.0, 1.0);
	for(size_t i = 0; i < frames.size(); ++i) {
		EXPECT_EQ(frames[i].pts, int64_t(i));
		EXPECT_FALSE(frames[i].repeated) << i;
	}
	// Audio frames follow each other without gaps from sample 0.
	EXPECT_EQ(s.output.AudioDiscontinuities(), 0);
	EXPECT_FALSE(log.Contains("Warning:")) << log.Dump().toStdString();
}

TEST(Synchronizer, StillScreenGivesRepeatedFrames) {
	// One second of changing frames, one second in which the source only says it is alive, then
	// frames again. With frame skipping at 30 fps a frame is repeated every 7th slot; without,
	// every slot is filled.
	for(bool skipping : {true, false}) {
		SCOPED_TRACE(skipping? "skipping" : "no skipping");
		StandIn s(30, skipping);
		const int64_t slot = 1000000 / 30 + 1;
		s.capture.Play({.begin = 0, .end = 1000000, .frame_interval = slot});
		s.capture.Play({.begin = 1000000, .end = 2000000, .pings = true, .frame_interval = slot});
		s.capture.Play({.begin = 2000000, .end = 3000000, .frame_interval = slot});
		s.Finish();
		std::vector<RecordingOutput::Frame> frames = s.output.Frames();
		ASSERT_FALSE(frames.empty());
		std::vector<int64_t> repeats;
		for(size_t i = 1; i < frames.size(); ++i) {
			ASSERT_GT(frames[i].pts, frames[i - 1].pts);
			if(frames[i].repeated)
				repeats.push_back(frames[i].pts);
		}
		if(skipping) {
			ASSERT_GE(repeats.size(), 3u);
			for(size_t i = 1; i < repeats.size(); ++i)
				EXPECT_EQ(repeats[i] - repeats[i - 1], 7);
		} else {
			EXPECT_NEAR(double(repeats.size()), 30.0, 1.0);
			EXPECT_EQ(frames.back().pts, int64_t(frames.size()) - 1); // no empty slot
		}
		EXPECT_NEAR(double(frames.back().pts + 1) / 30.0, 3.0, 0.05);
	}
}

TEST(Synchronizer, NonMonotonicVideoTimestamps) {
	testsupport::LogCapture log;
	StandIn s(30, false, true, false);
	s.capture.Frame(100000, 1);
	s.capture.Frame(95000, 2); // 5 ms back: clamped silently (and too early for a slot)
	EXPECT_EQ(log.Count(WARN_VIDEO_ORDER), 0);
	s.capture.Frame(80000, 3); // 20 ms back
	EXPECT_EQ(log.Count(WARN_VIDEO_ORDER), 1);
}

TEST(Synchronizer, MissingAudioIsFilledWithSilence) {
	// The timestamp filter follows a step in the audio timestamps only slowly (1/20 per block), and
	// the drift controller meets it part of the way: a 20 ms step never reaches the 50 ms threshold
	// and is absorbed by the resampler; 200 ms and 500 ms are filled with silence at once.
	struct Case {
		int64_t gap_us;
		bool warned;
	};
	for(const Case& c : {Case{20000, false}, Case{200000, true}, Case{500000, true}}) {
		SCOPED_TRACE(c.gap_us);
		testsupport::LogCapture log;
		StandIn s;
		const int64_t resume = 2000000 + c.gap_us, end = resume + 3000000;
		MarkIrregularly(s.capture, 0, 2000000);
		MarkIrregularly(s.capture, resume + 1000000, end);
		s.capture.Play({.begin = 0, .end = 2000000});
		// The audio source delivers nothing for the gap; video goes on.
		s.capture.Play({.begin = 2000000, .end = resume, .audio = false});
		s.capture.Play({.begin = resume, .end = end});
		// The sound goes on a little longer, so a sound that is still catching up (the 20 ms case)
		// does not end the recording before the last frame.
		s.capture.Play({.begin = end, .end = end + 100000, .video = false});
		s.Finish();
		EXPECT_EQ(log.Count(WARN_SILENCE), c.warned? 1 : 0) << log.Dump().toStdString();
		EXPECT_EQ(log.Count(WARN_DROP), 0) << log.Dump().toStdString();
		EXPECT_EQ(log.Count(WARN_GAP), 0);
		// No picture is lost, and the sound after the gap is where its picture is.
		ExpectEveryCapturedFrameInItsSlot(s);
		ExpectEventsTogether(s, 30, c.warned? 0.005 : 0.025, s.capture.events.size());
		if(c.warned) {
			// The silence sits where the audio was missing.
			std::vector<float> audio = s.output.Audio();
			size_t at = size_t((2.0 + 0.5 * double(c.gap_us) * 1e-6) * RATE);
			ASSERT_LT(at + 2400, audio.size());
			double energy = 0.0;
			for(size_t i = at - 2400; i < at + 2400; ++i)
				energy += double(audio[i]) * double(audio[i]);
			EXPECT_LT(std::sqrt(energy / 4800.0), 0.001);
		}
	}
}

TEST(Synchronizer, HoleReanchorsTheAudioAtOnce) {
	testsupport::LogCapture log;
	StandIn s;
	MarkIrregularly(s.capture, 2300000, 4000000);
	s.capture.Play({.begin = 0, .end = 2000000});
	s.capture.Play({.begin = 2000000, .end = 2300000, .audio = false});
	s.sync->ReadAudioHole();
	s.sync->ReadAudioHole(); // a second hole before new audio is the same episode
	s.capture.Play({.begin = 2300000, .end = 4000000});
	s.Finish();
	EXPECT_EQ(log.Count(WARN_HOLE), 1) << log.Dump().toStdString();
	EXPECT_EQ(log.Count(WARN_SILENCE), 0);
	ExpectEventsTogether(s, 30, 0.005, s.capture.events.size());
}

TEST(Synchronizer, AudioClockSpeed) {
	// A sound card whose clock is off. The drift controller brings sound and picture back together
	// without ever letting them part by more than the 50 ms threshold (plus what one block adds);
	// 1 % is corrected silently, 3 % with a warning in the right direction.
	struct Case {
		double speed;
		const char* warning;
		double settled_after_s, settled_tolerance_s;
	};
	for(const Case& c : {Case{1.01, nullptr, 40.0, 0.006}, Case{1.03, WARN_FAST, 55.0, 0.012}, Case{0.97, WARN_SLOW, 55.0, 0.012}}) {
		SCOPED_TRACE(c.speed);
		testsupport::LogCapture log;
		StandIn s;
		MarkIrregularly(s.capture, 0, 60000000);
		s.capture.Play({.begin = 0, .end = 60000000, .audio_speed = c.speed});
		s.Finish();
		EXPECT_EQ(log.Count(WARN_FAST), (c.warning == WARN_FAST)? 1 : 0) << log.Dump().toStdString();
		EXPECT_EQ(log.Count(WARN_SLOW), (c.warning == WARN_SLOW)? 1 : 0) << log.Dump().toStdString();
		if(c.warning == nullptr) {
			EXPECT_EQ(log.Count(WARN_DROP) + log.Count(WARN_SILENCE), 0) << log.Dump().toStdString();
		}
		std::vector<EventPlacement> placed = synctest::PlaceEvents(s.capture.events, s.output.Frames(), s.output.Audio(), 30, RATE);
		ASSERT_EQ(placed.size(), s.capture.events.size());
		for(size_t i = 0; i < placed.size(); ++i) {
			double at = double(s.capture.events[i].time) * 1e-6;
			SCOPED_TRACE(at);
			ASSERT_FALSE(std::isnan(placed[i].video) || std::isnan(placed[i].audio));
			double offset = placed[i].audio - placed[i].video;
			EXPECT_LT(std::fabs(offset), 0.06);
			if(at > c.settled_after_s) {
				EXPECT_LT(std::fabs(offset), c.settled_tolerance_s);
			}
		}
	}
}

TEST(Synchronizer, PauseKeepsPictureAndSoundTogether) {
	// Paused for 3 s and resumed in the same file. The segment ends on a slot boundary and the sound
	// is cut or padded to end there, whatever the phase of the sound's blocks against the frames.
	struct Case {
		int64_t pause_at; // us since the start
		int64_t audio_offset_1, audio_offset_2; // the sound's first block against the first grab
	};
	const Case cases[] = {
		{2517300, 0, 3700},
		{2029000, 5000, -6000},
		{1850000, -2500, 20000},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.pause_at);
		StandIn s;
		const int64_t resume = c.pause_at + 3000000, end = resume + 2600000;
		MarkIrregularly(s.capture, 0, c.pause_at);
		MarkIrregularly(s.capture, resume, end);
		s.capture.Play({.begin = 0, .end = c.pause_at, .audio_offset = c.audio_offset_1});
		int64_t first_segment = s.sync->GetTotalTime();
		// The page disconnects the synchronizer while paused and starts a new segment on resuming.
		s.sync->NewSegment();
		s.capture.Play({.begin = resume, .end = end, .audio_offset = c.audio_offset_2});
		int64_t total = s.sync->GetTotalTime();
		s.Finish();

		EXPECT_NEAR(double(first_segment), double(c.pause_at), 40000.0);
		EXPECT_NEAR(double(total), double(c.pause_at + end - resume), 80000.0);
		ExpectEveryCapturedFrameInItsSlot(s);
		ExpectEventsTogether(s, 30, 0.005, s.capture.events.size());
		EXPECT_EQ(s.output.AudioDiscontinuities(), 0);
		// The sound has as many samples as the slots last (up to the unfinished last audio frame).
		double slots_end = double(s.output.Frames().size()) / 30.0;
		EXPECT_NEAR(double(s.output.AudioEnd()) / RATE, slots_end, 1024.0 / RATE + 0.001);
	}
}

// The sound returns after a long gap (a new segment) while the video thread converts a frame: that
// frame is the new segment's first on both sides of the synchronizer, and no frame after it is lost.
TEST(Synchronizer, NewSegmentWhileAFrameIsConverted) {
	StandIn s;
	const int64_t stop = 3000000, resume = 6000000, end = 9000000;
	s.capture.Play({.begin = 0, .end = stop});
	s.capture.Play({.begin = stop, .end = resume, .audio = false});
	// A large image takes milliseconds to convert; the sound's first block comes meanwhile.
	std::vector<uint8_t> image(size_t(3840) * 2160 * 4, 128);
	std::atomic<bool> converting{false};
	std::thread video([&]() {
		const uint8_t* data[1] = {image.data()};
		int stride[1] = {3840 * 4};
		converting = true;
		s.sync->ReadVideoFrame(3840, 2160, data, stride, AV_PIX_FMT_BGRA, 1, Capture::START + resume);
	});
	while(!converting)
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(1));
	std::vector<float> block(480, Capture::TONE);
	s.capture.Block(resume, block.data(), unsigned(block.size()));
	video.join();
	size_t captured_before = s.capture.captured.size();
	s.capture.Play({.begin = resume + 20000, .end = end, .audio_offset = -10000});
	s.Finish();

	// Every frame the video side took after the gap is in the file, each in a slot of its own.
	std::vector<RecordingOutput::Frame> frames = s.output.Frames();
	std::set<uint32_t> in_file;
	for(const RecordingOutput::Frame& frame : frames) {
		if(!frame.repeated)
			in_file.insert(frame.tag);
	}
	size_t lost = 0;
	for(size_t i = captured_before; i < s.capture.captured.size(); ++i)
		lost += (in_file.count(s.capture.captured[i]) == 0);
	EXPECT_GE(s.capture.captured.size() - captured_before, 80u);
	EXPECT_EQ(lost, 0u) << "of " << s.capture.captured.size() - captured_before;
}

TEST(Synchronizer, LongAudioGapStartsANewSegment) {
	// Video goes on while the sound stops. A short gap is filled with silence; a 10-minute one must
	// neither be filled at once (the capture thread would stall and gigabytes pile up) nor shift
	// what follows: the segment ends where the sound stopped and the sound's return starts a new one.
	struct Case {
		int64_t gap_us;
		bool new_segment;
	};
	for(const Case& c : {Case{500000, false}, Case{600000000, true}}) {
		SCOPED_TRACE(c.gap_us);
		testsupport::LogCapture log;
		StandIn s;
		const int64_t stop = 5000000, resume = stop + c.gap_us, end = resume + 5000000;
		MarkIrregularly(s.capture, 0, stop);
		MarkIrregularly(s.capture, resume, end);
		s.capture.Play({.begin = 0, .end = stop});
		s.capture.Play({.begin = stop, .end = resume, .audio = false});
		size_t heap_before = HeapInUse();
		s.capture.Play({.begin = resume, .end = end});
		size_t heap_after = HeapInUse();
		// What the information panel says of it: the sound stopped for so long, and was cut.
		double cut_seconds = 0.0;
		EXPECT_EQ(s.sync->GetAudioCutCount(&cut_seconds), c.new_segment? 1u : 0u);
		if(c.new_segment) {
			EXPECT_NEAR(cut_seconds, double(c.gap_us) * 1e-6, 0.1);
		}
		s.Finish();

		EXPECT_EQ(log.Count(WARN_GAP), c.new_segment? 1 : 0) << log.Dump().toStdString();
		// Memory stays flat (the scratch buffers keep whatever size they once needed).
		EXPECT_LT(double(heap_after) - double(heap_before), 32e6);
		// Silence: the short gap's length, and nothing like 10 minutes.
		double longest_silence = double(s.output.LongestZeroRun()) / RATE;
		if(c.new_segment) {
			EXPECT_LT(longest_silence, 0.05);
		} else {
			EXPECT_NEAR(longest_silence, double(c.gap_us) * 1e-6, 0.03);
		}
		// The timeline stays right: everything after the gap is in sync, and the file lasts what was
		// recorded (without the long gap).
		ExpectEventsTogether(s, 30, 0.005, s.capture.events.size());
		EXPECT_EQ(s.output.AudioDiscontinuities(), 0);
		std::vector<RecordingOutput::Frame> frames = s.output.Frames();
		ASSERT_FALSE(frames.empty());
		for(size_t i = 0; i < frames.size(); ++i)
			ASSERT_EQ(frames[i].pts, int64_t(i));
		double expected = double(c.new_segment? end - resume + stop : end) * 1e-6;
		EXPECT_NEAR(double(frames.size()) / 30.0, expected, 0.1);
	}
}

TEST(Synchronizer, OutputFailureEndsTheThreadAndIsReported) {
	testsupport::LogCapture log;
	StandIn s;
	s.output.FailAfter(10);
	// No flushing here: the synchronizer's own thread meets the failure.
	s.capture.Play({.begin = 0, .end = 2000000, .flush = false});
	for(int i = 0; i < 1000 && !s.sync->HasErrorOccurred(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_TRUE(s.sync->HasErrorOccurred());
	EXPECT_EQ(log.Count("Exception 'stand-in output failure' in synchronizer thread."), 1) << log.Dump().toStdString();
	// From then on nothing is taken in or handed on, not even by the closing flush.
	size_t frames = s.output.Frames().size();
	EXPECT_EQ(frames, 10u);
	s.capture.Play({.begin = 2000000, .end = 4000000, .flush = false});
	std::this_thread::sleep_for(std::chrono::milliseconds(60));
	s.Finish();
	EXPECT_EQ(s.output.Frames().size(), frames);
}

TEST(Synchronizer, DestroyedWhileSourcesPush) {
	// The sources go on pushing on their own threads while the synchronizer goes away: its
	// destructor disconnects first, so no push reaches a half-destroyed synchronizer (checked by the
	// sanitizer builds), and the sources carry on without it.
	RecordingOutput output(30, RATE);
	VideoSource video;
	AudioSource audio;
	std::unique_ptr<Synchronizer> sync(new Synchronizer(&output, false));
	sync->ConnectVideoSource(&video);
	sync->ConnectAudioSource(&audio);

	std::atomic<bool> stop{false};
	std::atomic<int64_t> pushes{0};
	std::thread video_thread([&]() {
		std::vector<uint8_t> image(size_t(RecordingOutput::WIDTH) * RecordingOutput::HEIGHT * 4, 128);
		const uint8_t* data[1] = {image.data()};
		int stride[1] = {int(RecordingOutput::WIDTH * 4)};
		while(!stop) {
			video.PushVideoFrame(RecordingOutput::WIDTH, RecordingOutput::HEIGHT, data, stride, AV_PIX_FMT_BGRA, 1, hrt_time_micro());
			++pushes;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	});
	std::thread audio_thread([&]() {
		std::vector<float> block(480, 0.25f);
		while(!stop) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			audio.PushAudioSamples(1, RATE, AV_SAMPLE_FMT_FLT, 480, reinterpret_cast<const uint8_t*>(block.data()), hrt_time_micro() - 10000);
		}
	});

	for(int i = 0; i < 1000 && output.Frames().size() < 5; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_GE(output.Frames().size(), 5u);
	sync.reset();
	int64_t after = pushes;
	for(int i = 0; i < 1000 && pushes < after + 3; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_GE(pushes, after + 3);
	stop = true;
	video_thread.join();
	audio_thread.join();
	EXPECT_EQ(video.CalculateNextVideoTimestamp(), INT64_MIN); // nobody is connected any more
}
