/*
 * Runs the encoder thread shared by the audio and video encoders. Producers push frames through
 * AddFrame into a queue guarded by a mutex. The thread takes them one by one and hands each to the
 * derived EncodeFrame, which forwards packets to the muxer through SendFrame and ReceivePackets.
 * Finish lets the queue drain and the codec flush; Stop, an exception or a muxer error ends the
 * loop early. On every path the queue is closed and the muxer is told the stream has ended. The
 * counters in the shared data feed the frame rate, latency and drop statistics.
 */
#include "output/BaseEncoder.h"

#include "av/Exceptions.h"
#include "main/Logger.h"
#include "output/Muxer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

BaseEncoder::BaseEncoder(Muxer* muxer, AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
						 AVDictionary** options) {
	// All state is set before Init, so Free sees valid fields if Init throws.
	m_muxer = muxer;
	m_stream = stream;
	m_codec_context = codec_context;
	m_codec_opened = false;

	m_shared_data.m_closed = false;
	m_shared_data.m_total_frames = 0;
	m_shared_data.m_dropped_frames = 0;
	m_shared_data.m_total_packets = 0;
	m_shared_data.m_actual_frame_rate = 0.0;
	m_shared_data.m_previous_pts = AV_NOPTS_VALUE;
	m_shared_data.m_previous_frames = 0;

	m_should_stop = false;
	m_should_finish = false;
	m_is_done = false;
	m_error_occurred = false;

	// A throwing constructor runs no destructor, so Free releases the codec context handed over
	// here before the exception goes on.
	try {
		Init(codec, options);
	} catch(...) {
		Free();
		throw;
	}
}

BaseEncoder::~BaseEncoder() {
	// Normally done by the derived destructor already; the thread must not outlive EncodeFrame.
	StopThread();
	// Runs after the join, so the context is not freed while EncodeFrame could still use it.
	Free();
}

void BaseEncoder::Init(const AVCodec* codec, AVDictionary** options) {
	// avcodec_open2 removes from *options each entry the codec used.
	if(avcodec_open2(m_codec_context, codec, options) < 0) {
		Logger::LogError("[BaseEncoder::Init] " + tr("Error: Can't open codec!"));
		throw LibavException();
	}
	m_codec_opened = true;

	// libavcodec removes every option it used; what is left was not understood.
	AVDictionaryEntry* entry = nullptr;
	// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
	// dictionary.
	while((entry = av_dict_get(*options, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
		Logger::LogWarning("[BaseEncoder::Init] " + tr("Warning: Codec option '%1' was not recognised!")
						   .arg(QString::fromUtf8(entry->key)));
	}
}

void BaseEncoder::Free() {
	// avcodec_free_context sets the pointer to null, so a second Free skips this.
	if(m_codec_context != nullptr) {
		avcodec_free_context(&m_codec_context);
		m_codec_opened = false;
	}
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	m_shared_data.m_frame_queue.clear();
}

void BaseEncoder::AddFrame(std::unique_ptr<AVFrameWrapper> frame) {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	SharedData& shared = m_shared_data;
	// Nothing would ever take the frame out of the queue again.
	if(shared.m_closed || m_should_stop || m_muxer->HasErrorOccurred()) {
		++shared.m_dropped_frames;
		return;
	}
	++shared.m_total_frames;
	int64_t pts = frame->GetFrame()->pts;
	if(pts != AV_NOPTS_VALUE) {
		if(shared.m_previous_pts == AV_NOPTS_VALUE) {
			shared.m_previous_pts = pts;
			shared.m_previous_frames = shared.m_total_frames;
		} else {
			// The rate is the number of frames accepted since the reference point, divided by the
			// pts seconds since then. It is recomputed only once about a second has passed.
			// Example: time base 1/30, reference pts 0 at frame 1, then pts 30 at frame 31 gives
			// t=1.0 and (31-1)/1.0 = 30 fps, and the reference moves to pts 30. A pts that does
			// not advance changes nothing.
			double t = double(pts - shared.m_previous_pts) * av_q2d(m_codec_context->time_base);
			if(t > 0.999999) {
				shared.m_actual_frame_rate = double(shared.m_total_frames - shared.m_previous_frames) / t;
				shared.m_previous_pts = pts;
				shared.m_previous_frames = shared.m_total_frames;
			}
		}
	}
	shared.m_frame_queue.push_back(std::move(frame));
}

double BaseEncoder::GetActualFrameRate() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_actual_frame_rate;
}

uint64_t BaseEncoder::GetTotalFrames() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_total_frames;
}

unsigned int BaseEncoder::GetFrameLatency() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	const SharedData& shared = m_shared_data;
	// Includes frames still in the queue, since m_total_frames counts them when AddFrame accepts
	// them. The result is clamped at 0, so the unsigned value does not wrap.
	return (shared.m_total_frames > shared.m_total_packets)?
		(unsigned int) (shared.m_total_frames - shared.m_total_packets) : 0;
}

unsigned int BaseEncoder::GetQueuedFrameCount() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return (unsigned int) m_shared_data.m_frame_queue.size();
}

uint64_t BaseEncoder::GetDroppedFrameCount() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return m_shared_data.m_dropped_frames;
}

unsigned int BaseEncoder::GetQueuedPacketCount() {
	// Asks the muxer; m_shared_mutex is not taken.
	return m_muxer->GetQueuedPacketCount((unsigned int) m_stream->index);
}

void BaseEncoder::StartThread() {
	m_encoder_thread = std::thread(&BaseEncoder::EncoderThread, this);
}

void BaseEncoder::StopThread() {
	// Not joinable when never started or already joined, so both destructors can call this.
	if(m_encoder_thread.joinable()) {
		Logger::LogInfo("[BaseEncoder::~BaseEncoder] " + tr("Stopping encoder thread ..."));
		// Seen by the loop after the current EncodeFrame returns or within one 20 ms sleep.
		m_should_stop = true;
		m_encoder_thread.join();
	}
}

int BaseEncoder::SendFrame(AVFrameWrapper* frame) {
	AVFrame* av_frame = (frame == nullptr)? nullptr : frame->Release();
	// avcodec_send_frame takes its own reference, so the released frame is freed here whatever the
	// result; a null frame asks the codec to drain.
	int res = avcodec_send_frame(m_codec_context, av_frame);
	av_frame_free(&av_frame);
	// A second drain request finds the codec draining already; that is what was asked for.
	if(frame == nullptr && res == AVERROR_EOF)
		res = 0;
	return res;
}

int BaseEncoder::ReceivePackets() {
	for( ; ; ) {
		// A new packet on each pass, because every filled one is moved to the muxer.
		std::unique_ptr<AVPacketWrapper> packet(new AVPacketWrapper());
		int res = avcodec_receive_packet(m_codec_context, packet->GetPacket());
		if(res == 0) {
			m_muxer->AddPacket((unsigned int) m_stream->index, std::move(packet));
			IncrementPacketCounter();
		} else if(res == AVERROR(EAGAIN)) {
			return 1;
		} else if(res == AVERROR_EOF) {
			return 0;
		} else {
			// avcodec_receive_packet defines no positive results; one is turned into AVERROR_BUG,
			// so callers only see negatives.
			return (res < 0)? res : AVERROR_BUG;
		}
	}
}

void BaseEncoder::IncrementPacketCounter() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	++m_shared_data.m_total_packets;
}

void BaseEncoder::CloseQueue() {
	std::deque<std::unique_ptr<AVFrameWrapper>> dropped;
	{
		std::lock_guard<std::mutex> lock(m_shared_mutex);
		m_shared_data.m_closed = true;
		m_shared_data.m_dropped_frames += m_shared_data.m_frame_queue.size();
		// The frames are swapped out under the lock and freed when `dropped` goes out of scope,
		// after the lock is released.
		dropped.swap(m_shared_data.m_frame_queue);
	}
}

void BaseEncoder::EncoderThread() {
	try {
		Logger::LogInfo("[BaseEncoder::EncoderThread] " + tr("Encoder thread started."));

		// A failed muxer drops every packet, so encoding on would only burn time.
		while(!m_should_stop && !m_muxer->HasErrorOccurred()) {
			std::unique_ptr<AVFrameWrapper> frame;
			{
				std::lock_guard<std::mutex> lock(m_shared_mutex);
				if(!m_shared_data.m_frame_queue.empty()) {
					frame = std::move(m_shared_data.m_frame_queue.front());
					m_shared_data.m_frame_queue.pop_front();
				} else if(m_should_finish) {
					// Finish is only honoured once the queue is empty, and the queue is closed under the
					// same lock, so a frame is either encoded or counted as dropped.
					m_shared_data.m_closed = true;
					break;
				}
			}
			if(frame != nullptr) {
				EncodeFrame(frame.get());
				frame.reset();
			} else {
				// With the queue empty and no finish requested, the thread polls again; 20 ms is
				// the longest an idle Finish or Stop waits.
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
		}
		// Also runs after Stop or a muxer error, so frames added afterwards are counted as
		// dropped.
		CloseQueue();

		// Only codecs with AV_CODEC_CAP_DELAY hold packets back. The flush ends when
		// EncodeFrame(nullptr) reports end of stream.
		if(!m_should_stop && !m_muxer->HasErrorOccurred() && (m_codec_context->codec->capabilities & AV_CODEC_CAP_DELAY)) {
			Logger::LogInfo("[BaseEncoder::EncoderThread] " + tr("Flushing encoder ..."));
			while(!m_should_stop && !m_muxer->HasErrorOccurred()) {
				if(!EncodeFrame(nullptr))
					break;
			}
		}

		// Also set when the loop ended through Stop or a muxer error.
		m_is_done = true;
		Logger::LogInfo("[BaseEncoder::EncoderThread] " + tr("Encoder thread stopped."));
	} catch(const std::exception& e) {
		m_error_occurred = true;
		Logger::LogError("[BaseEncoder::EncoderThread] " + tr("Exception '%1' in encoder thread.")
						 .arg(QString::fromUtf8(e.what())));
	} catch(...) {
		m_error_occurred = true;
		Logger::LogError("[BaseEncoder::EncoderThread] " + tr("Unknown exception in encoder thread."));
	}
	// After an exception the queue is still open; nothing will encode what is in it.
	CloseQueue();
	// Whatever happened, the muxer must learn that nothing more comes for this stream.
	m_muxer->EndStream((unsigned int) m_stream->index);
}

int64_t ParseCodecOptionInt(const QString& key, const QString& value, int64_t min, int64_t max, int64_t multiply) {
	bool ok;
	// QString::toInt fails on values beyond the int range, so those are refused, not wrapped.
	int64_t v = value.toInt(&ok, 10);
	if(!ok) {
		Logger::LogError("[ParseCodecOptionInt] " + BaseEncoder::tr("Error: Option '%1' could not be parsed!").arg(key));
		throw LibavException();
	}
	// Clamped before multiplying; example: min 1, max 100, multiply 1 turns '0' into 1.
	return std::clamp(v, min, max) * multiply;
}

double ParseCodecOptionDouble(const QString& key, const QString& value, double min, double max, double multiply) {
	bool ok;
	double v = value.toDouble(&ok);
	// "nan" parses, but no setting can be derived from it.
	if(!ok || std::isnan(v)) {
		Logger::LogError("[ParseCodecOptionDouble] " + BaseEncoder::tr("Error: Option '%1' could not be parsed!").arg(key));
		throw LibavException();
	}
	// Out-of-range values are clamped, not refused; example: '-2e7' with bounds ±1.0e6 becomes
	// -1.0e6 before scaling.
	return std::clamp(v, min, max) * multiply;
}
