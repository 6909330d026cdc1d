#include "SyncTestSupport.h"

#include "av/Exceptions.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <thread>

using synctest::SyncDriver;

TEST(OutputManager, ThrottleDelay) {
	const struct {
		int64_t frames, packets, delay;
	} cases[] = {
		{0, 0, 0}, {20, 100, 0}, {21, 0, 100}, {25, 0, 2500}, {30, 0, 10000}, {120, 0, 1000000}, {121, 0, 1000000},
		{1000, 0, 1000000}, {0, 101, 4}, {0, 150, 10000}, {30, 150, 20000}, {0, 600, 1000000},
	};
	for(const auto& c : cases)
		EXPECT_EQ(OutputManager::CalculateVideoFrameDelay(c.frames, c.packets), c.delay) << c.frames << " " << c.packets;
}

TEST(OutputManager, DestroyedRightAwayLeavesAValidEmptyFile) {
	// Matroska: the header (EBML magic, doc type) is there and the trailer closed the segment.
	{
		SyncDriver d;
		EXPECT_TRUE(d.output->GetOutputFormat()->video_enabled);
		EXPECT_TRUE(d.output->GetOutputFormat()->audio_enabled);
		EXPECT_EQ(d.output->GetOutputFormat()->audio_frame_size, 1024u);
		d.output.reset();
		QFile file(d.file);
		ASSERT_TRUE(file.open(QIODevice::ReadOnly));
		QByteArray bytes = file.readAll();
		EXPECT_TRUE(bytes.startsWith(QByteArray("\x1a\x45\xdf\xa3", 4)));
		EXPECT_TRUE(bytes.contains("matroska"));
		EXPECT_TRUE(bytes.contains("V_MPEG4/ISO/AVC"));
	}
	// MP4 writes its index in the trailer: without it the file could not be opened at all.
	{
		QTemporaryDir dir;
		OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("empty.mp4"));
		settings.container_av = "mp4";
		settings.audio_codec_av = "aac";
		SyncDriver d(settings);
		d.output.reset();
		testsupport::DecodedFile f = testsupport::DecodeMediaFile(settings.file);
		EXPECT_TRUE(f.opened);
		EXPECT_TRUE(f.video.frame_times.empty());
	}
}

TEST(OutputManager, FailedSetUpLeavesNothing) {
	testsupport::LogCapture log;
	QTemporaryDir dir;
	OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("bad.mkv"));
	settings.video_width = 321; // odd
	EXPECT_THROW(OutputManager manager(settings), LibavException);
	EXPECT_TRUE(log.Contains("Error:")) << log.Dump().toStdString();
}

TEST(OutputManager, StatisticsWithoutVideo) {
	QTemporaryDir dir;
	OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("audio.mkv"));
	settings.video_codec_av.clear();
	SyncDriver d(settings);
	EXPECT_FALSE(d.output->GetOutputFormat()->video_enabled);
	EXPECT_EQ(d.output->GetTotalQueuedFrameCount(), 0u);
	EXPECT_EQ(d.output->GetActualFrameRate(), 0.0);
	EXPECT_EQ(d.output->GetVideoFrameDelay(), 0);
}

TEST(OutputManager, SlowEncoderLowersTheFrameRate) {
	// A deliberately slow encoder (the slowest x264 preset on noise, one thread, no look-ahead that
	// would swallow the first frames) cannot keep up with
	// 30 fps fed three times faster than real time: its queue grows, the throttle delay turns into
	// empty slots, and the frame rate handed to the encoder drops.
	QTemporaryDir dir;
	OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("slow.mkv"));
	settings.video_options = {{"preset", "placebo"}, {"threads", "1"}, {"rc-lookahead", "0"}, {"bf", "0"}};
	settings.video_kbit_rate = 20000;
	SyncDriver d(settings);
	std::vector<uint8_t> image(size_t(SyncDriver::WIDTH) * SyncDriver::HEIGHT * 4);
	uint32_t seed = 1;
	const int64_t interval = 1000000 / SyncDriver::FPS;
	int64_t sample = 0;
	for(int64_t t = 0; t < 4000000; t += interval) {
		for(uint8_t& b : image) {
			seed = seed * 1664525u + 1013904223u;
			b = uint8_t(seed >> 24);
		}
		const uint8_t* data[1] = {image.data()};
		int stride[1] = {int(SyncDriver::WIDTH * 4)};
		d.Sync()->ReadVideoFrame(SyncDriver::WIDTH, SyncDriver::HEIGHT, data, stride, AV_PIX_FMT_BGRA, 5, SyncDriver::START + t);
		d.Audio(t, sample, 1600);
		sample += 1600;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	// Slots were left empty: the frames handed on are far apart in pts.
	EXPECT_LT(d.output->GetActualFrameRate(), 24.0);
	EXPECT_GT(d.output->GetActualFrameRate(), 0.0);
	// Cancel instead of draining the slow encoder.
	d.output.reset();
}

TEST(OutputManager, QueuedFramesAreCountedOnce) {
	// A known backlog: 40 frames of noise handed at once to an encoder far too slow to have done
	// more than one or two of them when asked. Each waiting frame counts once, in the queue or in
	// the codec, so the progress of "Encoding remaining data" starts at the real backlog.
	QTemporaryDir dir;
	OutputSettings settings = SyncDriver::DefaultSettings(dir.filePath("backlog.mkv"));
	settings.video_options = {{"preset", "placebo"}, {"threads", "1"}, {"rc-lookahead", "0"}, {"bf", "0"}};
	settings.video_kbit_rate = 20000;
	OutputManager output(settings);
	const SynchronizerOutput::Format* format = output.GetOutputFormat();
	const unsigned int backlog = 40;
	uint32_t seed = 1;
	for(unsigned int i = 0; i < backlog; ++i) {
		std::unique_ptr<AVFrameWrapper> frame = CreateVideoFrame(format->video_width, format->video_height, format->video_pixel_format, nullptr);
		std::shared_ptr<AVFrameData> data = frame->GetFrameData();
		for(size_t j = 0; j < data->GetSize(); ++j) {
			seed = seed * 1664525u + 1013904223u;
			data->GetData()[j] = uint8_t(seed >> 24);
		}
		frame->GetFrame()->pts = i;
		output.AddVideoFrame(std::move(frame));
	}
	unsigned int queued = output.GetTotalQueuedFrameCount();
	EXPECT_LE(queued, backlog);
	EXPECT_GE(queued, backlog / 2);
	// Cancel instead of draining the slow encoder.
}

TEST(OutputManager, FailureIsReportedAndFinishingEnds) {
	// A healthy output reports nothing; one whose file cannot be written (a full disk) reports the
	// muxer's failure, and finishing still comes to an end.
	{
		SyncDriver d;
		d.Run({.t_begin = 0, .t_end = 1000000});
		EXPECT_FALSE(d.output->HasErrorOccurred());
		d.Finish();
	}
	testsupport::SmallDisk disk(1 << 20);
	VISTREL_REQUIRE_SMALL_DISK(disk);
	testsupport::LogCapture log;
	OutputSettings settings = SyncDriver::DefaultSettings(disk.FilePath("out.mkv"));
	settings.video_kbit_rate = 5000;
	SyncDriver d(settings);
	disk.Fill();
	d.Run({.t_begin = 0, .t_end = 3000000});
	for(int i = 0; i < 1000 && !d.output->HasErrorOccurred(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(d.output->HasErrorOccurred()) << log.Dump().toStdString();
	d.output->Finish();
	for(int i = 0; i < 1000 && !d.output->IsFinished(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(d.output->IsFinished());
	EXPECT_TRUE(d.output->HasErrorOccurred());
	EXPECT_TRUE(log.Contains("Error:")) << log.Dump().toStdString();
}
