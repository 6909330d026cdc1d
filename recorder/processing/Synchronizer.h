#pragma once

#include "av/AVWrapper.h"
#include "av/SourceSink.h"
#include "av/TempBuffer.h"
#include "processing/FastScaler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FastResampler;
class OutputManager;
class SyncDiagram;
struct OutputFormat;
struct OutputSettings;

// Turns timestamped images and audio blocks from the capture threads into one timeline for the
// encoders: video frames numbered by slot, audio frames of the encoder's size numbered by sample.
// It caps the frame rate, repeats frames into empty slots, measures the drift between the audio clock
// and the system clock and corrects it through the resampler, drops samples or inserts silence when
// audio and video disagree by more than a threshold, and cuts pauses out as segments.
//
// Threads: the video capture thread (video sink operations), the audio capture thread (audio sink
// operations), the GUI thread (construction, NewSegment, GetTotalTime, destruction) and its own
// thread, which hands aligned data to the output manager every 20 ms.
// Locks: video lock before shared lock; audio lock before shared lock; the video and audio locks are
// never held together. Frames go to the output manager under the shared lock.
class Synchronizer : public VideoSink, public AudioSink {

public:
	static const int64_t MAX_FRAME_DELAY;            // us between encoded frames with frame skipping
	static const int64_t MAX_AUDIO_SAMPLES_BUFFERED; // samples per channel in the audio buffer
	static const int64_t MAX_VIDEO_FRAMES_BUFFERED;  // frames in the video buffer
	static const double DRIFT_MAX_BLOCK;             // s
	static const double DRIFT_ERROR_THRESHOLD;       // s
	static const double DRIFT_CORRECTION_I, DRIFT_CORRECTION_P;
	static const int64_t AUDIO_TIMESTAMP_FILTER;

private:
	// --- protected by m_video_mutex
	struct VideoData {
		FastScaler fast_scaler;
		int64_t last_timestamp; // of the last accepted frame; INT64_MIN = none
		int64_t next_timestamp; // earliest time for the next frame; INT64_MIN + 1 = as soon as possible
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
		int64_t video_pts, audio_pts;
		int64_t time_offset; // length of all closed segments
		bool segment_video_started, segment_audio_started;
		int64_t segment_video_start_time, segment_audio_start_time, segment_video_stop_time, segment_audio_stop_time;
		bool segment_audio_can_drop;
		int64_t segment_audio_samples_read;
		int64_t video_delay; // throttle budget in us
		std::shared_ptr<AVFrameData> last_frame_data;
		bool warn_video_overflow;
	};

	// Immutable after construction.
	OutputManager* m_output_manager;
	const OutputSettings* m_output_settings;
	const OutputFormat* m_output_format;
	int64_t m_max_frames_skipped;
	SyncDiagram* m_sync_diagram; // owned; only with "--syncdiagram"

	std::mutex m_video_mutex, m_audio_mutex, m_shared_mutex;
	VideoData m_video_data;
	AudioData m_audio_data;
	SharedData m_shared_data;

	std::thread m_thread;
	std::atomic<bool> m_should_stop, m_error_occurred;

public:
	// Reads the output format of `output_manager` and starts the thread.
	explicit Synchronizer(OutputManager* output_manager);
	// Disconnects from the sources, stops the thread, flushes once more and discards the rest.
	~Synchronizer();

	Synchronizer(const Synchronizer&) = delete;
	Synchronizer& operator=(const Synchronizer&) = delete;

	// Closes the current segment (flushing what belongs to the recording) and opens a new one; the
	// file's timeline continues seamlessly.
	void NewSegment();

	// Microseconds recorded so far, pauses excluded.
	int64_t GetTotalTime();

	bool HasErrorOccurred() { return m_error_occurred; }

	int64_t GetNextVideoTimestamp() override;
	void ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
						AVPixelFormat format, int colorspace, int64_t timestamp) override;
	void ReadVideoPing(int64_t timestamp) override;
	void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
						  unsigned int sample_count, const uint8_t* data, int64_t timestamp) override;
	void ReadAudioHole() override;

private:
	void Init();
	void Free();

	// Audio input helpers (audio lock held).
	double GetAudioDrift(int64_t extra_samples = 0);
	const float* ConvertAudioSamples(unsigned int channels, AVSampleFormat format, unsigned int sample_count, const uint8_t* data);
	void ResetAudioInput();

	// Shared lock held.
	void ResetSegment();
	void NewSegmentShared();
	int64_t GetSegmentLength();
	int64_t GetTotalTimeShared();
	void FlushBuffers();
	void FlushVideoBuffer(int64_t segment_start_time, int64_t segment_stop_time);
	void FlushAudioBuffer(int64_t segment_start_time, int64_t segment_stop_time);
	void AppendAudio(const float* samples, size_t floats);
	void EmitAudioFrame();

	void SynchronizerThread();

};
