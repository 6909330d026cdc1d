#include "output/Muxer.h"

#include "av/Exceptions.h"
#include "main/Logger.h"
#include "output/AudioEncoder.h"
#include "output/BaseEncoder.h"
#include "output/VideoEncoder.h"

#include <QFile>

#include <algorithm>
#include <cfloat>
#include <chrono>

namespace {

// Frees a libav dictionary when it goes out of scope, also when an exception passes.
class DictionaryGuard {
public:
	AVDictionary* m_dictionary = nullptr;
	DictionaryGuard() = default;
	DictionaryGuard(const DictionaryGuard&) = delete;
	DictionaryGuard& operator=(const DictionaryGuard&) = delete;
	~DictionaryGuard() { av_dict_free(&m_dictionary); }
};

// Frees a codec context that has not been handed to an encoder yet.
class CodecContextGuard {
public:
	AVCodecContext* m_codec_context = nullptr;
	CodecContextGuard() = default;
	CodecContextGuard(const CodecContextGuard&) = delete;
	CodecContextGuard& operator=(const CodecContextGuard&) = delete;
	~CodecContextGuard() { avcodec_free_context(&m_codec_context); }
	AVCodecContext* Release() {
		AVCodecContext* codec_context = m_codec_context;
		m_codec_context = nullptr;
		return codec_context;
	}
};

}

Muxer::Muxer(const QString& container_name, const QString& output_file) {
	m_container_name = container_name;
	m_output_file = output_file;

	m_format_context = nullptr;
	m_started = false;
	std::fill_n(m_encoders, MAX_STREAMS, nullptr);

	for(StreamSlot& slot : m_stream_slots) {
		slot.m_data.m_is_done = false;
	}
	m_shared_data.m_total_bytes = 0;
	m_shared_data.m_actual_bit_rate = 0.0;
	m_shared_data.m_previous_muxer_time = -DBL_MAX;
	m_shared_data.m_previous_bytes = 0;

	m_is_done = false;
	m_error_occurred = false;

	try {
		Init();
	} catch(...) {
		Free();
		throw;
	}
}

Muxer::~Muxer() {
	if(m_started) {
		Logger::LogInfo("[Muxer::~Muxer] " + Logger::tr("Stopping encoders ..."));
		for(BaseEncoder* encoder : m_encoders) {
			if(encoder != nullptr)
				encoder->Stop();
		}
	}

	// Ends once every encoder thread has ended its stream and the queues are written.
	if(m_muxer_thread.joinable()) {
		Logger::LogInfo("[Muxer::~Muxer] " + Logger::tr("Waiting for muxer thread to stop ..."));
		m_muxer_thread.join();
	}

	Free();

	for(StreamSlot& slot : m_stream_slots) {
		std::lock_guard<std::mutex> lock(slot.m_mutex);
		slot.m_data.m_packet_queue.clear();
	}
}

void Muxer::Init() {
	const AVOutputFormat* format = av_guess_format(m_container_name.toUtf8().constData(), nullptr, nullptr);
	if(format == nullptr) {
		Logger::LogError("[Muxer::Init] " + Logger::tr("Error: Can't find chosen output format!"));
		throw LibavException();
	}
	Logger::LogInfo("[Muxer::Init] " + Logger::tr("Using format %1 (%2).")
					.arg(QString::fromUtf8(format->name)).arg(QString::fromUtf8(format->long_name)));

	m_format_context = avformat_alloc_context();
	if(m_format_context == nullptr) {
		Logger::LogError("[Muxer::Init] " + Logger::tr("Error: Can't allocate format context!"));
		throw LibavException();
	}
	m_format_context->oformat = format;

	QByteArray file_name = QFile::encodeName(m_output_file);
	// Some muxers look at the name (segment lists, image sequences); the context frees it.
	m_format_context->url = av_strdup(file_name.constData());
	if(m_format_context->url == nullptr)
		throw std::bad_alloc();

	if(avio_open(&m_format_context->pb, file_name.constData(), AVIO_FLAG_WRITE) < 0) {
		Logger::LogError("[Muxer::Init] " + Logger::tr("Error: Can't open output file!"));
		throw LibavException();
	}
}

void Muxer::Free() {
	if(m_format_context == nullptr)
		return;

	if(m_started) {
		if(av_write_trailer(m_format_context) != 0) {
			Logger::LogError("[Muxer::Free] " + Logger::tr("Error: Can't write trailer, continuing anyway."));
		}
		m_started = false;
	}

	for(BaseEncoder*& encoder : m_encoders) {
		delete encoder;
		encoder = nullptr;
	}

	if(m_format_context->pb != nullptr)
		avio_closep(&m_format_context->pb);
	avformat_free_context(m_format_context);
	m_format_context = nullptr;
}

const AVCodec* Muxer::FindCodec(const QString& codec_name) {
	const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.toUtf8().constData());
	if(codec == nullptr) {
		Logger::LogError("[Muxer::FindCodec] " + Logger::tr("Error: Can't find codec!"));
		throw LibavException();
	}
	return codec;
}

AVStream* Muxer::AddStream(const AVCodec* codec, AVCodecContext** codec_context) {
	Logger::LogInfo("[Muxer::AddStream] " + Logger::tr("Using codec %1 (%2).")
					.arg(QString::fromUtf8(codec->name)).arg(QString::fromUtf8(codec->long_name)));

	// Each stream needs an encoder slot and a queue.
	if(m_format_context->nb_streams >= MAX_STREAMS) {
		Logger::LogError("[Muxer::AddStream] " + Logger::tr("Error: Can't create new stream!"));
		throw LibavException();
	}
	AVStream* stream = avformat_new_stream(m_format_context, nullptr);
	if(stream == nullptr) {
		Logger::LogError("[Muxer::AddStream] " + Logger::tr("Error: Can't create new stream!"));
		throw LibavException();
	}

	*codec_context = avcodec_alloc_context3(codec);
	if(*codec_context == nullptr) {
		Logger::LogError("[Muxer::AddStream] " + Logger::tr("Error: Can't create new codec context!"));
		throw LibavException();
	}

	if(m_format_context->oformat->flags & AVFMT_GLOBALHEADER)
		(*codec_context)->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

	if(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) {
		Logger::LogWarning("[Muxer::AddStream] " + Logger::tr("Warning: This codec is considered experimental by libav/ffmpeg."));
		(*codec_context)->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
	}

	return stream;
}

VideoEncoder* Muxer::AddVideoEncoder(const QString& codec_name, const CodecOptions& options, unsigned int bit_rate,
									 unsigned int width, unsigned int height, unsigned int frame_rate) {
	const AVCodec* codec = FindCodec(codec_name);
	CodecContextGuard codec_context;
	AVStream* stream = AddStream(codec, &codec_context.m_codec_context);
	DictionaryGuard dictionary;
	VideoEncoder::PrepareStream(stream, codec_context.m_codec_context, codec, &dictionary.m_dictionary, options,
								bit_rate, width, height, frame_rate);
	// The encoder owns the codec context from the moment its constructor runs (the argument is
	// evaluated after the allocation, so a failed allocation leaves it with the guard).
	VideoEncoder* encoder = new VideoEncoder(this, stream, codec_context.Release(), codec, &dictionary.m_dictionary);
	m_encoders[stream->index] = encoder;
	if(avcodec_parameters_from_context(stream->codecpar, encoder->GetCodecContext()) < 0) {
		Logger::LogError("[Muxer::AddVideoEncoder] " + Logger::tr("Error: Can't copy parameters to stream!"));
		throw LibavException();
	}
	return encoder;
}

AudioEncoder* Muxer::AddAudioEncoder(const QString& codec_name, const CodecOptions& options, unsigned int bit_rate,
									 unsigned int channels, unsigned int sample_rate) {
	const AVCodec* codec = FindCodec(codec_name);
	CodecContextGuard codec_context;
	AVStream* stream = AddStream(codec, &codec_context.m_codec_context);
	DictionaryGuard dictionary;
	AudioEncoder::PrepareStream(stream, codec_context.m_codec_context, codec, &dictionary.m_dictionary, options,
								bit_rate, channels, sample_rate);
	AudioEncoder* encoder = new AudioEncoder(this, stream, codec_context.Release(), codec, &dictionary.m_dictionary);
	m_encoders[stream->index] = encoder;
	if(avcodec_parameters_from_context(stream->codecpar, encoder->GetCodecContext()) < 0) {
		Logger::LogError("[Muxer::AddAudioEncoder] " + Logger::tr("Error: Can't copy parameters to stream!"));
		throw LibavException();
	}
	return encoder;
}

void Muxer::Start() {
	if(avformat_write_header(m_format_context, nullptr) != 0) {
		Logger::LogError("[Muxer::Start] " + Logger::tr("Error: Can't write header!"));
		throw LibavException();
	}
	m_started = true;
	m_muxer_thread = std::thread(&Muxer::MuxerThread, this);
}

void Muxer::Finish() {
	Logger::LogInfo("[Muxer::Finish] " + Logger::tr("Finishing encoders ..."));
	for(BaseEncoder* encoder : m_encoders) {
		if(encoder != nullptr)
			encoder->Finish();
	}
}

void Muxer::AddPacket(unsigned int stream_index, std::unique_ptr<AVPacketWrapper> packet) {
	StreamSlot& slot = m_stream_slots[stream_index];
	std::lock_guard<std::mutex> lock(slot.m_mutex);
	slot.m_data.m_packet_queue.push_back(std::move(packet));
}

void Muxer::EndStream(unsigned int stream_index) {
	StreamSlot& slot = m_stream_slots[stream_index];
	std::lock_guard<std::mutex> lock(slot.m_mutex);
	slot.m_data.m_is_done = true;
}

unsigned int Muxer::GetQueuedPacketCount(unsigned int stream_index) {
	StreamSlot& slot = m_stream_slots[stream_index];
	std::lock_guard<std::mutex> lock(slot.m_mutex);
	return (unsigned int) slot.m_data.m_packet_queue.size();
}

double Muxer::GetActualBitRate() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_actual_bit_rate;
}

uint64_t Muxer::GetTotalBytes() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_total_bytes;
}

uint64_t Muxer::CurrentFileBytes() {
	AVIOContext* pb = m_format_context->pb;
	if(pb == nullptr)
		return 0;
	return uint64_t(std::max<int64_t>(0, pb->pos + (pb->buf_ptr - pb->buffer)));
}

void Muxer::MuxerThread() {
	try {
		Logger::LogInfo("[Muxer::MuxerThread] " + Logger::tr("Muxer thread started."));

		double total_time = 0.0;
		// Muxers that collect data before writing it (Matroska clusters, Ogg pages) leave the file
		// position standing still for seconds; the bytes handed to the container keep the count
		// moving meanwhile.
		uint64_t handed_bytes = CurrentFileBytes();
		while(m_format_context->nb_streams > 0) {

			// Strict index order: a stream is emptied before the next one is served; libavformat's
			// interleaving puts the packets in time order in the file.
			std::unique_ptr<AVPacketWrapper> packet;
			unsigned int stream_index = 0;
			bool all_done = true;
			unsigned int stream_count = std::min(m_format_context->nb_streams, MAX_STREAMS);
			for(unsigned int i = 0; i < stream_count; ++i) {
				StreamSlot& slot = m_stream_slots[i];
				std::lock_guard<std::mutex> lock(slot.m_mutex);
				if(slot.m_data.m_packet_queue.empty()) {
					// A stream without an encoder never gets packets.
					if(!slot.m_data.m_is_done && m_encoders[i] != nullptr)
						all_done = false;
				} else {
					packet = std::move(slot.m_data.m_packet_queue.front());
					slot.m_data.m_packet_queue.pop_front();
					stream_index = i;
					break;
				}
			}

			if(packet == nullptr) {
				if(all_done)
					break;
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
				continue;
			}

			AVPacket* av_packet = packet->GetPacket();
			AVStream* stream = m_format_context->streams[stream_index];
			AVRational codec_time_base = m_encoders[stream_index]->GetCodecContext()->time_base;

			double packet_time = 0.0;
			if(av_packet->pts != AV_NOPTS_VALUE)
				packet_time = double(av_packet->pts) * av_q2d(codec_time_base);
			else if(av_packet->dts != AV_NOPTS_VALUE)
				packet_time = double(av_packet->dts) * av_q2d(codec_time_base);

			handed_bytes += uint64_t(std::max(0, av_packet->size));
			av_packet->stream_index = (int) stream_index;
			av_packet_rescale_ts(av_packet, codec_time_base, stream->time_base);
			if(av_interleaved_write_frame(m_format_context, av_packet) != 0) {
				Logger::LogError("[Muxer::MuxerThread] " + Logger::tr("Error: Can't write frame to muxer!"));
				throw LibavException();
			}

			total_time = std::max(total_time, packet_time);
			{
				std::lock_guard<std::mutex> lock(m_shared_mutex);
				SharedData& shared = m_shared_data;
				shared.m_total_bytes = std::max({shared.m_total_bytes, CurrentFileBytes(), handed_bytes});
				if(shared.m_previous_muxer_time == -DBL_MAX) {
					shared.m_previous_bytes = shared.m_total_bytes;
					shared.m_previous_muxer_time = total_time;
				}
				double timedelta = total_time - shared.m_previous_muxer_time;
				if(timedelta > 0.999999) {
					shared.m_actual_bit_rate = double(shared.m_total_bytes - shared.m_previous_bytes) * 8.0 / timedelta;
					shared.m_previous_bytes = shared.m_total_bytes;
					shared.m_previous_muxer_time = total_time;
				}
			}

			packet.reset();
		}

		m_is_done = true;
		Logger::LogInfo("[Muxer::MuxerThread] " + Logger::tr("Muxer thread stopped."));
	} catch(const std::exception& e) {
		m_error_occurred = true;
		Logger::LogError("[Muxer::MuxerThread] " + Logger::tr("Exception '%1' in muxer thread.")
						 .arg(QString::fromUtf8(e.what())));
	} catch(...) {
		m_error_occurred = true;
		Logger::LogError("[Muxer::MuxerThread] " + Logger::tr("Unknown exception in muxer thread."));
	}
}
