/*
 * Sets up the audio codec and encodes its frames. PrepareStream runs first on a fresh codec
 * context: it checks the channel count and rate, maps the options it knows onto context fields,
 * and chooses the sample format. The constructor then hands the context to BaseEncoder, which
 * opens it, and starts the thread that calls EncodeFrame for each queued frame. The getters read
 * back what the opened context settled on, which the producer needs to shape its frames.
 */
#include "output/AudioEncoder.h"

#include "av/Exceptions.h"
#include "main/Logger.h"

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
}

const std::vector<AudioEncoder::SampleFormatData> AudioEncoder::SUPPORTED_SAMPLE_FORMATS = {
	{"f32i", AV_SAMPLE_FMT_FLT},
	{"s16i", AV_SAMPLE_FMT_S16},
	{"f32p", AV_SAMPLE_FMT_FLTP},
	{"s16p", AV_SAMPLE_FMT_S16P},
};

AudioEncoder::AudioEncoder(Muxer* muxer, AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
						   AVDictionary** options)
	: BaseEncoder(muxer, stream, codec_context, codec, options) {
	// Runs after the base constructor has opened the codec, so the thread never sees an unopened
	// context.
	StartThread();
}

AudioEncoder::~AudioEncoder() {
	// Joined here, not only in the base destructor: once this destructor returns, the EncodeFrame
	// override is gone, and a running thread would call into a destroyed object.
	StopThread();
}

bool AudioEncoder::AVCodecIsSupported(const QString& codec_name) {
	const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.toUtf8().constData());
	// A name that is not installed, that has no encoder, or that belongs to a non-audio codec is
	// refused.
	if(codec == nullptr || !av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_AUDIO)
		return false;
	for(const SampleFormatData& format : SUPPORTED_SAMPLE_FORMATS) {
		if(AVCodecSupportsSampleFormat(codec, format.m_format))
			return true;
	}
	return false;
}

void AudioEncoder::PrepareStream(AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
								 AVDictionary** options, const CodecOptions& codec_options, unsigned int bit_rate,
								 unsigned int channels, unsigned int sample_rate) {

	// The rate becomes the time base 1/sample_rate below, so zero is refused before anything is
	// written to the context.
	if(channels == 0) {
		Logger::LogError("[AudioEncoder::PrepareStream] " + tr("Error: Channel count is zero."));
		throw LibavException();
	}
	if(sample_rate == 0) {
		Logger::LogError("[AudioEncoder::PrepareStream] " + tr("Error: Sample rate is zero."));
		throw LibavException();
	}

	codec_context->bit_rate = bit_rate;
	// The context may already hold a layout, so it is released before the default layout for the
	// count is set.
	av_channel_layout_uninit(&codec_context->ch_layout);
	av_channel_layout_default(&codec_context->ch_layout, (int) channels);
	codec_context->sample_rate = (int) sample_rate;
	// Codec and stream both count in samples, so a pts is the index of a frame's first sample; at
	// 48000 Hz, pts 48000 is one second in.
	codec_context->time_base = AVRational{1, (int) sample_rate};
	codec_context->thread_count = 1;
	stream->time_base = AVRational{1, (int) sample_rate};

	QString sample_format_name;
	for(const auto& option : codec_options) {
		const QString& key = option.first;
		const QString& value = option.second;
		if(key == "threads") {
			// Example: 'threads=200' is clamped to 100, and 'threads=abc' logs and throws.
			codec_context->thread_count = (int) ParseCodecOptionInt(key, value, 1, 100, 1);
		} else if(key == "qscale") {
			codec_context->flags |= AV_CODEC_FLAG_QSCALE;
			// The value is clamped, multiplied by FF_QP2LAMBDA into lambda units and rounded by
			// lrint; example: '4' becomes 4*FF_QP2LAMBDA.
			codec_context->global_quality = (int) lrint(ParseCodecOptionDouble(key, value, -1.0e6, 1.0e6, FF_QP2LAMBDA));
		} else if(key == "sampleformat") {
			// Only remembered here; it is checked against the codec after the loop.
			sample_format_name = value;
		} else {
			// Stays in the dictionary for avcodec_open2; keys the codec does not take are logged
			// by the base constructor.
			av_dict_set(options, key.toUtf8().constData(), value.toUtf8().constData(), 0);
		}
	}

	// List order is preference order. With no name, the first format the codec accepts wins; with
	// a name, only that entry can match. Example: 'sampleformat=s16i' on a codec that takes only
	// planar float matches nothing and throws.
	for(const SampleFormatData& format : SUPPORTED_SAMPLE_FORMATS) {
		if(!sample_format_name.isEmpty() && sample_format_name != format.m_name)
			continue;
		if(!AVCodecSupportsSampleFormat(codec, format.m_format))
			continue;
		Logger::LogInfo("[AudioEncoder::PrepareStream] " + tr("Using sample format %1.").arg(format.m_name));
		codec_context->sample_fmt = format.m_format;
		return;
	}
	Logger::LogError("[AudioEncoder::PrepareStream] " + tr("Error: Encoder requires an unsupported sample format!"));
	throw LibavException();
}

// Codecs with AV_CODEC_CAP_VARIABLE_FRAME_SIZE get DEFAULT_FRAME_SAMPLES; for the others,
// frame_size is read from the opened context.
unsigned int AudioEncoder::GetFrameSize() {
	AVCodecContext* codec_context = GetCodecContext();
	if(codec_context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
		return DEFAULT_FRAME_SAMPLES;
	return (unsigned int) codec_context->frame_size;
}

AVSampleFormat AudioEncoder::GetSampleFormat() {
	return GetCodecContext()->sample_fmt;
}

unsigned int AudioEncoder::GetChannels() {
	return (unsigned int) GetCodecContext()->ch_layout.nb_channels;
}

unsigned int AudioEncoder::GetSampleRate() {
	return (unsigned int) GetCodecContext()->sample_rate;
}

// Sends first, then moves every ready packet to the muxer. Returns false only when ReceivePackets
// reports end of stream; that ends the flush loop in the encoder thread.
bool AudioEncoder::EncodeFrame(AVFrameWrapper* frame) {
	if(SendFrame(frame) < 0) {
		Logger::LogError("[AudioEncoder::EncodeFrame] " + tr("Error: Sending of audio frame failed!"));
		throw LibavException();
	}
	int res = ReceivePackets();
	if(res < 0) {
		Logger::LogError("[AudioEncoder::EncodeFrame] " + tr("Error: Receiving of audio packet failed!"));
		throw LibavException();
	}
	return res > 0;
}
