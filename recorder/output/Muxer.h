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

class BaseEncoder;
class VideoEncoder;
class AudioEncoder;

// Encoder options as the user typed them: (key, value) pairs in order.
typedef std::vector<std::pair<QString, QString>> CodecOptions;

// The writer of one output file: the libavformat context, at most one video and one audio
// stream, the encoders of those streams (owned), and a thread that writes their packets.
//
// Use: construct (opens the file), add the streams (AddVideoEncoder first when there is video,
// so video is stream 0), Start (header, muxer thread), feed frames to the encoders, Finish, wait
// until IsFinished, check HasErrorOccurred, destroy. Once every stream has ended, the muxer thread
// writes the trailer and closes the file itself, so IsFinished without an error means the whole
// file is on disk, and a failure at the very end is reported like any other write error.
// Destroying earlier stops the encoders without flushing them but still writes the trailer, so the
// file stays readable.
//
// A write error (for example a full disk) ends the muxer thread with the error flag set; the file
// is kept as far as it was written. From then on the queued packets are dropped and every packet
// that still comes is dropped and counted, and the encoders stop taking frames (BaseEncoder), so
// nothing grows while the owner reacts.
//
// Threads: construction, the Add functions, Start, Finish, the statistics and destruction belong
// to the owner's thread; AddPacket, EndStream and GetQueuedPacketCount are called by the encoder
// threads. After Start only the muxer thread touches the format context, until the destructor
// has joined it. Lock order: the owner's lock (the output manager's) before any muxer lock; no
// muxer lock is held while logging or while a packet is written.
class Muxer {
	Q_DECLARE_TR_FUNCTIONS(Muxer)

public:
	static constexpr unsigned int MAX_STREAMS = 2;
	// How long one write (or the connection) may wait for a network peer: normally, and once the owner
	// wants it over soon (the program ends, or the output is destroyed).
	static constexpr int64_t WRITE_TIMEOUT = 10000000, SHORT_WRITE_TIMEOUT = 500000;

private:
	// The queue of one stream, between its encoder thread and the muxer thread.
	// --- protected by StreamSlot::m_mutex
	struct StreamData {
		std::deque<std::unique_ptr<AVPacketWrapper>> m_packet_queue;
		bool m_is_done; // the stream's encoder thread has ended; no more packets will come
		uint64_t m_dropped_packets; // packets that never reached the file because the muxer had failed
	};
	struct StreamSlot {
		std::mutex m_mutex;
		StreamData m_data;
	};

	// Write statistics, between the muxer thread and the statistics readers.
	// --- protected by m_shared_mutex
	struct SharedData {
		uint64_t m_total_bytes; // bytes written so far: the file position (with the write buffer), or the
								// header plus the packet bytes handed to libavformat when that is more
		double m_actual_bit_rate; // bit/s, over the last media second or so; 0 until then
		double m_previous_muxer_time; // seconds of media time; -DBL_MAX = not set yet
		uint64_t m_previous_bytes;
		QString m_error_text; // what ended the muxer thread, translated, without the log prefix
		bool m_disk_full; // that was a write refused for lack of space
		uint64_t m_packets_written; // packets libavformat took without an error
	};

private:
	// Immutable after construction.
	QString m_container_name, m_output_file;

	// Owner's thread until Start, then the muxer thread until it has been joined.
	AVFormatContext* m_format_context;
	int m_file_descriptor; // the file written through our own I/O context, or -1 (libavformat's own I/O)
	int m_watch_descriptor; // another descriptor of that file, only for IsFileRemoved (any thread), or -1
	bool m_started;
	BaseEncoder* m_encoders[MAX_STREAMS]; // indexed by stream index; owned; fixed after Start
	bool m_rewrite_fragmented; // set by Start: the file is fragmented MP4/MOV, made regular when complete
	bool m_file_closed; // the trailer has been attempted and the file closed (muxer thread, or Free after it failed)

	std::thread m_muxer_thread;

	StreamSlot m_stream_slots[MAX_STREAMS];

	std::mutex m_shared_mutex;
	SharedData m_shared_data;

	std::atomic<bool> m_is_done, m_error_occurred;

	// Network outputs block in a write while the peer does not read. libavformat asks InterruptIO
	// while it waits; a write that has waited longer than m_io_timeout fails then. Any thread.
	std::atomic<int64_t> m_io_started; // hrt time at which the current I/O call began, INT64_MIN when none
	std::atomic<int64_t> m_io_timeout; // microseconds
	std::atomic<bool> m_io_timed_out; // a write failed that way

public:
	// Finds the container and opens the file for writing. Throws LibavException after logging
	// "Error: Can't find chosen output format!", "Error: Can't allocate format context!" or
	// "Error: Can't open output file!"; nothing is left open then.
	// With `file_descriptor` (a new local file that the caller created, Platform::CreateNewFile),
	// the muxer writes through that descriptor instead of opening `output_file`, and owns it from
	// the start: it is closed also when the constructor throws.
	Muxer(const QString& container_name, const QString& output_file, int file_descriptor = -1);
	Muxer(const Muxer&) = delete;
	Muxer& operator=(const Muxer&) = delete;
	~Muxer();

	// Add a stream with a new encoder, whose thread is running on return. The encoder stays owned
	// by the muxer. `bit_rate` is in bit/s. Call before Start, at most MAX_STREAMS times in all.
	// Throw LibavException (unknown codec, invalid settings or options, codec that cannot be opened).
	VideoEncoder* AddVideoEncoder(const QString& codec_name, const CodecOptions& options, unsigned int bit_rate,
								  unsigned int width, unsigned int height, unsigned int frame_rate);
	AudioEncoder* AddAudioEncoder(const QString& codec_name, const CodecOptions& options, unsigned int bit_rate,
								  unsigned int channels, unsigned int sample_rate);

	// Writes the header (out to the file at once, so that a full disk fails here) and starts the muxer
	// thread. Once, after the streams have been added. Throws LibavException ("Error: Can't write
	// header!", with the write's reason when that failed).
	void Start();

	// Asks every encoder to encode what is queued, flush and end. Returns at once.
	void Finish();

	// How long a write may wait for a network peer from now on (microseconds). Any thread.
	void SetWriteTimeout(int64_t timeout) { m_io_timeout = timeout; }

	// Called by the encoder threads: queue a packet (in codec time base) for the stream, and mark
	// the stream as ended (no more packets will come), whatever the reason the encoder ended.
	// After a write error AddPacket drops the packet and counts it.
	void AddPacket(unsigned int stream_index, std::unique_ptr<AVPacketWrapper> packet);
	void EndStream(unsigned int stream_index);

	// Any thread.
	unsigned int GetQueuedPacketCount(unsigned int stream_index);
	uint64_t GetDroppedPacketCount(unsigned int stream_index);
	double GetActualBitRate(); // bit/s
	uint64_t GetTotalBytes();
	// Packets written into the file without an error, all streams together (0: the file holds no
	// picture and no sound, whatever its header says).
	uint64_t GetWrittenPacketCount();
	// Whether the file (one the caller created and handed over as a descriptor) has been deleted, or
	// its folder, while it is written: nothing written from then on can be found.
	bool IsFileRemoved();

	// The muxer thread has ended, normally (everything written, trailer included, file closed) or
	// with an error (a packet, the trailer or the closing of the file could not be written, or an
	// exception). The error was logged as one "Error: ..." line.
	bool IsFinished() { return m_is_done || m_error_occurred; }
	bool IsDone() { return m_is_done; }
	bool HasErrorOccurred() { return m_error_occurred; }
	// Once HasErrorOccurred: the error as the log gave it, translated, without the "[Muxer::...]"
	// prefix, for a message to the user; and whether it was a full disk (or an exhausted quota).
	// Empty and false before.
	QString GetErrorText();
	bool IsDiskFull();

private:
	void Init();
	void Free();

	// Finds the encoder by name ("[Muxer::FindCodec] Error: Can't find codec!").
	const AVCodec* FindCodec(const QString& codec_name);
	// Creates a stream and a codec context for it; the caller owns the codec context.
	AVStream* AddStream(const AVCodec* codec, AVCodecContext** codec_context);

	// The file position plus what waits in the write buffer. Muxer thread only.
	uint64_t CurrentFileBytes();

	// Opens our own I/O context on m_file_descriptor.
	void OpenDescriptorOutput();
	// Flushes and closes the output (either kind); returns 0 or the first libav error.
	int CloseOutput();

	// Writes the trailer and closes the file, once. Returns 0, or the first libav error with
	// `*error_text` set to the message that names the failing step.
	int CloseFile(QString* error_text);
	// Logs `prefix` + `text` + the reason of the libav error `error`, keeps it for GetErrorText and
	// throws LibavException. Muxer thread only.
	[[noreturn]] void WriteError(const char* prefix, const QString& text, int error);
	// Drops what is queued; from now on AddPacket drops too. After the error flag has been set.
	void DropQueuedPackets();
	// Ends the muxer thread with an error: keeps `message` for GetErrorText (unless a write error
	// was kept already), sets the error flag, drops the queues, logs.
	void Fail(const QString& message);

	void MuxerThread();

	// libavformat's interrupt callback (`opaque` is the muxer): true ends a waiting network call.
	static int InterruptIO(void* opaque);
	// Marks an I/O call for InterruptIO while it lives.
	class IOCall {
	private:
		Muxer* m_muxer;
	public:
		explicit IOCall(Muxer* muxer);
		~IOCall();
		IOCall(const IOCall&) = delete;
		IOCall& operator=(const IOCall&) = delete;
	};

};
