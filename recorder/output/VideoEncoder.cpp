/*
 * Configures and runs the video stream's encoder. The static PrepareStream validates size and
 * frame rate, fills the codec context and stream, applies the options it recognises and passes the
 * rest to the codec's dictionary. It then chooses the first entry of SUPPORTED_PIXEL_FORMATS the
 * codec accepts (or the one named by "pixelformat") together with a matching colour description.
 * The constructor passes everything to BaseEncoder and starts the encoder thread. The getters read
 * the values back from the codec context, and EncodeFrame sends one frame and collects packets,
 * throwing on failure.
 */
#include "output/VideoEncoder.h"

#include "av/Exceptions.h"
#include "main/Logger.h"

#include <algorithm>
#include <cmath>
#include <thread>

extern "C" {
#include <libswscale/swscale.h>
}

// The order is the preference: without a "pixelformat" option, the first entry the codec accepts
// wins. m_is_yuv selects the colour description.
const std::vector<VideoEncoder::PixelFormatData> VideoEncoder::SUPPORTED_PIXEL_FORMATS = {
	{"nv12", AV_PIX_FMT_NV12, true},
	{"yuv420", AV_PIX_FMT_YUV420P, true},
	{"yuv422", AV_PIX_FMT_YUV422P, true},
	{"yuv444", AV_PIX_FMT_YUV444P, true},
	{"bgra", AV_PIX_FMT_BGRA, false},
	{"bgr", AV_PIX_FMT_BGR24, false},
	{"rgb", AV_PIX_FMT_RGB24, false},
};

VideoEncoder::VideoEncoder(Muxer* muxer, AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
						   AVDictionary** options)
	: BaseEncoder(muxer, stream, codec_context, codec, options) {
	StartThread();
}

VideoEncoder::~VideoEncoder() {
	// The thread is stopped here, while the VideoEncoder part still exists, so it cannot reach the
	// EncodeFrame override after that part is destroyed.
	StopThread();
}

bool VideoEncoder::AVCodecIsSupported(const QString& codec_name) {
	const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.toUtf8().constData());
	// A video decoder with the same name, or an audio encoder, is rejected.
	if(codec == nullptr || !av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO)
		return false;
	for(const PixelFormatData& format : SUPPORTED_PIXEL_FORMATS) {
		if(AVCodecSupportsPixelFormat(codec, format.m_format))
			return true;
	}
	return false;
}

void VideoEncoder::PrepareStream(AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
								 AVDictionary** options, const CodecOptions& codec_options, unsigned int bit_rate,
								 unsigned int width, unsigned int height, unsigned int frame_rate) {

	if(width == 0 || height == 0) {
		Logger::LogError("[VideoEncoder::PrepareStream] " + tr("Error: Width or height is zero!"));
		throw LibavException();
	}
	if(width > MAX_SIZE || height > MAX_SIZE) {
		Logger::LogError("[VideoEncoder::PrepareStream] "
						 + tr("Error: Width or height is too large, the maximum width and height is %1!")
						 .arg(MAX_SIZE));
		throw LibavException();
	}
	if(width % 2 != 0 || height % 2 != 0) {
		Logger::LogError("[VideoEncoder::PrepareStream] " + tr("Error: Width or height is not an even number!"));
		throw LibavException();
	}
	if(frame_rate == 0) {
		Logger::LogError("[VideoEncoder::PrepareStream] " + tr("Error: Frame rate is zero!"));
		throw LibavException();
	}

	codec_context->bit_rate = bit_rate;
	codec_context->width = (int) width;
	codec_context->height = (int) height;
	// With time base 1/frame_rate, pts count whole frames: 30 fps gives 1/30, and GetFrameRate
	// reads the 30 back from den.
	codec_context->time_base = AVRational{1, (int) frame_rate};
	codec_context->sample_aspect_ratio = AVRational{1, 1};
	// hardware_concurrency may report 0, so the count is at least 1; a "threads" option overrides
	// it.
	codec_context->thread_count = (int) std::max(1u, std::thread::hardware_concurrency());
	stream->time_base = AVRational{1, (int) frame_rate};
	stream->sample_aspect_ratio = AVRational{1, 1};

	QString pixel_format_name;
	for(const auto& option : codec_options) {
		const QString& key = option.first;
		const QString& value = option.second;
		if(key == "threads") {
			codec_context->thread_count = (int) ParseCodecOptionInt(key, value, 1, 100, 1);
		} else if(key == "qscale") {
			codec_context->flags |= AV_CODEC_FLAG_QSCALE;
			// The quality is scaled by FF_QP2LAMBDA and rounded. The flag makes the codec use
			// fixed quality.
			codec_context->global_quality = (int) lrint(ParseCodecOptionDouble(key, value, -1.0e6, 1.0e6, FF_QP2LAMBDA));
		} else if(key == "minrate") {
			// For the rate options the value is in kbit/s and is scaled by 1000, e.g. 500 becomes
			// 500000.
			codec_context->rc_min_rate = ParseCodecOptionInt(key, value, 1, 1000000, 1000);
		} else if(key == "maxrate") {
			codec_context->rc_max_rate = ParseCodecOptionInt(key, value, 1, 1000000, 1000);
		} else if(key == "bufsize") {
			codec_context->rc_buffer_size = (int) ParseCodecOptionInt(key, value, 1, 1000000, 1000);
		} else if(key == "keyint") {
			codec_context->gop_size = (int) ParseCodecOptionInt(key, value, 1, 1000000, 1);
		} else if(key == "pixelformat") {
			pixel_format_name = value;
		} else {
			// Unrecognised options reach the codec only through the dictionary, so a misspelled
			// key is not rejected here.
			av_dict_set(options, key.toUtf8().constData(), value.toUtf8().constData(), 0);
		}
	}

	for(const PixelFormatData& format : SUPPORTED_PIXEL_FORMATS) {
		// A named format skips every other entry. A name that is not in the table, or that the
		// codec does not take, falls through to the error below.
		if(!pixel_format_name.isEmpty() && pixel_format_name != format.m_name)
			continue;
		if(!AVCodecSupportsPixelFormat(codec, format.m_format))
			continue;
		Logger::LogInfo("[VideoEncoder::PrepareStream] " + tr("Using pixel format %1.").arg(format.m_name));
		codec_context->pix_fmt = format.m_format;
		if(format.m_is_yuv && (codec->id == AV_CODEC_ID_VP8 || codec->id == AV_CODEC_ID_THEORA)) {
			// These bitstreams define their colours as BT.601, and decoders go by that whatever the
			// container says: BT.709 colours would play back shifted (green much too bright).
			codec_context->color_primaries = AVCOL_PRI_SMPTE170M;
			codec_context->color_trc = AVCOL_TRC_SMPTE170M;
			codec_context->colorspace = AVCOL_SPC_SMPTE170M;
			codec_context->color_range = AVCOL_RANGE_MPEG;
			codec_context->chroma_sample_location = AVCHROMA_LOC_CENTER;
		} else if(format.m_is_yuv) {
			codec_context->color_primaries = AVCOL_PRI_BT709;
			codec_context->color_trc = AVCOL_TRC_BT709;
			codec_context->colorspace = AVCOL_SPC_BT709;
			codec_context->color_range = AVCOL_RANGE_MPEG;
			codec_context->chroma_sample_location = AVCHROMA_LOC_CENTER;
		} else {
			codec_context->colorspace = AVCOL_SPC_RGB;
		}
		return;
	}
	Logger::LogError("[VideoEncoder::PrepareStream] " + tr("Error: The pixel format is not supported by the codec!"));
	throw LibavException();
}

unsigned int VideoEncoder::GetWidth() {
	return (unsigned int) GetCodecContext()->width;
}

unsigned int VideoEncoder::GetHeight() {
	return (unsigned int) GetCodecContext()->height;
}

unsigned int VideoEncoder::GetFrameRate() {
	return (unsigned int) GetCodecContext()->time_base.den;
}

AVPixelFormat VideoEncoder::GetPixelFormat() {
	return GetCodecContext()->pix_fmt;
}

int VideoEncoder::GetColorSpace() {
	// Maps the colour space to libswscale's constants; the two BT.2020 variants share one.
	switch(GetCodecContext()->colorspace) {
		case AVCOL_SPC_BT709: return SWS_CS_ITU709;
		case AVCOL_SPC_FCC: return SWS_CS_FCC;
		case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
		case AVCOL_SPC_BT2020_NCL:
		case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
		default: return SWS_CS_DEFAULT; // BT.601, also for unspecified, BT.470BG, SMPTE 170M, YCgCo and RGB
	}
}

bool VideoEncoder::EncodeFrame(AVFrameWrapper* frame) {
	if(SendFrame(frame) < 0) {
		Logger::LogError("[VideoEncoder::EncodeFrame] " + tr("Error: Sending of video frame failed!"));
		throw LibavException();
	}
	int res = ReceivePackets();
	if(res < 0) {
		Logger::LogError("[VideoEncoder::EncodeFrame] " + tr("Error: Receiving of video packet failed!"));
		throw LibavException();
	}
	// A positive result from ReceivePackets gives true, zero gives false; negative results have
	// already thrown.
	return res > 0;
}
