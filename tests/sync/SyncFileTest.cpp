// A few whole files through the real output manager, encoders and muxer: what the stand-in tests
// check exactly must also come out of a real file.
#include "SyncTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using synctest::SyncDriver;

namespace {

// The largest gap between consecutive video frames, in seconds.
double MaxFrameGap(const testsupport::DecodedVideo& video) {
	double gap = 0.0;
	for(size_t i = 1; i < video.frame_times.size(); ++i)
		gap = std::max(gap, video.frame_times[i] - video.frame_times[i - 1]);
	return gap;
}

}

TEST(SyncFile, FrameRateIsCappedAtTheOutputRate) {
	testsupport::LogCapture log;
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 3000000, .frame_interval = 10000});
	testsupport::DecodedFile f = d.Finish();
	ASSERT_TRUE(f.video.present && f.audio.present);
	// 3 s at 30 fps, although frames came every 10 ms.
	EXPECT_NEAR(double(f.video.frame_times.size()), 90.0, 2.0);
	EXPECT_NEAR(f.video.Duration(), 3.0, 0.05);
	EXPECT_NEAR(f.audio.Duration(), 3.0, 0.05);
	// Uncompressed audio has no encoder delay: the file shows the pts the synchronizer gave, and
	// sound starts with the picture.
	EXPECT_NEAR(f.audio.start_time, 0.0, 0.0015);
	EXPECT_NEAR(f.video.start_time, 0.0, 0.0015);
	EXPECT_FALSE(log.Contains("Warning:")) << log.Dump().toStdString();
	EXPECT_FALSE(log.Contains("Error:")) << log.Dump().toStdString();
}

TEST(SyncFile, PauseIsCutOut) {
	SyncDriver d;
	d.Run({.t_begin = 0, .t_end = 2000000});
	int64_t before = d.Sync()->GetTotalTime();
	EXPECT_NEAR(double(before), 2e6, 50000);
	// Paused for 10 s: no input, then a new segment.
	d.Sync()->NewSegment();
	d.Run({.t_begin = 12000000, .t_end = 14000000});
	int64_t total = d.Sync()->GetTotalTime();
	EXPECT_NEAR(double(total), 4e6, 100000);
	EXPECT_FALSE(d.output->HasErrorOccurred());
	testsupport::DecodedFile f = d.Finish();
	ASSERT_TRUE(f.video.present && f.audio.present);
	EXPECT_NEAR(f.video.Duration(), 4.0, 0.1);
	EXPECT_NEAR(f.audio.Duration(), 4.0, 0.1);
	// Fed faster than real time, the encoder may fall behind and the throttle leave a slot empty.
	EXPECT_LT(MaxFrameGap(f.video), 2.5 / 30.0);
	// The tone runs on without a 10 s hole.
	EXPECT_GT(testsupport::ToneAmplitude(f.audio.samples, size_t(2.5 * SyncDriver::RATE), 4800, SyncDriver::RATE, 1000.0), 0.3);
}

TEST(SyncFile, VideoOnlyAndAudioOnly) {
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
