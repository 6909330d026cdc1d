#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

class BaseSink;

// A publisher of raw video frames or audio blocks. Pushes run on the source's own thread and call
// every connected sink synchronously, in descending priority (equal priorities in connection order).
class BaseSource {
	friend class BaseSink;

protected:
	struct SinkData {
		BaseSink* sink;
		int priority;
	};

	// --- m_mutex guards m_sinks and is held for every push, so a sink can be disconnected (and then
	// destroyed) from another thread at any time: the disconnect waits for a running push.
	std::mutex m_mutex;
	std::vector<SinkData> m_sinks;

public:
	BaseSource() = default;
	BaseSource(const BaseSource&) = delete;
	BaseSource& operator=(const BaseSource&) = delete;
	// Leaves every connected sink without a source.
	virtual ~BaseSource();

};

// A consumer connected to at most one source.
// Every class that overrides a read operation must disconnect (connect to null) at the top of its own
// destructor: a source's thread may be inside a read operation at that moment, and only the
// disconnect waits for it to return. Disconnecting later, in a base destructor, lets the source call
// into a half-destroyed object. A sink still connected when this base is destroyed is a bug; builds
// with assertions abort on it, other builds disconnect so the source at least forgets the sink.
class BaseSink {
	friend class BaseSource;

private:
	// Changed only by ConnectBaseSource and by the source's destructor, under the source's mutex.
	BaseSource* m_source;
	int m_priority;

public:
	BaseSink() : m_source(nullptr), m_priority(0) {}
	BaseSink(const BaseSink&) = delete;
	BaseSink& operator=(const BaseSink&) = delete;
	virtual ~BaseSink();

	// Connects to `source` with `priority`, leaving any previous connection; null disconnects.
	// Returns only once no read operation of the previous source runs on this sink, so after a
	// disconnect the sink can be destroyed from any thread.
	// Must not be called from a read operation of the same source.
	void ConnectBaseSource(BaseSource* source, int priority = 0);

};

class VideoSink;
class AudioSink;

class VideoSource : public BaseSource {

public:
	// Calls ReadVideoFrame of every sink. The planes are only valid during the call.
	void PushVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
						AVPixelFormat format, int colorspace, int64_t timestamp);
	// Tells sinks that implement ReadVideoPing that the source is alive but has no new image.
	void PushVideoPing(int64_t timestamp);
	// The first wish (not INT64_MIN) of the sinks, in priority order, or INT64_MIN; `interval` (if
	// given) gets the time between the frames that this sink asks for (0 when it keeps no grid).
	int64_t CalculateNextVideoTimestamp(int64_t* interval = nullptr);

};

class AudioSource : public BaseSource {

public:
	// Calls ReadAudioSamples of every sink. The samples are only valid during the call.
	void PushAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format, unsigned int sample_count,
						  const uint8_t* data, int64_t timestamp);
	// Tells sinks that implement ReadAudioHole that the next block does not continue the previous one.
	void PushAudioHole();

};

// Called only by the source's thread, under the source's mutex.
class VideoSink : public BaseSink {
	friend class VideoSource;

private:
	// Set when the base versions run, so the source skips this sink for them from then on.
	// Guarded by the source's mutex.
	bool m_base_next_video_timestamp = false, m_base_video_ping = false;

public:
	// When this sink wants its next frame (hrt_time_micro), or INT64_MIN for no wish.
	virtual int64_t GetNextVideoTimestamp();
	// The time between the frames it asks for, in microseconds, or 0 when it keeps no grid.
	virtual int64_t GetVideoFrameInterval() { return 0; }
	virtual void ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
								AVPixelFormat format, int colorspace, int64_t timestamp) = 0;
	// Nothing changed since the last frame.
	virtual void ReadVideoPing(int64_t timestamp);

	void ConnectVideoSource(VideoSource* source, int priority = 0) { ConnectBaseSource(source, priority); }

};

// Called only by the source's thread, under the source's mutex.
class AudioSink : public BaseSink {
	friend class AudioSource;

private:
	// Set when the base version runs, so the source skips this sink for holes from then on.
	// Guarded by the source's mutex.
	bool m_base_audio_hole = false;

public:
	// `timestamp` is the capture time of the first sample.
	virtual void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
								  unsigned int sample_count, const uint8_t* data, int64_t timestamp) = 0;
	// The source lost samples or restarted.
	virtual void ReadAudioHole();

	void ConnectAudioSource(AudioSource* source, int priority = 0) { ConnectBaseSource(source, priority); }

};
