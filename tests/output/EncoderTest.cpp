// Encoder set-up: options, pixel and sample format choice, codec queries, opened-codec getters.
#include "OutputTestSupport.h"

#include "av/Exceptions.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
}

using namespace outputtest;

namespace {

// A codec context and stream prepared by PrepareStream, without opening anything.
struct Prepared {
	// Matroska output context that owns the stream; freeing it in the destructor also frees
	// m_stream.
	AVFormatContext* m_format_context = nullptr;
	AVStream* m_stream = nullptr;
	AVCodecContext* m_codec_context = nullptr;
	// Receives the options that PrepareStream passes on to the codec. It starts null, which
	// av_dict_free accepts.
	AVDictionary* m_dictionary = nullptr;

	explicit Prepared(const char* codec_name) {
		avformat_alloc_output_context2(&m_format_context, nullptr, "matroska", nullptr);
		m_stream = avformat_new_stream(m_format_context, nullptr);
		// The context is made for the named encoder, and PrepareStream later gets the same codec
		// through Codec().
		m_codec_context = avcodec_alloc_context3(Codec(codec_name));
	}
	// Frees in reverse order of creation. The codec context is separate from the stream, so it
	// must be freed on its own.
	~Prepared() {
		av_dict_free(&m_dictionary);
		avcodec_free_context(&m_codec_context);
		avformat_free_context(m_format_context);
	}
	static const AVCodec* Codec(const char* name) { return avcodec_find_encoder_by_name(name); }
	// Returns a null string when PrepareStream passed no such key.
	QString Option(const char* key) const {
		AVDictionaryEntry* entry = av_dict_get(m_dictionary, key, nullptr, 0);
		return (entry == nullptr)? QString() : QString::fromUtf8(entry->value);
	}
};

struct VideoOptionCase {
	const char* m_name;
	const char* m_codec;
	CodecOptions m_options;
	// Runs after PrepareStream to check the fields this case is about.
	std::function<void(const Prepared&)> m_check;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& stream, const VideoOptionCase& c) {
	return stream << c.m_name;
}

class VideoOptionTest : public testing::TestWithParam<VideoOptionCase> {};

TEST_P(VideoOptionTest, SetsUpCodecContext) {
	const VideoOptionCase& c = GetParam();
	Prepared p(c.m_codec);
	ASSERT_NE(p.m_codec_context, nullptr);
	VideoEncoder::PrepareStream(p.m_stream, p.m_codec_context, Prepared::Codec(c.m_codec), &p.m_dictionary, c.m_options,
								2000000, 320, 240, 25);
	c.m_check(p);
}

// hardware_concurrency may report 0 when it can't tell; clamping to 1 gives the thread count the
// Defaults case expects.
const unsigned int HARDWARE_THREADS = std::max(1u, std::thread::hardware_concurrency());

const VideoOptionCase VIDEO_OPTION_CASES[] = {
	{"Defaults", "libx264", {}, [](const Prepared& p) {
		AVCodecContext* cc = p.m_codec_context;
		// With no options, every field comes from the arguments or fixed defaults: 2000000 bit/s,
		// 320 by 240, a 1/25 time base from the frame rate, square pixels, and BT.709
		// limited-range NV12.
		EXPECT_EQ(cc->bit_rate, 2000000);
		EXPECT_EQ(cc->width, 320);
		EXPECT_EQ(cc->height, 240);
		EXPECT_EQ(av_cmp_q(cc->time_base, AVRational{1, 25}), 0);
		EXPECT_EQ(av_cmp_q(p.m_stream->time_base, AVRational{1, 25}), 0);
		EXPECT_EQ(av_cmp_q(cc->sample_aspect_ratio, AVRational{1, 1}), 0);
		EXPECT_EQ(av_cmp_q(p.m_stream->sample_aspect_ratio, AVRational{1, 1}), 0);
		EXPECT_EQ(cc->thread_count, int(HARDWARE_THREADS));
		EXPECT_EQ(cc->flags & AV_CODEC_FLAG_QSCALE, 0);
		EXPECT_EQ(cc->pix_fmt, AV_PIX_FMT_NV12);
		EXPECT_EQ(cc->color_primaries, AVCOL_PRI_BT709);
		EXPECT_EQ(cc->color_trc, AVCOL_TRC_BT709);
		EXPECT_EQ(cc->colorspace, AVCOL_SPC_BT709);
		EXPECT_EQ(cc->color_range, AVCOL_RANGE_MPEG);
		EXPECT_EQ(cc->chroma_sample_location, AVCHROMA_LOC_CENTER);
		// Nothing reaches the codec's own options when none were given.
		EXPECT_EQ(av_dict_count(p.m_dictionary), 0);
	}},
	{"KeyintZeroIsOne", "libx264", {{"keyint", "0"}}, [](const Prepared& p) { EXPECT_EQ(p.m_codec_context->gop_size, 1); }},
	{"KeyintClampedHigh", "libx264", {{"keyint", "2000000"}}, [](const Prepared& p) { EXPECT_EQ(p.m_codec_context->gop_size, 1000000); }},
	{"RatesInKbit", "libx264", {{"minrate", "500"}, {"maxrate", "2000"}, {"bufsize", "0"}}, [](const Prepared& p) {
		// Rates are given in kbit, so 500 becomes 500000. A bufsize of 0 is raised to the minimum
		// of 1 before the same factor is applied, giving 1000, just as ParseCodecOptionInt turns
		// -5 into 1000 below.
		EXPECT_EQ(p.m_codec_context->rc_min_rate, 500000);
		EXPECT_EQ(p.m_codec_context->rc_max_rate, 2000000);
		EXPECT_EQ(p.m_codec_context->rc_buffer_size, 1000);
	}},
	{"ThreadsClamped", "libx264", {{"threads", "1000"}}, [](const Prepared& p) { EXPECT_EQ(p.m_codec_context->thread_count, 100); }},
	{"LastOptionWins", "libx264", {{"threads", "0"}, {"threads", "3"}}, [](const Prepared& p) {
		// Options are applied in order, so the second threads value replaces the first.
		EXPECT_EQ(p.m_codec_context->thread_count, 3);
	}},
	{"QscaleSetsFlagAndLambda", "libx264", {{"qscale", "2.5"}}, [](const Prepared& p) {
		EXPECT_NE(p.m_codec_context->flags & AV_CODEC_FLAG_QSCALE, 0);
		EXPECT_EQ(p.m_codec_context->global_quality, 295); // lrint(2.5 * FF_QP2LAMBDA)
	}},
	{"UnknownKeysGoToCodec", "libx264", {{"preset", "fast"}, {"tune", "film"}, {"Keyint", "5"}}, [](const Prepared& p) {
		// Keys that PrepareStream doesn't handle itself are copied into the dictionary for the
		// codec.
		EXPECT_EQ(p.Option("preset"), "fast");
		EXPECT_EQ(p.Option("tune"), "film");
		EXPECT_EQ(p.Option("Keyint"), "5"); // keys are case-sensitive
		// The capitalised "Keyint" is not the keyint option, so it does not set the GOP size.
		EXPECT_NE(p.m_codec_context->gop_size, 5);
		EXPECT_EQ(av_dict_count(p.m_dictionary), 3);
	}},
	{"RequestedYuv444", "libx264", {{"pixelformat", "yuv444"}}, [](const Prepared& p) {
		// Asking for yuv444 changes only the pixel format; the colour space stays BT.709.
		EXPECT_EQ(p.m_codec_context->pix_fmt, AV_PIX_FMT_YUV444P);
		EXPECT_EQ(p.m_codec_context->colorspace, AVCOL_SPC_BT709);
	}},
	// VP8 and Theora define their colours as BT.601, whatever the container says.
	{"Vp8FallsBackToYuv420InBt601", "libvpx", {}, [](const Prepared& p) {
		// Without a requested format, libvpx gets planar 4:2:0 instead of NV12, with SMPTE 170M
		// primaries and matrix.
		EXPECT_EQ(p.m_codec_context->pix_fmt, AV_PIX_FMT_YUV420P);
		EXPECT_EQ(p.m_codec_context->colorspace, AVCOL_SPC_SMPTE170M);
		EXPECT_EQ(p.m_codec_context->color_primaries, AVCOL_PRI_SMPTE170M);
	}},
	{"TheoraInBt601", "libtheora", {}, [](const Prepared& p) { EXPECT_EQ(p.m_codec_context->colorspace, AVCOL_SPC_SMPTE170M); }},
	{"RgbCodecGetsBgr", "libx264rgb", {}, [](const Prepared& p) {
		// An RGB-only codec gets BGR24 by default, and its colour space is marked RGB.
		EXPECT_EQ(p.m_codec_context->pix_fmt, AV_PIX_FMT_BGR24);
		EXPECT_EQ(p.m_codec_context->colorspace, AVCOL_SPC_RGB);
	}},
	{"RequestedRgb", "libx264rgb", {{"pixelformat", "rgb"}}, [](const Prepared& p) {
		// Asking for rgb switches the byte order to RGB24.
		EXPECT_EQ(p.m_codec_context->pix_fmt, AV_PIX_FMT_RGB24);
	}},
};

// Test names come from m_name, so each name must be unique and contain only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Options, VideoOptionTest, testing::ValuesIn(VIDEO_OPTION_CASES),
						 [](const testing::TestParamInfo<VideoOptionCase>& info) { return std::string(info.param.m_name); });

struct AudioOptionCase {
	const char* m_name;
	const char* m_codec;
	CodecOptions m_options;
	unsigned int m_channels;
	AVSampleFormat m_sample_format;
	// May be null when the common checks in the test body are enough.
	std::function<void(const Prepared&)> m_check;
};

std::ostream& operator<<(std::ostream& stream, const AudioOptionCase& c) {
	return stream << c.m_name;
}

class AudioOptionTest : public testing::TestWithParam<AudioOptionCase> {};

TEST_P(AudioOptionTest, SetsUpCodecContext) {
	const AudioOptionCase& c = GetParam();
	Prepared p(c.m_codec);
	ASSERT_NE(p.m_codec_context, nullptr);
	AudioEncoder::PrepareStream(p.m_stream, p.m_codec_context, Prepared::Codec(c.m_codec), &p.m_dictionary, c.m_options,
								160000, c.m_channels, 44100);
	AVCodecContext* cc = p.m_codec_context;
	// Shared by every case: the bit rate passes through unchanged, and both time bases are 1 over
	// the sample rate, here 1/44100.
	EXPECT_EQ(cc->sample_fmt, c.m_sample_format);
	EXPECT_EQ(cc->bit_rate, 160000);
	EXPECT_EQ(cc->sample_rate, 44100);
	EXPECT_EQ(av_cmp_q(cc->time_base, AVRational{1, 44100}), 0);
	EXPECT_EQ(av_cmp_q(p.m_stream->time_base, AVRational{1, 44100}), 0);
	AVChannelLayout expected_layout;
	// The expected layout is the library's default for the channel count, so 6 channels must give
	// the default six-channel layout.
	av_channel_layout_default(&expected_layout, int(c.m_channels));
	EXPECT_EQ(av_channel_layout_compare(&cc->ch_layout, &expected_layout), 0);
	if(c.m_check)
		c.m_check(p);
}

const AudioOptionCase AUDIO_OPTION_CASES[] = {
	{"VorbisPlanarFloat", "libvorbis", {}, 2, AV_SAMPLE_FMT_FLTP, [](const Prepared& p) {
		// Audio is encoded on one thread when no threads option is given.
		EXPECT_EQ(p.m_codec_context->thread_count, 1);
		EXPECT_EQ(p.m_codec_context->flags & AV_CODEC_FLAG_QSCALE, 0);
	}},
	{"PcmInterleaved16", "pcm_s16le", {}, 1, AV_SAMPLE_FMT_S16, nullptr},
	{"OpusInterleavedFloat", "libopus", {}, 2, AV_SAMPLE_FMT_FLT, nullptr},
	{"RequestedPlanar16", "libmp3lame", {{"sampleformat", "s16p"}}, 2, AV_SAMPLE_FMT_S16P, nullptr},
	{"SurroundLayout", "aac", {}, 6, AV_SAMPLE_FMT_FLTP, nullptr},
	{"QscaleThreadsAndCodecKeys", "libvorbis", {{"qscale", "4"}, {"threads", "0"}, {"cutoff", "15000"}}, 2,
	 AV_SAMPLE_FMT_FLTP, [](const Prepared& p) {
		EXPECT_NE(p.m_codec_context->flags & AV_CODEC_FLAG_QSCALE, 0);
		// 4 × FF_QP2LAMBDA (118) = 472. A threads value of 0 still leaves one thread, and cutoff,
		// which PrepareStream doesn't handle, reaches the codec.
		EXPECT_EQ(p.m_codec_context->global_quality, 472);
		EXPECT_EQ(p.m_codec_context->thread_count, 1);
		EXPECT_EQ(p.Option("cutoff"), "15000");
	}},
};

INSTANTIATE_TEST_SUITE_P(Options, AudioOptionTest, testing::ValuesIn(AUDIO_OPTION_CASES),
						 [](const testing::TestParamInfo<AudioOptionCase>& info) { return std::string(info.param.m_name); });

TEST(EncoderTest, AVCodecIsSupported) {
	struct Case { const char* m_codec; bool m_video, m_audio; } cases[] = {
		{"libx264", true, false},
		{"libvpx", true, false},
		{"libtheora", true, false},
		{"libx264rgb", true, false}, // BGR24/RGB24 only
		{"gif", false, false}, // palette formats only
		{"libvorbis", false, true},
		{"aac", false, true},
		{"pcm_s16le", false, true},
		{"pcm_u8", false, false}, // unsigned 8-bit only
		{"pcm_s24le", false, false}, // 32-bit only
		{"nosuchcodec", false, false},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.m_codec);
		// A codec counts for a kind only if it is an encoder of that kind with a format the
		// encoder can use. The trailing notes name the formats that rule the others out, and an
		// unknown name is false for both kinds.
		EXPECT_EQ(VideoEncoder::AVCodecIsSupported(c.m_codec), c.m_video);
		EXPECT_EQ(AudioEncoder::AVCodecIsSupported(c.m_codec), c.m_audio);
	}
}

// Getters of opened encoders, including the frame size that the synchronizer cuts audio into.
TEST(EncoderTest, OpenedEncoderReportsFormat) {
	QTemporaryDir dir;
	struct VideoCase { const char* m_codec; AVPixelFormat m_format; int m_colorspace; } video_cases[] = {
		{"libx264", AV_PIX_FMT_NV12, 1}, // BT.709
		{"libx264rgb", AV_PIX_FMT_BGR24, 5},
	};
	for(const VideoCase& c : video_cases) {
		SCOPED_TRACE(c.m_codec);
		// Each case gets its own muxer, destroyed at the end of the iteration, so the same file
		// name can be reused.
		Muxer muxer("matroska", dir.filePath("v.mkv"));
		VideoEncoder* video = muxer.AddVideoEncoder(c.m_codec, {}, 1000000, 640, 360, 24);
		EXPECT_EQ(video->GetWidth(), 640u);
		EXPECT_EQ(video->GetHeight(), 360u);
		EXPECT_EQ(video->GetFrameRate(), 24u);
		EXPECT_EQ(video->GetPixelFormat(), c.m_format);
		EXPECT_EQ(video->GetColorSpace(), c.m_colorspace);
		EXPECT_EQ(video->GetStream()->index, 0);
	}
	struct AudioCase { const char* m_codec; unsigned int m_sample_rate, m_frame_size; AVSampleFormat m_format; } audio_cases[] = {
		{"pcm_s16le", 48000, 1024, AV_SAMPLE_FMT_S16}, // takes any frame size
		{"libopus", 48000, 960, AV_SAMPLE_FMT_FLT},
		{"libmp3lame", 44100, 1152, AV_SAMPLE_FMT_FLTP},
		{"aac", 44100, 1024, AV_SAMPLE_FMT_FLTP},
	};
	for(const AudioCase& c : audio_cases) {
		SCOPED_TRACE(c.m_codec);
		Muxer muxer("matroska", dir.filePath("a.mka"));
		AudioEncoder* audio = muxer.AddAudioEncoder(c.m_codec, {}, 128000, 2, c.m_sample_rate);
		// The frame size is what callers must cut audio into. libopus, libmp3lame and aac fix it,
		// while PCM takes any size and reports 1024.
		EXPECT_EQ(audio->GetFrameSize(), c.m_frame_size);
		EXPECT_EQ(audio->GetSampleFormat(), c.m_format);
		EXPECT_EQ(audio->GetChannels(), 2u);
		EXPECT_EQ(audio->GetSampleRate(), c.m_sample_rate);
		EXPECT_EQ(audio->GetStream()->index, 0); // an audio-only file has its audio as stream 0
	}
}

// Keys that nobody knows reach the codec and are named after opening; experimental codecs open
// with a warning.
TEST(EncoderTest, UnusedOptionsAndExperimentalCodecsWarn) {
	QTemporaryDir dir;
	struct Case { const char* m_codec; bool m_video; CodecOptions m_options; const char* m_warning; } cases[] = {
		{"libvorbis", false, {{"tune", "film"}}, "[BaseEncoder::Init] Warning: Codec option 'tune' was not recognised!"},
		{"libx264", true, {{"nosuchoption", "1"}, {"tune", "film"}},
		 "[BaseEncoder::Init] Warning: Codec option 'nosuchoption' was not recognised!"},
		{"libx264", true, {{"tune", "zerolatency"}, {"preset", "fast"}}, nullptr},
		{"opus", false, {}, "[Muxer::AddStream] Warning: This codec is considered experimental by libav/ffmpeg."},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.m_codec);
		// A fresh capture for each case, so the counts don't include lines from earlier cases.
		testsupport::LogCapture log;
		{
			// The muxer lives in its own block so that its destruction, and anything it logs then,
			// happens before the lines are counted.
			Muxer muxer("matroska", dir.filePath("w.mkv"));
			if(c.m_video)
				muxer.AddVideoEncoder(c.m_codec, c.m_options, 1000000, 320, 240, 30);
			else
				muxer.AddAudioEncoder(c.m_codec, c.m_options, 128000, 2, 48000);
		}
		// Exactly one warning is expected. For libx264, 'tune' is a known option, so only
		// 'nosuchoption' is named, while libvorbis doesn't know 'tune' at all.
		EXPECT_EQ(log.Count("Warning:"), (c.m_warning == nullptr)? 0 : 1) << log.Dump().toStdString();
		if(c.m_warning != nullptr) {
			EXPECT_TRUE(log.Contains(c.m_warning)) << log.Dump().toStdString();
		}
		EXPECT_EQ(log.Count("Error:"), 0) << log.Dump().toStdString();
	}
}

TEST(EncoderTest, ParseCodecOption) {
	// The arguments are key, text, minimum, maximum and factor. The value is clamped and then
	// multiplied: -5 becomes 1 and then 1000, and 1000000 at factor 1000 gives 1000000000.
	EXPECT_EQ(ParseCodecOptionInt("k", "42", 1, 100, 1), 42);
	EXPECT_EQ(ParseCodecOptionInt("k", "-5", 1, 100, 1000), 1000);
	EXPECT_EQ(ParseCodecOptionInt("k", "1000000", 1, 1000000, 1000), 1000000000);
	// The double version clamps the same way: 1e9 falls to 1e6 and is doubled to 2e6.
	EXPECT_DOUBLE_EQ(ParseCodecOptionDouble("k", "1e9", -1e6, 1e6, 2.0), 2e6);
	// Only a whole integer written in full parses. An empty string, a fraction, trailing letters
	// and a number beyond int range are errors, not clamped values.
	for(const char* bad : {"", "1.5", "12abc", "99999999999"}) {
		SCOPED_TRACE(bad);
		testsupport::LogCapture log;
		// Each failure throws and also logs one error line naming the key.
		EXPECT_THROW(ParseCodecOptionInt("mykey", bad, 1, 100, 1), LibavException);
		EXPECT_TRUE(log.Contains("[ParseCodecOptionInt] Error: Option 'mykey' could not be parsed!"));
	}
	EXPECT_THROW(ParseCodecOptionDouble("q", "x", 0, 1, 1), LibavException);
}

}
