/*
 * Decodes a media file with FFmpeg's libraries into what tests check: stream properties, per-frame
 * video timestamps with small RGB thumbnails, and audio samples as floats. DecodeMediaFile takes
 * the first video and the first audio stream. It reads every packet, feeds it to that stream's
 * decoder, drains the decoded frames through one shared lambda, and flushes both decoders at end
 * of file. ToneAmplitude and Rms then measure a span of the samples.
 */
#include "support/MediaReader.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace testsupport {

double DecodedVideo::Duration() const {
	if(frame_times.empty())
		return 0.0;
	// The last frame's display time is counted: 120 frames at 30 fps from 0.0 to 3.9667 s give 4.0
	// s. With no known frame rate, only the span between the first and last timestamps remains.
	return frame_times.back() - frame_times.front() + (frame_rate > 0.0? 1.0 / frame_rate : 0.0);
}

void DecodedVideo::Pixel(size_t index, double rx, double ry, int* r, int* g, int* b) const {
	const std::vector<uint8_t>& t = thumbnails.at(index);
	// rx and ry are fractions of the width and height, and 1.0 is clamped to the last column or
	// row. Rows are packed RGB24 with no padding.
	int x = std::min(THUMB_W - 1, int(rx * THUMB_W)), y = std::min(THUMB_H - 1, int(ry * THUMB_H));
	const uint8_t* p = t.data() + (y * THUMB_W + x) * 3;
	*r = p[0];
	*g = p[1];
	*b = p[2];
}

namespace {

struct CodecDeleter {
	void operator()(AVCodecContext* c) { avcodec_free_context(&c); }
};
struct FrameDeleter {
	void operator()(AVFrame* f) { av_frame_free(&f); }
};
struct PacketDeleter {
	void operator()(AVPacket* p) { av_packet_free(&p); }
};

std::unique_ptr<AVCodecContext, CodecDeleter> OpenDecoder(AVStream* stream) {
	const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
	if(codec == nullptr)
		return nullptr;
	std::unique_ptr<AVCodecContext, CodecDeleter> context(avcodec_alloc_context3(codec));
	if(context == nullptr || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
		return nullptr;
	context->pkt_timebase = stream->time_base;
	if(avcodec_open2(context.get(), codec, nullptr) < 0)
		return nullptr;
	return context;
}

// Planar formats keep each channel in its own plane at index i. Packed formats interleave the
// channels, so sample 3 of channel 1 in stereo is at 7. Unhandled formats give 0.
float SampleAsFloat(const AVFrame* frame, int channel, int i) {
	AVSampleFormat format = AVSampleFormat(frame->format);
	bool planar = av_sample_fmt_is_planar(format);
	int channels = frame->ch_layout.nb_channels;
	const uint8_t* plane = planar? frame->extended_data[channel] : frame->extended_data[0];
	int k = planar? i : i * channels + channel;
	// Mapping planar formats to their packed counterparts lets one switch cover both layouts.
	switch(av_get_packed_sample_fmt(format)) {
		case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(plane)[k] / 32768.0f;
		case AV_SAMPLE_FMT_S32: return float(reinterpret_cast<const int32_t*>(plane)[k] / 2147483648.0);
		case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[k];
		case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double*>(plane)[k]);
		// Unsigned 8-bit is centred at 128: 0 gives -1.0 and 255 about 0.992.
		case AV_SAMPLE_FMT_U8: return (plane[k] - 128) / 128.0f;
		default: return 0.0f;
	}
}

}

DecodedFile DecodeMediaFile(const QString& file) {
	DecodedFile result;
	AVFormatContext* format_context = nullptr;
	// On failure opened stays false and every field keeps its default.
	if(avformat_open_input(&format_context, file.toUtf8().constData(), nullptr, nullptr) < 0)
		return result;
	std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format_guard(format_context, [](AVFormatContext* c) { avformat_close_input(&c); });
	if(avformat_find_stream_info(format_context, nullptr) < 0)
		return result;
	result.opened = true;
	result.format = format_context->iformat->name;
	result.stream_count = int(format_context->nb_streams);

	std::unique_ptr<AVCodecContext, CodecDeleter> video_decoder, audio_decoder;
	for(unsigned int i = 0; i < format_context->nb_streams; ++i) {
		AVStream* stream = format_context->streams[i];
		// Later streams of the same kind are ignored, and their packets are dropped below. If
		// OpenDecoder fails, present is still set, but the stream gets no frames or samples.
		if(stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !result.video.present) {
			video_decoder = OpenDecoder(stream);
			result.video.present = true;
			result.video.stream_index = int(i);
			result.video.codec = avcodec_get_name(stream->codecpar->codec_id);
			result.video.width = unsigned(stream->codecpar->width);
			result.video.height = unsigned(stream->codecpar->height);
			// A zero avg_frame_rate numerator means unknown, so r_frame_rate is used. A zero
			// denominator leaves frame_rate at 0.
			AVRational r = stream->avg_frame_rate.num != 0? stream->avg_frame_rate : stream->r_frame_rate;
			result.video.frame_rate = (r.den != 0)? av_q2d(r) : 0.0;
		} else if(stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !result.audio.present) {
			audio_decoder = OpenDecoder(stream);
			result.audio.present = true;
			result.audio.stream_index = int(i);
			result.audio.codec = avcodec_get_name(stream->codecpar->codec_id);
			result.audio.sample_rate = unsigned(stream->codecpar->sample_rate);
			result.audio.channels = unsigned(stream->codecpar->ch_layout.nb_channels);
		}
	}

	std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
	std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
	SwsContext* sws = nullptr;
	bool first_audio = true;

	auto drain = [&](AVCodecContext* decoder, int stream_index) {
		AVStream* stream = format_context->streams[stream_index];
		while(avcodec_receive_frame(decoder, frame.get()) == 0) {
			// best_effort_timestamp is preferred, then pts; a frame with neither is placed at 0.0
			// s.
			int64_t pts = (frame->best_effort_timestamp != AV_NOPTS_VALUE)? frame->best_effort_timestamp : frame->pts;
			double t = (pts == AV_NOPTS_VALUE)? 0.0 : pts * av_q2d(stream->time_base);
			if(stream_index == result.video.stream_index) {
				if(result.video.frame_times.empty())
					result.video.start_time = t;
				result.video.frame_times.push_back(t);
				// One cached context serves all frames and is rebuilt only when the size or format
				// changes; it is freed at the end.
				sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
										   DecodedVideo::THUMB_W, DecodedVideo::THUMB_H, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
				std::vector<uint8_t> thumb(DecodedVideo::THUMB_W * DecodedVideo::THUMB_H * 3);
				uint8_t* out_data[1] = {thumb.data()};
				int out_stride[1] = {DecodedVideo::THUMB_W * 3};
				if(sws != nullptr) {
					// Decode with the matrix and range the stream says it was encoded with.
					int matrix = (frame->colorspace == AVCOL_SPC_BT709)? SWS_CS_ITU709 : SWS_CS_DEFAULT;
					int full_range = (frame->color_range == AVCOL_RANGE_JPEG)? 1 : 0;
					sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), full_range, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
				}
				if(sws != nullptr)
					sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out_data, out_stride);
				// If scaling was impossible the thumbnail stays black, but it is still stored, so
				// thumbnails and frame_times keep matching indices.
				result.video.thumbnails.push_back(std::move(thumb));
			} else {
				if(first_audio) {
					first_audio = false;
					result.audio.start_time = t;
					// first_pts is counted in samples: with an FLV time base of 1/1000, pts 23 at
					// 44100 Hz gives 1014.
					result.audio.first_pts = (pts == AV_NOPTS_VALUE)? 0 : av_rescale_q(pts, stream->time_base, AVRational{1, int(result.audio.sample_rate)});
				}
				for(int i = 0; i < frame->nb_samples; ++i) {
					result.audio.samples.push_back(SampleAsFloat(frame.get(), 0, i));
					// Only the first two channels are kept.
					if(frame->ch_layout.nb_channels > 1)
						result.audio.samples_right.push_back(SampleAsFloat(frame.get(), 1, i));
				}
			}
			av_frame_unref(frame.get());
		}
	};

	while(av_read_frame(format_context, packet.get()) >= 0) {
		int index = packet->stream_index;
		AVCodecContext* decoder = (index == result.video.stream_index)? video_decoder.get()
			: (index == result.audio.stream_index)? audio_decoder.get() : nullptr;
		if(decoder != nullptr && avcodec_send_packet(decoder, packet.get()) >= 0)
			drain(decoder, index);
		av_packet_unref(packet.get());
	}
	// A null packet puts the decoder into draining mode, so it returns the frames it still holds.
	if(video_decoder != nullptr) {
		avcodec_send_packet(video_decoder.get(), nullptr);
		drain(video_decoder.get(), result.video.stream_index);
	}
	if(audio_decoder != nullptr) {
		avcodec_send_packet(audio_decoder.get(), nullptr);
		drain(audio_decoder.get(), result.audio.stream_index);
	}
	sws_freeContext(sws);
	return result;
}

// Goertzel filter over a Hann-windowed span. Dividing by the window sum and doubling makes a sine
// of amplitude A at exactly hz return about A. A span out of range or empty gives 0.
double ToneAmplitude(const std::vector<float>& samples, size_t begin, size_t count, double sample_rate, double hz) {
	if(begin + count > samples.size() || count == 0)
		return 0.0;
	double w = 2.0 * M_PI * hz / sample_rate;
	double coeff = 2.0 * std::cos(w);
	double s1 = 0.0, s2 = 0.0, window_sum = 0.0;
	for(size_t i = 0; i < count; ++i) {
		double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(count - 1));
		window_sum += window;
		double s0 = samples[begin + i] * window + coeff * s1 - s2;
		s2 = s1;
		s1 = s0;
	}
	double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
	return 2.0 * std::sqrt(std::max(power, 0.0)) / window_sum;
}

// For example, a sine of amplitude 0.5 over whole periods gives about 0.354.
double Rms(const std::vector<float>& samples, size_t begin, size_t count) {
	if(begin + count > samples.size() || count == 0)
		return 0.0;
	double sum = 0.0;
	for(size_t i = begin; i < begin + count; ++i)
		sum += double(samples[i]) * samples[i];
	return std::sqrt(sum / double(count));
}

}
