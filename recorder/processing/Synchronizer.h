#pragma once

#include "av/AVWrapper.h"
#include "av/SourceSink.h"
#include "av/TempBuffer.h"
#include "processing/FastScaler.h"
#include "processing/SynchronizerOutput.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FastResampler;
class SyncDiagram;

// Turns timestamped images and audio blocks from the capture threads into one timeline for the
// encoders: video frames numbered by slot, audio frames of the encoder's size numbered by sample.
// It caps the frame rate, repeats frames into empty slots, measures the drift between the audio clock
// and the system clock and corrects it through the resampler, drops samples or inserts silence when
// audio and video disagree by more than a threshold, and cuts pauses out as segments.
//
// Time is exact. Within a segment the frame slots form a grid anchored at the segment's first
// frame: slot n is wanted at anchor + round(n x 1,000,000 / frame rate) and a frame goes into the
// slot nearest to its capture time, so capture jitter of up to half a frame interval never moves a
// frame, and the grid never drifts. A segment ends on a slot boundary and the sound is cut or
// padded with silence to end on the same boundary, so every segment starts with picture and sound
// aligned. An audio gap longer than MAX_AUDIO_GAP seconds starts a new segment instead of being
// filled, so the work done on a capture thread stays bounded.
//
// Threads: the video capture thread (video sink operations), the audio capture thread (audio sink
// operations), the GUI thread (construction, NewSegment, GetTotalTime, destruction) and its own
// thread, which hands aligned data to the output every 20 ms.
// Locks: video lock before shared lock; audio lock before shared lock; the video and audio locks are
// never held together. Frames go to the output under the shared lock.
class Synchronizer final : public VideoSink, public AudioSink {
	Q_DECLARE_TR_FUNCTIONS(Synchronizer)

public:
	static const int64_t MAX_FRAME_DELAY;            // us between encoded frames with frame skipping
	static const int64_t MAX_AUDIO_SAMPLES_BUFFERED; // samples per channel in the audio buffer
	static const int64_t MAX_VIDEO_FRAMES_BUFFERED;  // frames in the video buffer
	static const double DRIFT_MAX_BLOCK;             // s
	static const double DRIFT_ERROR_THRESHOLD;       // s
	static const double DRIFT_CORRECTION_I, DRIFT_CORRECTION_P;
	static const int64_t AUDIO_TIMESTAMP_FILTER;
	static const double MAX_AUDIO_GAP;               // s of missing audio that is still filled with silence

private:
	// --- protected by m_video_mutex
	struct VideoData {
		FastScaler fast_scaler;
		int64_t last_timestamp; // of the last accepted frame; INT64_MIN = none
		int64_t anchor; // capture time of slot 0 of the frame grid; INT64_MIN = the next frame sets it
		int64_t last_slot; // slot of the last accepted frame, counted from the anchor
		uint64_t segment; // the segment (m_segment_number) the anchor belongs to
	};

	// --- protected by m_audio_mutex
	struct AudioData {
		std::unique_ptr<FastResampler> resampler;
		TempBuffer<float> converted_samples, resampled_samples;
		int64_t filtered_timestamp; // smoothed start time of the next input block
		int64_t last_timestamp, first_timestamp; // INT64_MIN = none in this segment
		int64_t samples_out; // output samples produced in this segment, silence included
		double drift_integral;
		bool dropping, inserting;
		bool warn_speed;
	};

	// --- protected by m_shared_mutex
	struct SharedData {
		TempBuffer<float> partial_audio_frame;
		unsigned int partial_audio_frame_samples;
		std::deque<std::unique_ptr<AVFrameWrapper>> video_buffer; // pts holds the capture time while waiting
		std::vector<float> audio_buffer; // interleaved; unread floats from audio_buffer_start to audio_buffer_end
		size_t audio_buffer_start, audio_buffer_end;
		int64_t video_pts, audio_pts; // next free frame slot, samples handed on
		int64_t slot_offset; // frame slots of all closed segments (with video)
		int64_t time_offset; // length of all closed segments in us
		bool segment_video_started, segment_audio_started;
		int64_t segment_video_start_time, segment_audio_start_time, segment_video_stop_time, segment_audio_stop_time;
		int64_t segment_video_anchor; // capture time of the segment's slot 0: its first frame
		// Where the segment begins in the file, fixed by the first flush after both streams started:
		// its first slot (counted from the anchor), the capture time of that point, and the file
		// position of the first buffered audio sample. INT64_MIN = not fixed yet.
		int64_t segment_start_slot, segment_start_time, segment_audio_origin;
		bool segment_audio_aligned; // the segment's audio has met the file's audio (samples dropped or padded)
		int64_t segment_audio_samples_read; // taken from the audio buffer (or dropped) in this segment
		int64_t video_delay; // throttle budget in us
		std::shared_ptr<AVFrameData> last_frame_data;
		bool warn_video_overflow;
	};

	// Immutable after construction.
	SynchronizerOutput* m_output;
	SynchronizerOutput::Format m_format;
	int64_t m_max_frames_skipped;
	SyncDiagram* m_sync_diagram; // owned; only with "--syncdiagram"

	std::mutex m_video_mutex, m_audio_mutex, m_shared_mutex;
	VideoData m_video_data;
	AudioData m_audio_data;
	SharedData m_shared_data;

	// Counts segment changes (written under the shared lock), so the video input re-anchors its grid
	// even when the audio thread started the segment.
	std::atomic<uint64_t> m_segment_number;

	std::thread m_thread;
	std::atomic<bool> m_should_stop, m_error_occurred;
	// The cuts of long audio gaps, for the information panel (written by the audio thread).
	std::atomic<unsigned int> m_audio_cut_count{0};
	std::atomic<double> m_last_audio_cut_seconds{0.0};

public:
	// Reads the output's format and starts the thread. With `allow_frame_skipping`, a still screen is
	// encoded as a repeated frame every MAX_FRAME_DELAY at most instead of in every slot.
	Synchronizer(SynchronizerOutput* output, bool allow_frame_skipping);
	// Disconnects from the sources (first of all, so no push reaches a half-destroyed synchronizer),
	// stops the thread, flushes once more and discards the rest.
	~Synchronizer() override;

	Synchronizer(const Synchronizer&) = delete;
	Synchronizer& operator=(const Synchronizer&) = delete;

	// Closes the current segment (flushing what belongs to the recording, up to a slot boundary) and
	// opens a new one; the file's timeline continues seamlessly. Exceptions of the output propagate.
	void NewSegment();

	// Hands on everything that is aligned now, as the thread does every 20 ms; for callers that feed
	// the synchronizer faster than real time. Exceptions of the output propagate.
	void Flush();

	// Microseconds recorded so far, pauses excluded.
	int64_t GetTotalTime();

	// The thread ended with an error (logged as "Exception ... in synchronizer thread."). Nothing is
	// handed on any more, and the sink operations ignore what they get.
	bool HasErrorOccurred() { return m_error_occurred; }
	// How many times the sound stopped for longer than MAX_AUDIO_GAP so that the silent part was cut
	// out (a new segment), and how long the last such gap was (seconds). Any thread.
	unsigned int GetAudioCutCount(double* last_gap_seconds);

	int64_t GetNextVideoTimestamp() override;
	int64_t GetVideoFrameInterval() override;
	void ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
						AVPixelFormat format, int colorspace, int64_t timestamp) override;
	void ReadVideoPing(int64_t timestamp) override;
	void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
						  unsigned int sample_count, const uint8_t* data, int64_t timestamp) override;
	void ReadAudioHole() override;

private:
	void Init();
	void Free();

	// Frame grid: slots in a time span (nearest, rounded down or up) and the span of n slots (rounded).
	int64_t SlotsNearest(int64_t time) const;
	int64_t SlotsFloor(int64_t time) const;
	int64_t SlotsCeil(int64_t time) const;
	int64_t SlotTime(int64_t count) const;

	// Audio input helpers (audio lock held).
	double GetAudioDrift(int64_t extra_samples = 0);
	const float* ConvertAudioSamples(unsigned int channels, AVSampleFormat format, unsigned int sample_count, const uint8_t* data);
	void ResetAudioInput();

	// Shared lock held.
	void ResetSegment();
	void NewSegmentShared();
	int64_t GetSegmentLength();
	int64_t GetTotalTimeShared();
	bool FixSegmentStart();
	void CloseSegment();
	void FlushBuffers();
	void FlushVideoBuffer(int64_t stop_slot);
	void FlushAudioBuffer(int64_t stop_position, bool pad);
	void AppendAudio(const float* samples, size_t floats);
	void CopyToAudioFrames(const float* samples, int64_t count);
	void EmitAudioFrame();

	void SynchronizerThread();

};
