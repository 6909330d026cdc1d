// Files written through Muxer and the real FFmpeg encoders, read back with libavformat/libavcodec.
#include "OutputTestSupport.h"

#include "av/Exceptions.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>

using namespace outputtest;

namespace {

constexpr unsigned int WIDTH = 320, HEIGHT = 240, FRAME_RATE = 30, VIDEO_FRAMES = 60;
constexpr unsigned int CHANNELS = 2, SAMPLE_RATE = 48000, AUDIO_SAMPLES = 2 * SAMPLE_RATE;

struct RoundTripCase {
	const char* m_name;
	const char* m_container;
	const char* m_extension;
	const char* m_video_codec; // nullptr = no video
	CodecOptions m_video_options;
	AVCodecID m_video_id;
	const char* m_audio_codec; // nullptr = no audio
	CodecOptions m_audio_options;
	AVCodecID m_audio_id;
	double m_max_lag; // seconds; Ogg stores whole pages of about one second per stream
};

std::ostream& operator<<(std::ostream& stream, const RoundTripCase& c) {
	return stream << c.m_name;
}

// What the writing side saw.
struct WriteResult {
	bool m_finished = false, m_muxer_error = false;
	uint64_t m_total_bytes = 0;
	double m_bit_rate = 0.0;
	uint64_t m_video_frames = 0;
	unsigned int m_video_latency = 0;
	double m_video_frame_rate = 0.0;
	uint64_t m_audio_samples = 0;
	unsigned int m_audio_frame_size = 0;
	unsigned int m_queued_before_start[Muxer::MAX_STREAMS] = {0, 0};
};

// Writes 2 s of the test pattern and the sine. With `burst`, both encoders encode and end
// everything before the header is written, so the muxer finds every video packet queued in front
// of every audio packet.
WriteResult WriteMedia(const RoundTripCase& c, const QString& file, bool burst) {
	WriteResult result;
	Muxer muxer(c.m_container, file);
	VideoEncoder* video = nullptr;
	AudioEncoder* audio = nullptr;
	if(c.m_video_codec != nullptr)
		video = muxer.AddVideoEncoder(c.m_video_codec, c.m_video_options, 1000000, WIDTH, HEIGHT, FRAME_RATE);
	if(c.m_audio_codec != nullptr)
		audio = muxer.AddAudioEncoder(c.m_audio_codec, c.m_audio_options, 128000, CHANNELS, SAMPLE_RATE);
	if(!burst)
		muxer.Start();

	if(video != nullptr) {
		for(unsigned int i = 0; i < VIDEO_FRAMES; ++i)
			video->AddFrame(MakeVideoFrame(video, i));
	}
	if(audio != nullptr) {
		result.m_audio_frame_size = audio->GetFrameSize();
		// Whole frames only: a short frame is allowed only at the very end, and not by every codec.
		for(int64_t pos = 0; pos + result.m_audio_frame_size <= AUDIO_SAMPLES; pos += result.m_audio_frame_size) {
			audio->AddFrame(MakeAudioFrame(audio, pos, result.m_audio_frame_size));
			result.m_audio_samples += result.m_audio_frame_size;
		}
	}

	muxer.Finish();
	if(burst) {
		bool ended = WaitFor([&]() {
			return (video == nullptr || video->IsFinished()) && (audio == nullptr || audio->IsFinished());
		});
		EXPECT_TRUE(ended);
		for(unsigned int s = 0; s < Muxer::MAX_STREAMS; ++s)
			result.m_queued_before_start[s] = muxer.GetQueuedPacketCount(s);
		muxer.Start();
	}
	result.m_finished = WaitFor([&]() { return muxer.IsFinished(); });
	result.m_muxer_error = muxer.HasErrorOccurred();
	result.m_total_bytes = muxer.GetTotalBytes();
	result.m_bit_rate = muxer.GetActualBitRate();
	if(video != nullptr) {
		result.m_video_frames = video->GetTotalFrames();
		result.m_video_latency = video->GetFrameLatency();
		result.m_video_frame_rate = video->GetActualFrameRate();
	}
	return result;
}

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {
protected:
	QTemporaryDir m_dir;
};

TEST_P(RoundTripTest, WritesReadableInterleavedFile) {
	const RoundTripCase& c = GetParam();
	ASSERT_TRUE(m_dir.isValid());
	QString file = m_dir.filePath(QString("out.") + c.m_extension);
	testsupport::LogCapture log;

	WriteResult written = WriteMedia(c, file, false);
	ASSERT_TRUE(written.m_finished) << log.Dump().toStdString();
	EXPECT_FALSE(written.m_muxer_error) << log.Dump().toStdString();
	EXPECT_EQ(log.Count("Error:"), 0) << log.Dump().toStdString();
	EXPECT_EQ(log.Count("Warning:"), 0) << log.Dump().toStdString();

	qint64 file_size = QFileInfo(file).size();
	// MP4 is recorded fragmented and, once complete, rewritten as a regular file with its index in front.
	if(std::string(c.m_extension) == "mp4") {
		QFile f(file);
		ASSERT_TRUE(f.open(QIODevice::ReadOnly));
		QByteArray bytes = f.readAll();
		EXPECT_FALSE(bytes.contains("moof"));
		EXPECT_NE(bytes.indexOf("moov"), -1);
		EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
		EXPECT_FALSE(QFileInfo::exists(file + ".part"));
		EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({QFileInfo(file).fileName()})) << "a temporary file was left";
	}
	// Once finished, the count includes the trailer.
	EXPECT_EQ(written.m_total_bytes, uint64_t(file_size));
	// More than one second of media was written, so there is a measured rate in a sane range.
	EXPECT_GT(written.m_bit_rate, 0.0);
	EXPECT_LT(written.m_bit_rate, double(file_size) * 8.0);

	FileReport report = ReadFile(file);
	ASSERT_TRUE(report.m_opened);
	size_t expected_streams = (c.m_video_codec != nullptr) + (c.m_audio_codec != nullptr);
	ASSERT_EQ(report.m_streams.size(), expected_streams);
	size_t next = 0;
	if(c.m_video_codec != nullptr) {
		const StreamReport& s = report.m_streams[next++];
		EXPECT_EQ(s.m_type, AVMEDIA_TYPE_VIDEO);
		EXPECT_EQ(s.m_codec_id, c.m_video_id);
		EXPECT_EQ(s.m_packets, VIDEO_FRAMES);
		EXPECT_EQ(s.m_decoded_frames, VIDEO_FRAMES);
		EXPECT_NEAR(s.m_first_level, FrameLevel(0), 8);
		EXPECT_NEAR(s.m_last_level, FrameLevel(VIDEO_FRAMES - 1), 8);
		EXPECT_TRUE(s.m_monotonic);
		EXPECT_NEAR(s.m_end_time, double(VIDEO_FRAMES) / FRAME_RATE, 0.04);

		EXPECT_EQ(written.m_video_frames, VIDEO_FRAMES);
		EXPECT_EQ(written.m_video_latency, 0u);
		EXPECT_DOUBLE_EQ(written.m_video_frame_rate, double(FRAME_RATE));
	}
	if(c.m_audio_codec != nullptr) {
		const StreamReport& s = report.m_streams[next++];
		EXPECT_EQ(s.m_type, AVMEDIA_TYPE_AUDIO);
		EXPECT_EQ(s.m_codec_id, c.m_audio_id);
		EXPECT_TRUE(s.m_monotonic);
		EXPECT_GT(s.m_decoded_frames, 0u);
		// Codecs may add priming and padding, but never lose more than what a frame can hide.
		EXPECT_GE(s.m_decoded_samples + written.m_audio_frame_size, written.m_audio_samples);
		EXPECT_LE(s.m_decoded_samples, written.m_audio_samples + 3 * 1024u);
		EXPECT_NEAR(s.m_end_time, double(written.m_audio_samples) / SAMPLE_RATE, 0.1);
	}
	EXPECT_LT(report.MaxInterleaveLag(), c.m_max_lag);
}

const RoundTripCase ROUND_TRIP_CASES[] = {
	{"MatroskaX264Vorbis", "matroska", "mkv", "libx264", {{"preset", "veryfast"}}, AV_CODEC_ID_H264,
	 "libvorbis", {}, AV_CODEC_ID_VORBIS, 0.5},
	{"Mp4X264Aac", "mp4", "mp4", "libx264", {{"preset", "veryfast"}, {"keyint", "30"}}, AV_CODEC_ID_H264,
	 "aac", {}, AV_CODEC_ID_AAC, 0.5},
	{"WebmVp8Vorbis", "webm", "webm", "libvpx", {{"deadline", "realtime"}, {"cpu-used", "8"}}, AV_CODEC_ID_VP8,
	 "libvorbis", {{"qscale", "3"}}, AV_CODEC_ID_VORBIS, 0.5},
	{"OggTheoraVorbis", "ogg", "ogg", "libtheora", {}, AV_CODEC_ID_THEORA,
	 "libvorbis", {}, AV_CODEC_ID_VORBIS, 1.1},
	{"WavPcmAudioOnly", "wav", "wav", nullptr, {}, AV_CODEC_ID_NONE,
	 "pcm_s16le", {}, AV_CODEC_ID_PCM_S16LE, 0.5},
	{"MatroskaPcmAudioOnly", "matroska", "mka", nullptr, {}, AV_CODEC_ID_NONE,
	 "pcm_s16le", {}, AV_CODEC_ID_PCM_S16LE, 0.5},
};

INSTANTIATE_TEST_SUITE_P(Containers, RoundTripTest, testing::ValuesIn(ROUND_TRIP_CASES),
						 [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.m_name); });

// Every video packet waits in front of every audio packet; the muxer serves stream 0 first, and
// the file must still be interleaved by time.
TEST(MuxerTest, BurstOfVideoPacketsIsInterleavedByTime) {
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	QString file = dir.filePath("burst.mkv");
	RoundTripCase c = ROUND_TRIP_CASES[0];
	WriteResult written = WriteMedia(c, file, true);
	ASSERT_TRUE(written.m_finished);
	EXPECT_EQ(written.m_queued_before_start[0], VIDEO_FRAMES);
	EXPECT_GT(written.m_queued_before_start[1], 50u);

	FileReport report = ReadFile(file);
	ASSERT_TRUE(report.m_opened);
	ASSERT_EQ(report.m_streams.size(), 2u);
	EXPECT_EQ(report.m_streams[0].m_decoded_frames, VIDEO_FRAMES);
	EXPECT_LT(report.MaxInterleaveLag(), 0.5);
	// The first packets of the file are not all video.
	ASSERT_GT(report.m_packet_times.size(), 20u);
	int audio_in_first_20 = 0;
	for(size_t i = 0; i < 20; ++i)
		audio_in_first_20 += (report.m_packet_times[i].first == 1);
	EXPECT_GT(audio_in_first_20, 0);
}

// Destroying the muxer without Finish drops what the encoders hold, but the trailer is written.
TEST(MuxerTest, DestroyWithoutFinishLeavesReadableFile) {
	// MP4 is written fragmented behind an index of its tracks, so even an empty one keeps them. (An
	// empty Matroska file is not readable by this libavformat at all.)
	struct Case { const char* m_name; const char* m_container; unsigned int m_frames, m_streams; } cases[] = {
		{"right after Start", "mp4", 0, 2},
		{"while encoding", "mp4", 30, 2},
		{"while encoding", "matroska", 30, 2},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(std::string(c.m_name) + " " + c.m_container);
		QTemporaryDir dir;
		QString file = dir.filePath("cancel");
		testsupport::LogCapture log;
		{
			Muxer muxer(c.m_container, file);
			VideoEncoder* video = muxer.AddVideoEncoder("libx264", {{"preset", "veryfast"}}, 1000000, WIDTH, HEIGHT, FRAME_RATE);
			AudioEncoder* audio = muxer.AddAudioEncoder("aac", {}, 128000, CHANNELS, SAMPLE_RATE);
			muxer.Start();
			for(unsigned int i = 0; i < c.m_frames; ++i) {
				video->AddFrame(MakeVideoFrame(video, i));
				audio->AddFrame(MakeAudioFrame(audio, i * audio->GetFrameSize(), audio->GetFrameSize()));
			}
			// Destroy while the codecs still hold frames, but after both produced something.
			if(c.m_frames != 0) {
				ASSERT_TRUE(WaitFor([&]() {
					return video->GetFrameLatency() + video->GetQueuedFrameCount() < c.m_frames
						&& audio->GetFrameLatency() + audio->GetQueuedFrameCount() < c.m_frames;
				}));
			}
		}
		EXPECT_TRUE(log.Contains("[Muxer::~Muxer] Stopping encoders ..."));
		EXPECT_EQ(log.Count("Error:"), 0) << log.Dump().toStdString();
		FileReport report = ReadFile(file);
		ASSERT_TRUE(report.m_opened);
		ASSERT_EQ(report.m_streams.size(), c.m_streams);
		if(c.m_streams != 0) {
			EXPECT_LE(report.m_streams[0].m_decoded_frames, c.m_frames);
			// MP4 cut off: the last frame's duration is unknown, so its edit list may end before it and the
			// demuxer drops that one frame; everything else decodes.
			unsigned int may_drop = (std::string(c.m_container) == "mp4")? 1 : 0;
			EXPECT_GE(report.m_streams[0].m_decoded_frames + may_drop, report.m_streams[0].m_packets);
			EXPECT_LE(report.m_streams[0].m_decoded_frames, report.m_streams[0].m_packets);
		}
	}
}

// Bit rate: zero until more than one second of media has been written.
// Frame rate: measured once the pts has advanced by a second.
TEST(MuxerTest, StatisticsStartAfterOneSecond) {
	QTemporaryDir dir;
	Muxer muxer("matroska", dir.filePath("stats.mkv"));
	VideoEncoder* video = muxer.AddVideoEncoder("libx264", {{"tune", "zerolatency"}, {"preset", "ultrafast"}}, 1000000,
												WIDTH, HEIGHT, FRAME_RATE);
	muxer.Start();
	for(unsigned int i = 0; i < FRAME_RATE; ++i)
		video->AddFrame(MakeVideoFrame(video, i));
	EXPECT_EQ(video->GetTotalFrames(), FRAME_RATE);
	EXPECT_EQ(video->GetActualFrameRate(), 0.0);
	ASSERT_TRUE(WaitFor([&]() {
		return video->GetQueuedFrameCount() == 0 && video->GetFrameLatency() == 0 && video->GetQueuedPacketCount() == 0;
	}));
	std::this_thread::sleep_for(std::chrono::milliseconds(60));
	EXPECT_GT(muxer.GetTotalBytes(), 0u);
	EXPECT_EQ(muxer.GetActualBitRate(), 0.0); // packets at 0 .. 29/30 s

	video->AddFrame(MakeVideoFrame(video, FRAME_RATE)); // pts 1 s
	EXPECT_DOUBLE_EQ(video->GetActualFrameRate(), double(FRAME_RATE));
	EXPECT_TRUE(WaitFor([&]() { return muxer.GetActualBitRate() > 0.0; }));

	muxer.Finish();
	EXPECT_TRUE(WaitFor([&]() { return muxer.IsFinished(); }));
	EXPECT_TRUE(muxer.IsDone());
}

// The errors of opening a file and of setting up its streams: one error line, LibavException,
// and nothing running afterwards.
struct SetupErrorCase {
	const char* m_name;
	const char* m_container;
	const char* m_file; // relative to a temporary folder
	const char* m_video_codec;
	unsigned int m_width, m_height, m_frame_rate;
	CodecOptions m_video_options;
	const char* m_audio_codec;
	unsigned int m_channels, m_sample_rate;
	CodecOptions m_audio_options;
	const char* m_error;
	bool m_file_left;
};

std::ostream& operator<<(std::ostream& stream, const SetupErrorCase& c) {
	return stream << c.m_name;
}

class SetupErrorTest : public testing::TestWithParam<SetupErrorCase> {};

TEST_P(SetupErrorTest, LogsOneErrorAndThrows) {
	const SetupErrorCase& c = GetParam();
	QTemporaryDir dir;
	QString file = dir.filePath(c.m_file);
	testsupport::LogCapture log;
	bool thrown = false;
	try {
		Muxer muxer(c.m_container, file);
		if(c.m_video_codec != nullptr)
			muxer.AddVideoEncoder(c.m_video_codec, c.m_video_options, 1000000, c.m_width, c.m_height, c.m_frame_rate);
		if(c.m_audio_codec != nullptr)
			muxer.AddAudioEncoder(c.m_audio_codec, c.m_audio_options, 128000, c.m_channels, c.m_sample_rate);
		muxer.Start();
	} catch(const LibavException&) {
		thrown = true;
	}
	EXPECT_TRUE(thrown);
	EXPECT_TRUE(log.Contains(c.m_error)) << log.Dump().toStdString();
	int errors = 0;
	for(const auto& line : log.Lines())
		errors += (line.first == Logger::TYPE_ERROR);
	EXPECT_EQ(errors, 1) << log.Dump().toStdString();
	EXPECT_EQ(QFileInfo::exists(file), c.m_file_left);
}

const SetupErrorCase SETUP_ERROR_CASES[] = {
	{"UnknownContainer", "nosuchformat", "a.mkv", nullptr, 0, 0, 0, {}, nullptr, 0, 0, {},
	 "[Muxer::Init] Error: Can't find chosen output format!", false},
	{"MissingFolder", "matroska", "missing/a.mkv", nullptr, 0, 0, 0, {}, nullptr, 0, 0, {},
	 "[Muxer::Init] Error: Can't open output file!", false},
	{"UnknownCodec", "matroska", "a.mkv", "nosuchcodec", 320, 240, 30, {}, nullptr, 0, 0, {},
	 "[Muxer::FindCodec] Error: Can't find codec!", true},
	{"ZeroWidth", "matroska", "a.mkv", "libx264", 0, 240, 30, {}, nullptr, 0, 0, {},
	 "[VideoEncoder::PrepareStream] Error: Width or height is zero!", true},
	{"TooLarge", "matroska", "a.mkv", "libx264", 320, 20002, 30, {}, nullptr, 0, 0, {},
	 "[VideoEncoder::PrepareStream] Error: Width or height is too large, the maximum width and height is 20000!", true},
	{"OddWidth", "matroska", "a.mkv", "libx264", 1921, 1080, 30, {}, nullptr, 0, 0, {},
	 "[VideoEncoder::PrepareStream] Error: Width or height is not an even number!", true},
	{"ZeroFrameRate", "matroska", "a.mkv", "libx264", 320, 240, 0, {}, nullptr, 0, 0, {},
	 "[VideoEncoder::PrepareStream] Error: Frame rate is zero!", true},
	{"KeyintNotANumber", "matroska", "a.mkv", "libx264", 320, 240, 30, {{"keyint", "abc"}}, nullptr, 0, 0, {},
	 "[ParseCodecOptionInt] Error: Option 'keyint' could not be parsed!", true},
	{"QscaleNotANumber", "matroska", "a.mkv", "libx264", 320, 240, 30, {{"qscale", "nan"}}, nullptr, 0, 0, {},
	 "[ParseCodecOptionDouble] Error: Option 'qscale' could not be parsed!", true},
	{"BgraOnYuvCodec", "matroska", "a.mkv", "libx264", 320, 240, 30, {{"pixelformat", "bgra"}}, nullptr, 0, 0, {},
	 "[VideoEncoder::PrepareStream] Error: The pixel format is not supported by the codec!", true},
	{"CodecRefusesOptions", "matroska", "a.mkv", "libx264", 320, 240, 30, {{"preset", "nosuchpreset"}}, nullptr, 0, 0, {},
	 "[BaseEncoder::Init] Error: Can't open codec!", true},
	{"ZeroChannels", "matroska", "a.mkv", "libx264", 320, 240, 30, {}, "libvorbis", 0, 48000, {},
	 "[AudioEncoder::PrepareStream] Error: Channel count is zero.", true},
	{"ZeroSampleRate", "matroska", "a.mkv", nullptr, 0, 0, 0, {}, "libvorbis", 2, 0, {},
	 "[AudioEncoder::PrepareStream] Error: Sample rate is zero.", true},
	{"UnsupportedSampleFormat", "matroska", "a.mkv", nullptr, 0, 0, 0, {}, "libvorbis", 2, 48000, {{"sampleformat", "s16i"}},
	 "[AudioEncoder::PrepareStream] Error: Encoder requires an unsupported sample format!", true},
	{"ThreadsNotANumberAudio", "matroska", "a.mkv", nullptr, 0, 0, 0, {}, "libvorbis", 2, 48000, {{"threads", "two"}},
	 "[ParseCodecOptionInt] Error: Option 'threads' could not be parsed!", true},
	{"CodecNotAllowedByContainer", "webm", "a.webm", "libx264", 320, 240, 30, {}, nullptr, 0, 0, {},
	 "[Muxer::Start] Error: Can't write header!", true},
};

INSTANTIATE_TEST_SUITE_P(Setup, SetupErrorTest, testing::ValuesIn(SETUP_ERROR_CASES),
						 [](const testing::TestParamInfo<SetupErrorCase>& info) { return std::string(info.param.m_name); });

}
