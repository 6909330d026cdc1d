#include "output/Muxer.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "main/Logger.h"
#include "output/AudioEncoder.h"
#include "output/BaseEncoder.h"
#include "output/FragmentedMp4.h"
#include "output/VideoEncoder.h"
#include "platform/OutputFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <chrono>

namespace {

bool IsNoSpaceError(int error) {
#ifdef EDQUOT
	if(error == AVERROR(EDQUOT))
		return true; // the user's disk quota (Windows has no such error number)
#endif
	return error == AVERROR(ENOSPC);
}

// What follows the error text of a failed write: the cause in words the user can act on, or the
// system's description of the error.
QString WriteErrorReason(int error) {
	if(IsNoSpaceError(error))
		return " " + Muxer::tr("The disk is full.");
	if(error == AVERROR(EFBIG))
		return " " + Muxer::tr("The file has reached the largest size that the file system allows.");
	if(error >= 0)
		return QString();
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(error, text, sizeof(text));
	return " (" + QString::fromLocal8Bit(text) + ")";
}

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

Muxer::Muxer(const QString& container_name, const QString& output_file, int file_descriptor) {
	m_container_name = container_name;
	m_output_file = output_file;

	m_format_context = nullptr;
	m_file_descriptor = file_descriptor;
	m_watch_descriptor = (file_descriptor != -1)? Platform::DuplicateFile(file_descriptor) : -1;
	m_started = false;
	std::fill_n(m_encoders, MAX_STREAMS, nullptr);
	m_file_closed = false;
	m_rewrite_fragmented = false;

	for(StreamSlot& slot : m_stream_slots) {
		slot.m_data.m_is_done = false;
		slot.m_data.m_dropped_packets = 0;
	}
	m_shared_data.m_total_bytes = 0;
	m_shared_data.m_actual_bit_rate = 0.0;
	m_shared_data.m_previous_muxer_time = -DBL_MAX;
	m_shared_data.m_previous_bytes = 0;
	m_shared_data.m_disk_full = false;
	m_shared_data.m_packets_written = 0;

	m_is_done = false;
	m_error_occurred = false;
	m_io_started = INT64_MIN;
	m_io_timeout = WRITE_TIMEOUT;
	m_io_timed_out = false;

	try {
		Init();
	} catch(...) {
		Free();
		throw;
	}
}

Muxer::~Muxer() {
	// A network peer that stopped reading must not hold this up: what is left gets a short time.
	m_io_timeout = SHORT_WRITE_TIMEOUT;
	if(m_started) {
		Logger::LogInfo("[Muxer::~Muxer] " + tr("Stopping encoders ..."));
		for(BaseEncoder* encoder : m_encoders) {
			if(encoder != nullptr)
				encoder->Stop();
		}
	}

	// Ends once every encoder thread has ended its stream and the queues are written.
	if(m_muxer_thread.joinable()) {
		Logger::LogInfo("[Muxer::~Muxer] " + tr("Waiting for muxer thread to stop ..."));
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
		Logger::LogError("[Muxer::Init] " + tr("Error: Can't find chosen output format!"));
		throw LibavException();
	}
	Logger::LogInfo("[Muxer::Init] " + tr("Using format %1 (%2).")
					.arg(QString::fromUtf8(format->name)).arg(QString::fromUtf8(format->long_name)));

	m_format_context = avformat_alloc_context();
	if(m_format_context == nullptr) {
		Logger::LogError("[Muxer::Init] " + tr("Error: Can't allocate format context!"));
		throw LibavException();
	}
	m_format_context->oformat = format;

	QByteArray file_name = QFile::encodeName(m_output_file);
	// Some muxers look at the name (segment lists, image sequences); the context frees it.
	m_format_context->url = av_strdup(file_name.constData());
	if(m_format_context->url == nullptr)
		throw std::bad_alloc();

	m_format_context->interrupt_callback.callback = &Muxer::InterruptIO;
	m_format_context->interrupt_callback.opaque = this;
	if(m_file_descriptor != -1) {
		OpenDescriptorOutput();
	} else {
		IOCall call(this);
		if(avio_open2(&m_format_context->pb, file_name.constData(), AVIO_FLAG_WRITE, &m_format_context->interrupt_callback, nullptr) < 0) {
			Logger::LogError("[Muxer::Init] " + tr("Error: Can't open output file!"));
			throw LibavException();
		}
	}
}

int Muxer::InterruptIO(void* opaque) {
	Muxer* muxer = static_cast<Muxer*>(opaque);
	int64_t started = muxer->m_io_started;
	if(started == INT64_MIN || hrt_time_micro() - started <= muxer->m_io_timeout)
		return 0;
	muxer->m_io_timed_out = true;
	return 1;
}

Muxer::IOCall::IOCall(Muxer* muxer) : m_muxer(muxer) {
	m_muxer->m_io_started = hrt_time_micro();
}

Muxer::IOCall::~IOCall() {
	m_muxer->m_io_started = INT64_MIN;
}

namespace {

// libavformat 61 made the written bytes const.
#if LIBAVFORMAT_VERSION_MAJOR < 61
int WriteToDescriptor(void* opaque, uint8_t* data, int size) {
#else
int WriteToDescriptor(void* opaque, const uint8_t* data, int size) {
#endif
	int res = Platform::WriteFileBytes(*static_cast<int*>(opaque), data, size_t(size));
	return (res < 0)? AVERROR(-res) : size;
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence) {
	int fd = *static_cast<int*>(opaque);
	int64_t res = (whence & AVSEEK_SIZE)? Platform::FileSize(fd) : Platform::SeekFile(fd, offset, whence & ~AVSEEK_FORCE);
	return (res < 0)? AVERROR(int(-res)) : res;
}

}

void Muxer::OpenDescriptorOutput() {
	constexpr int BUFFER_SIZE = 1 << 16;
	uint8_t* buffer = static_cast<uint8_t*>(av_malloc(BUFFER_SIZE));
	if(buffer != nullptr)
		m_format_context->pb = avio_alloc_context(buffer, BUFFER_SIZE, 1, &m_file_descriptor, nullptr, WriteToDescriptor, SeekDescriptor);
	if(m_format_context->pb == nullptr) {
		av_free(buffer);
		Logger::LogError("[Muxer::Init] " + tr("Error: Can't open output file!"));
		throw LibavException();
	}
	m_format_context->pb->seekable = AVIO_SEEKABLE_NORMAL;
}

int Muxer::CloseOutput() {
	AVIOContext*& pb = m_format_context->pb;
	int res = 0;
	if(pb != nullptr) {
		if(m_file_descriptor == -1)
			return avio_closep(&pb);
		// Our own context: libavformat's closing would take the descriptor for its own kind of handle.
		avio_flush(pb);
		res = pb->error;
		av_freep(&pb->buffer);
		avio_context_free(&pb);
	}
	if(m_file_descriptor != -1) {
		int close_res = Platform::CloseFile(m_file_descriptor);
		m_file_descriptor = -1;
		if(res == 0 && close_res < 0)
			res = AVERROR(-close_res);
	}
	return res;
}

void Muxer::Free() {
	if(m_watch_descriptor != -1) {
		Platform::CloseFile(m_watch_descriptor);
		m_watch_descriptor = -1;
	}
	if(m_format_context == nullptr) {
		if(m_file_descriptor != -1)
			Platform::CloseFile(m_file_descriptor);
		m_file_descriptor = -1;
		return;
	}

	// Normally the muxer thread has ended the file already. If that thread failed first, the trailer
	// may still make what was written readable (an MP4 index, Matroska cues); after a write error
	// nothing reaches the file any more, and that error has been reported.
	if(m_started && !m_file_closed) {
		bool write_failed = (m_format_context->pb != nullptr && m_format_context->pb->error < 0);
		QString error_text;
		int res = CloseFile(&error_text);
		if(res != 0 && !write_failed)
			Logger::LogError("[Muxer::Free] " + error_text + WriteErrorReason(res));
	}
	m_started = false;

	for(BaseEncoder*& encoder : m_encoders) {
		delete encoder;
		encoder = nullptr;
	}

	CloseOutput();
	avformat_free_context(m_format_context);
	m_format_context = nullptr;
}

const AVCodec* Muxer::FindCodec(const QString& codec_name) {
	const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.toUtf8().constData());
	if(codec == nullptr) {
		Logger::LogError("[Muxer::FindCodec] " + tr("Error: Can't find codec!"));
		throw LibavException();
	}
	return codec;
}

AVStream* Muxer::AddStream(const AVCodec* codec, AVCodecContext** codec_context) {
	Logger::LogInfo("[Muxer::AddStream] " + tr("Using codec %1 (%2).")
					.arg(QString::fromUtf8(codec->name)).arg(QString::fromUtf8(codec->long_name)));

	// Each stream needs an encoder slot and a queue.
	if(m_format_context->nb_streams >= MAX_STREAMS) {
		Logger::LogError("[Muxer::AddStream] " + tr("Error: Can't create new stream!"));
		throw LibavException();
	}
	AVStream* stream = avformat_new_stream(m_format_context, nullptr);
	if(stream == nullptr) {
		Logger::LogError("[Muxer::AddStream] " + tr("Error: Can't create new stream!"));
		throw LibavException();
	}

	*codec_context = avcodec_alloc_context3(codec);
	if(*codec_context == nullptr) {
		Logger::LogError("[Muxer::AddStream] " + tr("Error: Can't create new codec context!"));
		throw LibavException();
	}

	if(m_format_context->oformat->flags & AVFMT_GLOBALHEADER)
		(*codec_context)->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

	if(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) {
		Logger::LogWarning("[Muxer::AddStream] " + tr("Warning: This codec is considered experimental by libav/ffmpeg."));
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
		Logger::LogError("[Muxer::AddVideoEncoder] " + tr("Error: Can't copy parameters to stream!"));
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
		Logger::LogError("[Muxer::AddAudioEncoder] " + tr("Error: Can't copy parameters to stream!"));
		throw LibavException();
	}
	return encoder;
}

void Muxer::Start() {
	// A recording cut off at any moment must still play: Matroska writes out a cluster at least every
	// second, MP4/MOV write fragments, and what is written goes to the file at once.
	DictionaryGuard dictionary;
	QString format_name = QString::fromUtf8(m_format_context->oformat->name);
	bool matroska = (format_name == "matroska" || format_name == "webm");
	if(matroska)
		av_dict_set(&dictionary.m_dictionary, "cluster_time_limit", "1000", 0);
	QString movflags = GetFragmentedMovFlags(format_name);
	if(!movflags.isEmpty())
		av_dict_set(&dictionary.m_dictionary, "movflags", movflags.toUtf8().constData(), 0);
	if(matroska || !movflags.isEmpty())
		m_format_context->flush_packets = 1;
	// A fragmented file is made regular when it is complete; only a file can be rewritten.
	m_rewrite_fragmented = !movflags.isEmpty() && (m_format_context->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
	int header_res;
	{
		IOCall call(this);
		header_res = avformat_write_header(m_format_context, &dictionary.m_dictionary);
	}
	if(header_res != 0) {
		Logger::LogError("[Muxer::Start] " + tr("Error: Can't write header!"));
		throw LibavException();
	}
	// A disk that is full already fails the start here, instead of a recording that seems to run.
	if(m_format_context->pb != nullptr) {
		{
			IOCall call(this);
			avio_flush(m_format_context->pb);
		}
		if(m_format_context->pb->error < 0)
			WriteError("[Muxer::Start] ", tr("Error: Can't write header!"), m_format_context->pb->error);
	}
	m_started = true;
	m_muxer_thread = std::thread(&Muxer::MuxerThread, this);
}

void Muxer::Finish() {
	Logger::LogInfo("[Muxer::Finish] " + tr("Finishing encoders ..."));
	for(BaseEncoder* encoder : m_encoders) {
		if(encoder != nullptr)
			encoder->Finish();
	}
}

void Muxer::AddPacket(unsigned int stream_index, std::unique_ptr<AVPacketWrapper> packet) {
	StreamSlot& slot = m_stream_slots[stream_index];
	std::lock_guard<std::mutex> lock(slot.m_mutex);
	// The flag is set before the failed muxer thread empties the queues under these locks, so a
	// packet is either dropped there or here.
	if(m_error_occurred) {
		++slot.m_data.m_dropped_packets;
		return;
	}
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

uint64_t Muxer::GetDroppedPacketCount(unsigned int stream_index) {
	StreamSlot& slot = m_stream_slots[stream_index];
	std::lock_guard<std::mutex> lock(slot.m_mutex);
	return slot.m_data.m_dropped_packets;
}

QString Muxer::GetErrorText() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_error_text;
}

bool Muxer::IsDiskFull() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_disk_full;
}

double Muxer::GetActualBitRate() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_actual_bit_rate;
}

uint64_t Muxer::GetTotalBytes() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_total_bytes;
}

bool Muxer::IsFileRemoved() {
	return m_watch_descriptor != -1 && Platform::FileWasRemoved(m_watch_descriptor);
}

uint64_t Muxer::GetWrittenPacketCount() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_packets_written;
}

uint64_t Muxer::CurrentFileBytes() {
	AVIOContext* pb = m_format_context->pb;
	if(pb == nullptr)
		return 0;
	return uint64_t(std::max<int64_t>(0, pb->pos + (pb->buf_ptr - pb->buffer)));
}

int Muxer::CloseFile(QString* error_text) {
	IOCall call(this);
	// av_write_trailer frees the container's state whatever it returns: never twice.
	m_file_closed = true;
	// Only negative values are errors: a fragmented MP4's trailer returns a positive one.
	int res = std::min(0, av_write_trailer(m_format_context));
	if(res != 0)
		*error_text = tr("Error: Can't write the end of the output file!");
	AVIOContext* pb = m_format_context->pb;
	if(pb != nullptr) {
		// The trailer may have gone back to fill in sizes; the file's size is what was written.
		int64_t size = avio_size(pb);
		if(size > 0) {
			std::lock_guard<std::mutex> lock(m_shared_mutex);
			m_shared_data.m_total_bytes = std::max(m_shared_data.m_total_bytes, uint64_t(size));
		}
		// Closing writes what is left in the buffer, so it can be the write that fails.
		int close_res = CloseOutput();
		if(res == 0 && close_res < 0) {
			res = close_res;
			*error_text = tr("Error: Can't close the output file!");
		}
	}
	return res;
}

void Muxer::WriteError(const char* prefix, const QString& text, int error) {
	QString message = text + (m_io_timed_out? " " + tr("The stream's receiver stopped accepting data.") : WriteErrorReason(error));
	{
		std::lock_guard<std::mutex> lock(m_shared_mutex);
		m_shared_data.m_error_text = message;
		m_shared_data.m_disk_full = IsNoSpaceError(error);
	}
	Logger::LogError(prefix + message);
	throw LibavException();
}

void Muxer::DropQueuedPackets() {
	for(StreamSlot& slot : m_stream_slots) {
		std::deque<std::unique_ptr<AVPacketWrapper>> dropped;
		std::lock_guard<std::mutex> lock(slot.m_mutex);
		slot.m_data.m_dropped_packets += slot.m_data.m_packet_queue.size();
		dropped.swap(slot.m_data.m_packet_queue);
	}
}

void Muxer::MuxerThread() {
	try {
		Logger::LogInfo("[Muxer::MuxerThread] " + tr("Muxer thread started."));

		double total_time = 0.0;
		// Muxers that collect data before writing it (Matroska clusters, Ogg pages) leave the file
		// position standing still for seconds; the bytes handed to the container keep the count
		// moving meanwhile.
		uint64_t handed_bytes = CurrentFileBytes();
		uint64_t packets_written = 0;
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
			int res;
			{
				IOCall call(this);
				res = av_interleaved_write_frame(m_format_context, av_packet);
			}
			if(res != 0)
				WriteError("[Muxer::MuxerThread] ", tr("Error: Can't write frame to muxer!"), res);
			++packets_written;

			total_time = std::max(total_time, packet_time);
			{
				std::lock_guard<std::mutex> lock(m_shared_mutex);
				SharedData& shared = m_shared_data;
				shared.m_total_bytes = std::max({shared.m_total_bytes, CurrentFileBytes(), handed_bytes});
				shared.m_packets_written = packets_written;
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

		// Every stream has ended. The end of the file is written here and not by the destructor, so a
		// failure (the last data often reaches the disk only now) is an error the owner sees before it
		// calls the file saved.
		QString error_text;
		int res = CloseFile(&error_text);
		if(res != 0)
			WriteError("[Muxer::MuxerThread] ", error_text, res);
		if(m_rewrite_fragmented && packets_written != 0) {
			// Not an error when it fails: the fragmented file is complete and plays.
			Logger::LogInfo("[Muxer::MuxerThread] " + tr("Writing the index to the front of the file ..."));
			QString reason;
			if(!RewriteFragmentedFile(m_output_file, QString::fromUtf8(m_format_context->oformat->name), &reason, m_watch_descriptor)) {
				Logger::LogWarning("[Muxer::MuxerThread] " + tr("Warning: The file stays fragmented (some players and editors "
																	   "can't read such files): %1").arg(reason));
			} else {
				std::lock_guard<std::mutex> lock(m_shared_mutex);
				m_shared_data.m_total_bytes = uint64_t(std::max<qint64>(0, QFileInfo(m_output_file).size()));
			}
		}

		m_is_done = true;
		Logger::LogInfo("[Muxer::MuxerThread] " + tr("Muxer thread stopped."));
	} catch(const std::exception& e) {
		Fail(tr("Exception '%1' in muxer thread.").arg(QString::fromUtf8(e.what())));
	} catch(...) {
		Fail(tr("Unknown exception in muxer thread."));
	}
}

void Muxer::Fail(const QString& message) {
	{
		std::lock_guard<std::mutex> lock(m_shared_mutex);
		// A write error has its own, more useful text already.
		if(m_shared_data.m_error_text.isEmpty())
			m_shared_data.m_error_text = message;
	}
	m_error_occurred = true;
	DropQueuedPackets();
	Logger::LogError("[Muxer::MuxerThread] " + message);
}
