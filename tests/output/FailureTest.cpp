// What the output does when part of it fails: an encoder that dies, a disk that fills up during the
// recording or only at the very end, a file system that refuses to let the file grow. Nothing may
// keep accumulating frames or packets, nothing may block, the error must reach the owner, and the
// file must stay as far as it was written.
#include "OutputTestSupport.h"

#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "av/Exceptions.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <vector>
#include <sys/resource.h>

using namespace outputtest;

namespace {

constexpr unsigned int WIDTH = 320, HEIGHT = 240, FRAME_RATE = 30;
constexpr unsigned int CHANNELS = 2, SAMPLE_RATE = 48000;

// Limits the size of every file this process writes, as a file system at its largest file size
// does. Writes beyond it fail with EFBIG instead of raising SIGXFSZ. Restored on destruction.
class FileSizeLimit {

private:
	rlimit m_old_limit;
	struct sigaction m_old_action;

public:
	explicit FileSizeLimit(rlim_t bytes) {
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		sigaction(SIGXFSZ, &ignore, &m_old_action);
		getrlimit(RLIMIT_FSIZE, &m_old_limit);
		rlimit limit = m_old_limit;
		limit.rlim_cur = std::min(bytes, m_old_limit.rlim_max);
		EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	}
	FileSizeLimit(const FileSizeLimit&) = delete;
	FileSizeLimit& operator=(const FileSizeLimit&) = delete;
	~FileSizeLimit() {
		setrlimit(RLIMIT_FSIZE, &m_old_limit);
		sigaction(SIGXFSZ, &m_old_action, nullptr);
	}

};

// Feeds `seconds` of media: the test pattern and the sine, in order of time.
void AddMedia(VideoEncoder* video, AudioEncoder* audio, unsigned int seconds) {
	unsigned int frames = seconds * FRAME_RATE;
	int64_t samples = int64_t(seconds) * SAMPLE_RATE, pos = 0;
	for(unsigned int i = 0; i < frames || (audio != nullptr && pos < samples); ++i) {
		if(video != nullptr && i < frames)
			video->AddFrame(MakeVideoFrame(video, i));
		if(audio == nullptr)
			continue;
		int64_t until = int64_t(i + 1) * SAMPLE_RATE / FRAME_RATE;
		for( ; pos < until && pos < samples; pos += audio->GetFrameSize())
			audio->AddFrame(MakeAudioFrame(audio, pos, audio->GetFrameSize()));
	}
}

// Everything an encoder has not encoded yet: its queue and the codec's backlog.
bool EncoderIsIdle(BaseEncoder* encoder) {
	return encoder->GetQueuedFrameCount() == 0 && encoder->GetFrameLatency() == 0;
}

// An encoder whose thread died takes no more frames into its queue; they are counted as dropped,
// and so are the frames that were waiting behind the one that killed it. The other stream is
// finished normally, and frames sent after the end are counted too.
TEST(EncoderFailureTest, DeadEncoderDropsFramesAndOtherStreamFinishes) {
	constexpr unsigned int VIDEO_FRAMES = 60, QUEUED = 10, LATE = 200;
	QTemporaryDir dir;
	QString file = dir.filePath("broken-audio.mkv");
	testsupport::LogCapture log;
	{
		Muxer muxer("matroska", file);
		VideoEncoder* video = muxer.AddVideoEncoder("libx264", {{"preset", "veryfast"}}, 1000000, WIDTH, HEIGHT, FRAME_RATE);
		AudioEncoder* audio = muxer.AddAudioEncoder("aac", {}, 128000, CHANNELS, SAMPLE_RATE);
		muxer.Start();
		// aac takes exactly 1024 samples per frame; twice as many is refused.
		unsigned int frame_size = audio->GetFrameSize();
		audio->AddFrame(MakeAudioFrame(audio, 0, 2 * frame_size));
		for(unsigned int i = 0; i < QUEUED; ++i)
			audio->AddFrame(MakeAudioFrame(audio, (i + 2) * frame_size, frame_size));
		for(unsigned int i = 0; i < VIDEO_FRAMES; ++i)
			video->AddFrame(MakeVideoFrame(video, i));

		ASSERT_TRUE(WaitFor([&]() { return audio->IsFinished(); }));
		EXPECT_TRUE(audio->HasErrorOccurred());
		for(unsigned int i = 0; i < LATE; ++i)
			audio->AddFrame(MakeAudioFrame(audio, (i + QUEUED + 2) * frame_size, frame_size));
		EXPECT_EQ(audio->GetQueuedFrameCount(), 0u);
		EXPECT_EQ(audio->GetDroppedFrameCount(), QUEUED + LATE);

		muxer.Finish();
		ASSERT_TRUE(WaitFor([&]() { return muxer.IsFinished(); }));
		EXPECT_TRUE(muxer.IsDone());
		EXPECT_FALSE(muxer.HasErrorOccurred());
		EXPECT_TRUE(video->IsDone());
		EXPECT_EQ(video->GetDroppedFrameCount(), 0u);
		video->AddFrame(MakeVideoFrame(video, VIDEO_FRAMES));
		EXPECT_EQ(video->GetQueuedFrameCount(), 0u);
		EXPECT_EQ(video->GetDroppedFrameCount(), 1u);
	}
	EXPECT_TRUE(log.Contains("[AudioEncoder::EncodeFrame] Error: Sending of audio frame failed!")) << log.Dump().toStdString();
	EXPECT_TRUE(log.Contains("[BaseEncoder::EncoderThread] Exception 'LibavException' in encoder thread."));
	FileReport report = ReadFile(file);
	ASSERT_TRUE(report.m_opened);
	ASSERT_EQ(report.m_streams.size(), 2u);
	EXPECT_EQ(report.m_streams[0].m_decoded_frames, VIDEO_FRAMES);
}

// Writing to a disk that fills up after the header went out (a small file system that the test fills).
struct DiskFullCase {
	const char* m_name;
	const char* m_container;
	const char* m_video_codec; // nullptr = no video
	const char* m_audio_codec;
	unsigned int m_seconds;
	// true: all packets wait in the muxer before the header is written, and the owner never calls
	// Finish, as when the disk fills up in the middle of a recording. false: the recording is short
	// enough to stay in libavformat's buffers, so the disk turns out to be full only when the file
	// is finished.
	bool m_during_recording;
	const char* m_error; // the one error line
};

std::ostream& operator<<(std::ostream& stream, const DiskFullCase& c) {
	return stream << c.m_name;
}

class DiskFullTest : public testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFullTest, ReportsErrorAndStopsAccumulating) {
	const DiskFullCase& c = GetParam();
	// Smaller than the media, so the disk is full before the end even if the muxer thread has written
	// some of it before the test takes what space is left.
	testsupport::SmallDisk disk(64 << 10);
	VISTREL_REQUIRE_SMALL_DISK(disk);
	testsupport::LogCapture log;
	{
		Muxer muxer(c.m_container, disk.FilePath("out"));
		VideoEncoder* video = nullptr;
		if(c.m_video_codec != nullptr)
			video = muxer.AddVideoEncoder(c.m_video_codec, {{"preset", "veryfast"}}, 1000000, WIDTH, HEIGHT, FRAME_RATE);
		AudioEncoder* audio = muxer.AddAudioEncoder(c.m_audio_codec, {}, 128000, CHANNELS, SAMPLE_RATE);
		std::vector<BaseEncoder*> encoders;
		if(video != nullptr)
			encoders.push_back(video);
		encoders.push_back(audio);

		if(c.m_during_recording) {
			AddMedia(video, audio, c.m_seconds);
			ASSERT_TRUE(WaitFor([&]() {
				return std::all_of(encoders.begin(), encoders.end(), EncoderIsIdle);
			}));
			muxer.Start();
			disk.Fill();
		} else {
			muxer.Start();
			disk.Fill();
			AddMedia(video, audio, c.m_seconds);
			muxer.Finish();
		}

		ASSERT_TRUE(WaitFor([&]() { return muxer.IsFinished(); })) << log.Dump().toStdString();
		EXPECT_TRUE(muxer.HasErrorOccurred());
		EXPECT_FALSE(muxer.IsDone());
		EXPECT_TRUE(muxer.IsDiskFull());
		EXPECT_EQ("[Muxer::MuxerThread] " + muxer.GetErrorText(), QString(c.m_error));
		if(c.m_during_recording) {
			unsigned int dropped = 0;
			for(unsigned int s = 0; s < encoders.size(); ++s)
				dropped += muxer.GetDroppedPacketCount(s);
			EXPECT_GT(dropped, 0u);
		}

		// Without being told, the encoders end: nothing would take their packets.
		ASSERT_TRUE(WaitFor([&]() {
			return std::all_of(encoders.begin(), encoders.end(), [](BaseEncoder* e) { return e->IsFinished(); });
		}));
		// The recording goes on until the owner reacts: nothing of it is kept.
		for(BaseEncoder* encoder : encoders) {
			uint64_t dropped = encoder->GetDroppedFrameCount();
			if(encoder == video) {
				for(unsigned int i = 0; i < 50; ++i)
					video->AddFrame(MakeVideoFrame(video, i));
			} else {
				for(unsigned int i = 0; i < 50; ++i)
					audio->AddFrame(MakeAudioFrame(audio, i * audio->GetFrameSize(), audio->GetFrameSize()));
			}
			EXPECT_EQ(encoder->GetDroppedFrameCount(), dropped + 50);
			EXPECT_EQ(encoder->GetQueuedFrameCount(), 0u);
		}
		unsigned int audio_index = (unsigned int) audio->GetStream()->index;
		uint64_t dropped_packets = muxer.GetDroppedPacketCount(audio_index);
		muxer.AddPacket(audio_index, std::make_unique<AVPacketWrapper>(100));
		EXPECT_EQ(muxer.GetDroppedPacketCount(audio_index), dropped_packets + 1);
		for(unsigned int s = 0; s < encoders.size(); ++s)
			EXPECT_EQ(muxer.GetQueuedPacketCount(s), 0u);
	}
	// One error line, not one more for every step that follows.
	EXPECT_EQ(log.Count("Error:"), 1) << log.Dump().toStdString();
	EXPECT_TRUE(log.Contains(c.m_error)) << log.Dump().toStdString();
	EXPECT_TRUE(log.Contains("[Muxer::MuxerThread] Exception 'LibavException' in muxer thread."));
}

const DiskFullCase DISK_FULL_CASES[] = {
	{"FullDuringRecording", "wav", nullptr, "pcm_s16le", 2, true,
	 "[Muxer::MuxerThread] Error: Can't write frame to muxer! The disk is full."},
	{"FullAtTheEnd", "nut", "libx264", "libvorbis", 1, false,
	 "[Muxer::MuxerThread] Error: Can't write the end of the output file! The disk is full."},
};

INSTANTIATE_TEST_SUITE_P(Muxer, DiskFullTest, testing::ValuesIn(DISK_FULL_CASES),
						 [](const testing::TestParamInfo<DiskFullCase>& info) { return std::string(info.param.m_name); });

// A disk that is full already (/dev/full: every write fails with ENOSPC) fails the start itself: the
// header goes out at once, so nothing seems to record into a file that can't take it.
TEST(DiskFullAtStartTest, StartFailsAndSaysTheDiskIsFull) {
	if(!QFileInfo::exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full";
	testsupport::LogCapture log;
	Muxer muxer("matroska", "/dev/full");
	muxer.AddAudioEncoder("pcm_s16le", {}, 128000, CHANNELS, SAMPLE_RATE);
	EXPECT_THROW(muxer.Start(), LibavException);
	EXPECT_TRUE(muxer.IsDiskFull());
	EXPECT_EQ(muxer.GetErrorText(), "Error: Can't write header! The disk is full.");
	EXPECT_EQ(log.Count("Error:"), 1) << log.Dump().toStdString();
	EXPECT_TRUE(log.Contains("[Muxer::Start] Error: Can't write header! The disk is full."));
}

// A file system that lets the file grow no further: the error names the cause, and the file stays
// on disk, readable up to where it was cut.
TEST(WriteFailureTest, FileCutBySizeLimitIsKeptAndReadable) {
	constexpr unsigned int SECONDS = 6;
	constexpr rlim_t LIMIT = 400000;
	QTemporaryDir dir;
	QString file = dir.filePath("cut.mkv");
	testsupport::LogCapture log;
	{
		FileSizeLimit limit(LIMIT);
		Muxer muxer("matroska", file);
		VideoEncoder* video = muxer.AddVideoEncoder("libx264", {{"preset", "ultrafast"}}, 1000000, WIDTH, HEIGHT, FRAME_RATE);
		AudioEncoder* audio = muxer.AddAudioEncoder("pcm_s16le", {}, 0, CHANNELS, SAMPLE_RATE);
		muxer.Start();
		AddMedia(video, audio, SECONDS);
		muxer.Finish();
		ASSERT_TRUE(WaitFor([&]() { return muxer.IsFinished(); }));
		EXPECT_TRUE(muxer.HasErrorOccurred());
		EXPECT_FALSE(muxer.IsDiskFull());
		EXPECT_TRUE(muxer.GetErrorText().contains("The file has reached the largest size that the file system allows."))
			<< muxer.GetErrorText().toStdString();
	}
	EXPECT_EQ(log.Count("Error:"), 1) << log.Dump().toStdString();
	EXPECT_TRUE(log.Contains("[Muxer::MuxerThread] Error: Can't write")) << log.Dump().toStdString();

	ASSERT_TRUE(QFileInfo::exists(file));
	EXPECT_EQ(QFileInfo(file).size(), qint64(LIMIT));
	FileReport report = ReadFile(file);
	ASSERT_TRUE(report.m_opened);
	ASSERT_EQ(report.m_streams.size(), 2u);
	const StreamReport& video = report.m_streams[0];
	EXPECT_GT(video.m_decoded_frames, FRAME_RATE / 2);
	EXPECT_LT(video.m_decoded_frames, SECONDS * FRAME_RATE);
	EXPECT_NEAR(video.m_first_level, FrameLevel(0), 8);
	EXPECT_TRUE(video.m_monotonic);
	EXPECT_GT(report.m_streams[1].m_decoded_samples, uint64_t(SAMPLE_RATE / 2));
	// Both streams reach up to the cut, not one stream first.
	EXPECT_NEAR(video.m_end_time, report.m_streams[1].m_end_time, 0.5);
}

}
