#pragma once

#include "av/AVWrapper.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class Muxer;

// Encoder options as the user typed them: (key, value) pairs, applied in order.
typedef std::vector<std::pair<QString, QString>> CodecOptions;

// One codec context and the thread that encodes the frames queued for it; every packet goes to
// the muxer's queue of this encoder's stream. VideoEncoder and AudioEncoder set the codec up and
// do the sending and receiving. Created and owned by the muxer.
//
// Threads: AddFrame comes from the producer (the synchronizer, through the output manager), the
// statistics from the user interface, Finish/Stop from the owner; they all meet under m_shared_mutex
// with the encoder thread. EncodeFrame runs on the encoder thread without any lock held. Lock
// order: the output manager's lock before m_shared_mutex; the logger's lock is never taken under it.
class BaseEncoder {
	Q_DECLARE_TR_FUNCTIONS(BaseEncoder)

private:
	// --- protected by m_shared_mutex
	struct SharedData {
		std::deque<std::unique_ptr<AVFrameWrapper>> m_frame_queue;
		bool m_closed; // the thread takes no more frames: AddFrame drops them
		uint64_t m_total_frames; // frames accepted by AddFrame
		uint64_t m_dropped_frames; // frames that were never encoded: refused, or still queued when the thread ended
		uint64_t m_total_packets; // packets produced
		double m_actual_frame_rate; // frames per second, measured over about one second of pts
		int64_t m_previous_pts; // AV_NOPTS_VALUE = not set
		uint64_t m_previous_frames;
	};

private:
	// Immutable after construction.
	Muxer* m_muxer;
	AVStream* m_stream;
	AVCodecContext* m_codec_context; // owned; its settings do not change once opened
	bool m_codec_opened;

	std::thread m_encoder_thread;

	std::mutex m_shared_mutex;
	SharedData m_shared_data;

	std::atomic<bool> m_should_stop; // end at once, without flushing
	std::atomic<bool> m_should_finish; // encode what is queued, flush, then end
	std::atomic<bool> m_is_done; // the thread ended normally
	std::atomic<bool> m_error_occurred; // the thread ended with an exception

protected:
	// Takes ownership of `codec_context` (also when it throws) and opens it with `codec` and the
	// options left in `options`; options the codec does not use are logged as warnings. Throws
	// LibavException. The derived constructor starts the thread.
	BaseEncoder(Muxer* muxer, AVStream* stream, AVCodecContext* codec_context, const AVCodec* codec,
				AVDictionary** options);

public:
	BaseEncoder(const BaseEncoder&) = delete;
	BaseEncoder& operator=(const BaseEncoder&) = delete;
	// The derived destructor must have called StopThread.
	virtual ~BaseEncoder();

protected:
	// Encodes one frame, or with a null frame drains the codec. Returns true while the codec may
	// still produce packets. Called on the encoder thread only. Throws LibavException.
	virtual bool EncodeFrame(AVFrameWrapper* frame) = 0;

public:
	// Queues a frame whose pts is in the codec's time base. Any thread. Once the encoder can no
	// longer encode it (the thread has ended or is ending, was told to stop, or the muxer has
	// failed) the frame is dropped and counted instead, so a dead encoder never accumulates frames.
	void AddFrame(std::unique_ptr<AVFrameWrapper> frame);

	// Both return at once. Finish: encode what is queued, flush the codec, end. Stop: end as soon
	// as possible, dropping what is queued.
	void Finish() { m_should_finish = true; }
	void Stop() { m_should_stop = true; }

	// Statistics, any thread.
	double GetActualFrameRate();
	uint64_t GetTotalFrames();
	unsigned int GetFrameLatency(); // frames inside the codec: added minus packets produced
	unsigned int GetQueuedFrameCount();
	unsigned int GetQueuedPacketCount(); // this stream's packets waiting in the muxer
	uint64_t GetDroppedFrameCount(); // frames refused by AddFrame or abandoned in the queue

	// The encoder thread has ended normally / with an error / either way. Ending because the muxer
	// failed counts as normal here: the muxer reports that error.
	bool IsDone() { return m_is_done; }
	bool HasErrorOccurred() { return m_error_occurred; }
	bool IsFinished() { return m_is_done || m_error_occurred; }

	Muxer* GetMuxer() { return m_muxer; }
	AVStream* GetStream() { return m_stream; }
	AVCodecContext* GetCodecContext() { return m_codec_context; }

protected:
	// For the derived constructors and destructors.
	void StartThread();
	void StopThread();

	// For EncodeFrame. SendFrame releases `frame` (if not null) to the codec and returns the result
	// of avcodec_send_frame; a drain request that comes twice is not an error. ReceivePackets moves
	// every packet that is ready to the muxer and returns 1 when the codec wants more input, 0 at
	// the end of the stream, or a negative libav error.
	int SendFrame(AVFrameWrapper* frame);
	int ReceivePackets();

	void IncrementPacketCounter();

private:
	void Init(const AVCodec* codec, AVDictionary** options);
	void Free();

	// Stops AddFrame from queueing and drops what is queued. Encoder thread.
	void CloseQueue();

	void EncoderThread();

};

// Parse an option value as a decimal number, clamp it to [min, max] and multiply it. A value that
// does not parse is an error: "Error: Option '<key>' could not be parsed!", LibavException.
int64_t ParseCodecOptionInt(const QString& key, const QString& value, int64_t min, int64_t max, int64_t multiply);
double ParseCodecOptionDouble(const QString& key, const QString& value, double min, double max, double multiply);
