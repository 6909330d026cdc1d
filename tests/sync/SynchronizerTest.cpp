#include "SyncTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using synctest::SyncDriver;

namespace {

const char* const WARN_SILENCE = "Warning: Not enough audio samples, inserting silence";
const char* const WARN_DROP = "Warning: Too many audio samples, dropping samples";
const char* const WARN_HOLE = "Warning: Received hole in audio stream, inserting silence";
const char* const WARN_SLOW = "Warning: Audio input is more than 2% too slow!";
const char* const WARN_FAST = "Warning: Audio input is more than 2% too fast!";
const char* const WARN_VIDEO_ORDER = "Warning: Received video frame with non-monotonic timestamp.";

// The largest gap between consecutive video frames, in seconds.
double MaxFrameGap(const testsupport::DecodedVideo& video) {
	double gap = 0.0;
	for(size_t i = 1; i < video.frame_times.size(); ++i)
		gap = std::max(gap, video.frame_times[i] - video.frame_times[i - 1]);
	return gap;
}

}

TEST(Synchronizer, FrameRateIsCappedAtTheOutputRate) {
	testsupport::LogCapture log;
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 3000000, .frame_interval = 10000});
	testsupport::DecodedFile f = d.Finish();
	ASSERT_TRUE(f.video.present && f.audio.present);
	// 3 s at 30 fps, although frames came every 10 ms.
	EXPECT_NEAR(double(f.video.frame_times.size()), 90.0, 3.0);
	EXPECT_NEAR(f.video.Duration(), 3.0, 0.1);
	EXPECT_NEAR(f.audio.Duration(), 3.0, 0.1);
	EXPECT_FALSE(log.Contains("Warning:")) << log.Dump().toStdString();
}

TEST(Synchronizer, FrameEarlierThanNextMinusIntervalIsDropped) {
	SyncDriver d;
	const int64_t interval = 1000000 / SyncDriver::FPS;
	EXPECT_EQ(d.Sync()->GetNextVideoTimestamp(), INT64_MIN + 1);
	for(int64_t t : {0, 10000, 20000})
		d.Video(t, 0, 0, 0);
	int64_t next = d.Sync()->GetNextVideoTimestamp();
	EXPECT_EQ(next, SyncDriver::START + 2 * interval);
	// Earlier than next - interval: dropped, nothing changes.
	d.Video(next - interval - 1 - SyncDriver::START, 0, 0, 0);
	EXPECT_EQ(d.Sync()->GetNextVideoTimestamp(), next);
	// Just in time: accepted, the next wish moves on by one interval.
	d.Video(next - interval - SyncDriver::START, 0, 0, 0);
	EXPECT_EQ(d.Sync()->GetNextVideoTimestamp(), next + interval);
}

TEST(Synchronizer, StillScreenGivesRepeatedFrames) {
	// One second of changing frames, one second in which the source only says it is alive, then
	// frames again. With frame skipping at 30 fps a frame is repeated every 7th slot; without,
	// every slot is filled.
	for(bool skipping : {true, false}) {
		SCOPED_TRACE(skipping? "skipping" : "no skipping");
		QTemporaryDir dir;
		OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("still.mkv"));
		settings.video_allow_frame_skipping = skipping;
		SyncDriver d(settings);
		const int64_t interval = 1000000 / SyncDriver::FPS;
		d.Run({.t_begin = 0, .t_end = 1000000, .frame_interval = interval});
		d.Run({.t_begin = 1000000, .t_end = 2000000, .frame_interval = interval, .pings_only = true});
		d.Run({.t_begin = 2000000, .t_end = 3000000, .frame_interval = interval});
		testsupport::DecodedFile f = d.Finish();
		ASSERT_TRUE(f.video.present);
		std::vector<double> still;
		for(double t : f.video.frame_times) {
			if(t > f.video.start_time + 1.05 && t < f.video.start_time + 1.95)
				still.push_back(t);
		}
		if(skipping) {
			ASSERT_GE(still.size(), 3u);
			for(size_t i = 1; i < still.size(); ++i)
				EXPECT_NEAR(still[i] - still[i - 1], 7.0 / 30.0, 0.004);
		} else {
			EXPECT_NEAR(double(still.size()), 27.0, 1.0);
			EXPECT_LT(MaxFrameGap(f.video), 1.5 / 30.0);
		}
		EXPECT_NEAR(f.video.Duration(), 3.0, 0.1);
	}
}

TEST(Synchronizer, NonMonotonicVideoTimestamps) {
	testsupport::LogCapture log;
	SyncDriver d;
	d.Video(100000, 0, 0, 0);
	d.Video(95000, 0, 0, 0); // 5 ms back: clamped silently
	EXPECT_EQ(log.Count(WARN_VIDEO_ORDER), 0);
	d.Video(80000, 0, 0, 0); // 20 ms back
	EXPECT_EQ(log.Count(WARN_VIDEO_ORDER), 1);
}

TEST(Synchronizer, MissingAudioIsFilledWithSilence) {
	// The timestamp filter follows a step in the audio timestamps only slowly (1/20 per block), and
	// the drift controller meets it part of the way: a 20 ms step never reaches the 50 ms threshold
	// and is absorbed by the resampler; 200 ms is.
	struct Case {
		int64_t gap_us;
		bool warned;
	};
	for(const Case& c : {Case{20000, false}, Case{200000, true}}) {
		SCOPED_TRACE(c.gap_us);
		testsupport::LogCapture log;
		SyncDriver d;
		d.Run({.t_begin = 0, .t_end = 2000000});
		// The audio source delivers nothing for the gap; video goes on.
		d.Run({.t_begin = 2000000, .t_end = 2000000 + c.gap_us, .audio = false});
		d.Run({.t_begin = 2000000 + c.gap_us, .t_end = 5000000});
		testsupport::DecodedFile f = d.Finish();
		EXPECT_EQ(log.Count(WARN_SILENCE), c.warned? 1 : 0) << log.Dump().toStdString();
		EXPECT_EQ(log.Count(WARN_DROP), 0) << log.Dump().toStdString();
		ASSERT_TRUE(f.audio.present);
		// Audio and video end together: the gap was filled and no drift is left over.
		EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.03);
		if(c.warned) {
			// Silence sits where the audio was missing.
			size_t at = size_t((2.0 + 0.1 - f.audio.start_time + f.video.start_time) * SyncDriver::RATE);
			EXPECT_LT(testsupport::Rms(f.audio.samples, at, 2400), 0.01);
			size_t later = size_t(3.5 * SyncDriver::RATE);
			EXPECT_GT(testsupport::ToneAmplitude(f.audio.samples, later, 4800, SyncDriver::RATE, 1000.0), 0.3);
		}
	}
}

TEST(Synchronizer, HoleReanchorsTheAudioAtOnce) {
	testsupport::LogCapture log;
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 2000000});
	d.Run({.t_begin = 2000000, .t_end = 2300000, .audio = false});
	d.Sync()->ReadAudioHole();
	d.Sync()->ReadAudioHole(); // a second hole before new audio is the same episode
	d.Run({.t_begin = 2300000, .t_end = 4000000});
	testsupport::DecodedFile f = d.Finish();
	EXPECT_EQ(log.Count(WARN_HOLE), 1) << log.Dump().toStdString();
	EXPECT_EQ(log.Count(WARN_SILENCE), 0);
	ASSERT_TRUE(f.audio.present);
	EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.03);
	// The gap is silent right away, and the tone is back right after it.
	double offset = f.video.start_time - f.audio.start_time;
	EXPECT_LT(testsupport::Rms(f.audio.samples, size_t((2.05 + offset) * SyncDriver::RATE), 9600), 0.01);
	EXPECT_GT(testsupport::ToneAmplitude(f.audio.samples, size_t((2.35 + offset) * SyncDriver::RATE), 4800, SyncDriver::RATE, 1000.0), 0.3);
}

TEST(Synchronizer, AudioClockSpeedWarnings) {
	struct Case {
		double speed;
		const char* warning;
		const char* not_warning;
	};
	for(const Case& c : {Case{1.03, WARN_FAST, WARN_SLOW}, Case{0.97, WARN_SLOW, WARN_FAST}}) {
		SCOPED_TRACE(c.speed);
		testsupport::LogCapture log;
		SyncDriver d;
		d.Run({.t_begin = 0, .t_end = 40000000, .frame_interval = 1000000 / SyncDriver::FPS, .speed = c.speed});
		testsupport::DecodedFile f = d.Finish();
		EXPECT_EQ(log.Count(c.warning), 1) << log.Dump().toStdString();
		EXPECT_EQ(log.Count(c.not_warning), 0);
		EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.06);
	}
}

TEST(Synchronizer, OnePercentDriftForAMinuteStaysInSync) {
	testsupport::LogCapture log;
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 60000000, .frame_interval = 1000000 / SyncDriver::FPS, .speed = 1.01});
	testsupport::DecodedFile f = d.Finish();
	EXPECT_EQ(log.Count(WARN_FAST), 0) << log.Dump().toStdString();
	EXPECT_EQ(log.Count(WARN_SLOW), 0);
	EXPECT_EQ(log.Count(WARN_DROP), 0) << log.Dump().toStdString();
	ASSERT_TRUE(f.audio.present && f.video.present);
	double offset = f.audio.Duration() - f.video.Duration();
	EXPECT_LT(std::fabs(offset), 0.05);
	std::printf("1 %% drift for 60 s: video %.3f s, audio %.3f s, A/V end offset %.1f ms\n",
				f.video.Duration(), f.audio.Duration(), offset * 1000.0);
}

TEST(Synchronizer, PauseIsCutOut) {
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 2000000});
	int64_t before = d.Sync()->GetTotalTime();
	EXPECT_NEAR(double(before), 2e6, 50000);
	// Paused for 10 s: no input, then a new segment.
	d.Sync()->NewSegment();
	d.Run({.t_begin = 12000000, .t_end = 14000000});
	int64_t total = d.Sync()->GetTotalTime();
	EXPECT_NEAR(double(total), 4e6, 100000);
	testsupport::DecodedFile f = d.Finish();
	ASSERT_TRUE(f.video.present && f.audio.present);
	EXPECT_NEAR(f.video.Duration(), 4.0, 0.15);
	EXPECT_NEAR(f.audio.Duration(), 4.0, 0.15);
	EXPECT_LT(MaxFrameGap(f.video), 2.5 / 30.0);
	// The tone runs on without a 10 s hole.
	EXPECT_GT(testsupport::ToneAmplitude(f.audio.samples, size_t(2.5 * SyncDriver::RATE), 4800, SyncDriver::RATE, 1000.0), 0.3);
}

TEST(Synchronizer, VideoOnlyAndAudioOnly) {
	for(bool video : {true, false}) {
		SCOPED_TRACE(video? "video only" : "audio only");
		QTemporaryDir dir;
		OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("single.mkv"));
		if(video)
			settings.audio_codec_av.clear();
		else
			settings.video_codec_av.clear();
		SyncDriver d(settings);
		d.Run({.t_begin = 0, .t_end = 2000000});
		EXPECT_NEAR(double(d.Sync()->GetTotalTime()), 2e6, 60000);
		testsupport::DecodedFile f = d.Finish();
		ASSERT_TRUE(f.opened);
		EXPECT_EQ(f.stream_count, 1);
		EXPECT_EQ(f.video.present, video);
		EXPECT_EQ(f.audio.present, !video);
		if(video)
			EXPECT_NEAR(f.video.Duration(), 2.0, 0.1);
		else
			EXPECT_NEAR(f.audio.Duration(), 2.0, 0.1);
	}
}

TEST(Synchronizer, FirstAudioFrameStartsOneFrameIn) {
	// Uncompressed audio has no encoder delay, so the file shows the pts the synchronizer gave.
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 1000000});
	testsupport::DecodedFile f = d.Finish();
	ASSERT_TRUE(f.audio.present);
	EXPECT_NEAR(f.audio.start_time, 1024.0 / SyncDriver::RATE, 0.0015);
	EXPECT_NEAR(f.video.start_time, 0.0, 0.0015);
}
