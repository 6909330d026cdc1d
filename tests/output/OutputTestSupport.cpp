/*
 * Generates test frames for the encoders and reads written files back into a summary.
 * MakeVideoFrame and MakeAudioFrame build frames in whatever pixel or sample format the encoder
 * reports, so tests can pass them straight to AddFrame. ReadFile opens a file with libavformat,
 * records each packet's stream and time in file order, and decodes every stream whose decoder
 * opens; Receive drains the decoded frames into that stream's StreamReport. MaxInterleaveLag then
 * works on the recorded packet times alone.
 */
#include "OutputTestSupport.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace outputtest {

int FrameLevel(unsigned int index) {
	// Levels repeat every 60 frames: index 0 gives 30, index 59 gives 207, index 60 gives 30
	// again. All stay below the 235 used for the square.
	return 30 + int(index % 60) * 3;
}

std::unique_ptr<AVFrameWrapper> MakeVideoFrame(VideoEncoder* encoder, unsigned int index) {
	unsigned int width = encoder->GetWidth(), height = encoder->GetHeight();
	AVPixelFormat format = encoder->GetPixelFormat();
	std::unique_ptr<AVFrameWrapper> wrapper = CreateVideoFrame(width, height, format, nullptr);
	AVFrame* frame = wrapper->GetFrame();
	const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
	int level = FrameLevel(index);

	// For RGB formats, every byte of each row gets the level, and no square is drawn.
	if(desc->flags & AV_PIX_FMT_FLAG_RGB) {
		for(unsigned int y = 0; y < height; ++y)
			std::memset(frame->data[0] + frame->linesize[0] * y, level, size_t(frame->linesize[0]));
	} else {
		for(unsigned int y = 0; y < height; ++y) {
			uint8_t* row = frame->data[0] + frame->linesize[0] * y;
			// The top half carries the level that TopLevel later measures. The bottom half is 16
			// so the square stands out against it.
			std::memset(row, (y < height / 2)? level : 16, size_t(frame->linesize[0]));
		}
		// The square moves 4 pixels per frame and wraps around. With width 320, x = (index*4) %
		// 288, so index 75 gives 12. Its 32 rows start 16 above three quarters of the height, so a
		// height of 240 gives rows 164 to 195.
		unsigned int square_x = (index * 4) % (width - 32), square_y = height * 3 / 4 - 16;
		for(unsigned int y = square_y; y < square_y + 32; ++y)
			std::memset(frame->data[0] + frame->linesize[0] * y + square_x, 235, 32);
		int planes = av_pix_fmt_count_planes(format);
		for(int p = 1; p < planes; ++p) {
			// Chroma rows are the luma height shifted right by log2_chroma_h, rounded up: 240 rows
			// with 4:2:0 gives 120. The value 128 is neutral chroma.
			int rows = AV_CEIL_RSHIFT(int(height), int(desc->log2_chroma_h));
			std::memset(frame->data[p], 128, size_t(frame->linesize[p]) * size_t(rows));
		}
	}
	frame->pts = index;
	return wrapper;
}

std::unique_ptr<AVFrameWrapper> MakeAudioFrame(AudioEncoder* encoder, int64_t first_sample, unsigned int samples) {
	unsigned int channels = encoder->GetChannels(), sample_rate = encoder->GetSampleRate();
	AVSampleFormat format = encoder->GetSampleFormat();
	size_t sample_size = size_t(av_get_bytes_per_sample(format));
	bool planar = av_sample_fmt_is_planar(format);
	// One buffer holds all channels. Planar layouts split it into per-channel blocks of
	// sample_size*samples bytes.
	std::shared_ptr<AVFrameData> data = std::make_shared<AVFrameData>(sample_size * channels * samples);
	std::unique_ptr<AVFrameWrapper> wrapper(new AVFrameWrapper(data));
	AVFrame* frame = wrapper->GetFrame();
	frame->format = format;
	frame->nb_samples = int(samples);
	frame->sample_rate = int(sample_rate);
	av_channel_layout_default(&frame->ch_layout, int(channels));
	frame->pts = first_sample;
	if(planar) {
		for(unsigned int c = 0; c < channels; ++c)
			frame->data[c] = data->GetData() + sample_size * samples * c;
		frame->linesize[0] = int(sample_size * samples);
	} else {
		frame->data[0] = data->GetData();
		frame->linesize[0] = int(sample_size * samples * channels);
	}
	for(unsigned int i = 0; i < samples; ++i) {
		// The phase uses the absolute sample number, so consecutive frames continue the sine
		// without a jump. An amplitude of 0.5 keeps s16 values near ±16384.
		double v = 0.5 * std::sin(2.0 * M_PI * 440.0 * double(first_sample + i) / double(sample_rate));
		for(unsigned int c = 0; c < channels; ++c) {
			size_t index = planar? i : i * channels + c;
			uint8_t* base = planar? frame->data[c] : frame->data[0];
			// Float formats store the value directly. Every other format is written as 16-bit
			// integers scaled by 32767.
			if(format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP) {
				reinterpret_cast<float*>(base)[index] = float(v);
			} else {
				reinterpret_cast<int16_t*>(base)[index] = int16_t(lrint(v * 32767.0));
			}
		}
	}
	return wrapper;
}

double FileReport::MaxInterleaveLag() const {
	double lag = 0.0;
	std::vector<double> latest; // per stream: the largest time stored so far
	for(const auto& packet : m_packet_times) {
		// A newly seen stream starts at -1e9, so a stream with nothing stored yet never adds lag.
		if(size_t(packet.first) >= latest.size())
			latest.resize(size_t(packet.first) + 1, -1e9);
		for(size_t s = 0; s < latest.size(); ++s) {
			if(int(s) != packet.first)
				lag = std::max(lag, latest[s] - packet.second);
		}
		// Keeping the maximum holds the stream's largest time even when later packets go back, as
		// pts do with reordered frames.
		latest[size_t(packet.first)] = std::max(latest[size_t(packet.first)], packet.second);
	}
	return lag;
}

namespace {

int TopLevel(const AVFrame* frame) {
	// Mean of the top quarter of the luma plane, away from the edges.
	int64_t sum = 0, count = 0;
	// For a 320×240 frame this covers rows 4 to 59 and columns 4 to 315, all inside the flat top
	// half. Frames too small for any pixel return -1.
	for(int y = 4; y < frame->height / 4; ++y) {
		for(int x = 4; x < frame->width - 4; ++x) {
			sum += frame->data[0][frame->linesize[0] * y + x];
			++count;
		}
	}
	return (count == 0)? -1 : int(sum / count);
}

void Receive(AVCodecContext* decoder, AVFrame* frame, StreamReport& report) {
	// Takes every frame the decoder has ready and stops at the first nonzero return. Unreffing
	// lets the single AVFrame be reused.
	while(avcodec_receive_frame(decoder, frame) == 0) {
		++report.m_decoded_frames;
		if(report.m_type == AVMEDIA_TYPE_VIDEO) {
			int level = TopLevel(frame);
			if(report.m_first_level < 0)
				report.m_first_level = level;
			report.m_last_level = level;
		} else {
			report.m_decoded_samples += uint64_t(frame->nb_samples);
		}
		av_frame_unref(frame);
	}
}

}

FileReport ReadFile(const QString& file) {
	FileReport result;
	AVFormatContext* format_context = nullptr;
	// If opening or probing fails, the report comes back with m_opened false and no streams.
	if(avformat_open_input(&format_context, QFile::encodeName(file).constData(), nullptr, nullptr) < 0)
		return result;
	if(avformat_find_stream_info(format_context, nullptr) < 0) {
		avformat_close_input(&format_context);
		return result;
	}
	result.m_opened = true;

	std::vector<AVCodecContext*> decoders;
	std::vector<int64_t> last_dts;
	for(unsigned int i = 0; i < format_context->nb_streams; ++i) {
		AVStream* stream = format_context->streams[i];
		StreamReport report;
		report.m_type = stream->codecpar->codec_type;
		report.m_codec_id = stream->codecpar->codec_id;
		result.m_streams.push_back(report);
		const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
		// A stream with no usable decoder keeps a nullptr entry, so indices stay aligned with the
		// streams. It still counts packets and times but decodes nothing.
		AVCodecContext* decoder = (codec == nullptr)? nullptr : avcodec_alloc_context3(codec);
		if(decoder != nullptr) {
			avcodec_parameters_to_context(decoder, stream->codecpar);
			decoder->pkt_timebase = stream->time_base;
			if(avcodec_open2(decoder, codec, nullptr) < 0)
				avcodec_free_context(&decoder);
		}
		decoders.push_back(decoder);
		last_dts.push_back(AV_NOPTS_VALUE);
	}

	AVPacket* packet = av_packet_alloc();
	AVFrame* frame = av_frame_alloc();
	while(av_read_frame(format_context, packet) >= 0) {
		size_t index = size_t(packet->stream_index);
		StreamReport& report = result.m_streams[index];
		AVRational time_base = format_context->streams[index]->time_base;
		++report.m_packets;
		if(packet->dts != AV_NOPTS_VALUE) {
			// An equal dts also clears m_monotonic.
			if(last_dts[index] != AV_NOPTS_VALUE && packet->dts <= last_dts[index])
				report.m_monotonic = false;
			last_dts[index] = packet->dts;
		}
		// Packets without pts or dts add neither a packet time nor an end time.
		int64_t ts = (packet->pts != AV_NOPTS_VALUE)? packet->pts : packet->dts;
		if(ts != AV_NOPTS_VALUE) {
			// Example: pts 1967 and duration 33 in time base 1/1000 gives an end time of 2.0 s.
			result.m_packet_times.emplace_back(packet->stream_index, double(ts) * av_q2d(time_base));
			report.m_end_time = std::max(report.m_end_time, double(ts + packet->duration) * av_q2d(time_base));
		}
		if(decoders[index] != nullptr && avcodec_send_packet(decoders[index], packet) >= 0)
			Receive(decoders[index], frame, report);
		av_packet_unref(packet);
	}
	for(size_t i = 0; i < decoders.size(); ++i) {
		// Sending nullptr flushes the decoder, so frames it still holds for delay or reordering
		// are counted too.
		if(decoders[i] != nullptr && avcodec_send_packet(decoders[i], nullptr) >= 0)
			Receive(decoders[i], frame, result.m_streams[i]);
		avcodec_free_context(&decoders[i]);
	}
	av_frame_free(&frame);
	av_packet_free(&packet);
	avformat_close_input(&format_context);
	return result;
}

}
