#pragma once

#include "av/SourceSink.h"
#include "processing/AudioConverter.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Platform {
class AudioSystem;
class AudioEnumerator;
class AudioEndpoint;
}

// Records one audio endpoint in shared mode and pushes its packets, stamped with the time of their
// first sample, to the connected sinks: the capture time the system gives, continued by position for
// the packets after it that have none, or, with no such time to go by, the time of reading minus the
// packet's length. Records in the format and rate of the endpoint it opens first; converting and resampling
// happen downstream. An endpoint opened later (the device came back, or another one became the default) that
// delivers another format is converted into that one, so the sinks keep what they were set up for.
class AudioInput : public AudioSource {
	Q_DECLARE_TR_FUNCTIONS(AudioInput)

public:
	// One entry of the source list, in UTF-8: what the constructor takes, and what the user sees.
	struct Source {
		std::string name, description;
	};

public:
	static const char* const SOURCE_LOOPBACK; // the default playback device, recorded in loopback
	static const char* const SOURCE_DEFAULT; // the default capture device
	// Audio that arrives within this time after the first packet is discarded (the first moments of a
	// stream are often stale or glitchy).
	static constexpr int64_t START_DELAY = 100000;

private:
	// Immutable after the constructor.
	QString m_source_name;
	bool m_is_loopback;
	std::shared_ptr<Platform::AudioSystem> m_system;
	bool m_thread_initialized_here;
	unsigned int m_sample_rate, m_channels;
	AVSampleFormat m_sample_format;

	// Created by Init on the constructing thread; m_endpoint is read only by the input thread while it
	// runs, and released by Free after it has ended.
	std::unique_ptr<Platform::AudioEnumerator> m_enumerator;
	std::unique_ptr<Platform::AudioEndpoint> m_endpoint;

	// Input thread only.
	std::vector<uint8_t> m_silence;
	// The format of the endpoint being read (Init sets the first), and while that is not the recording's, the
	// converter into it.
	AudioConverter::Format m_device_format;
	std::unique_ptr<AudioConverter> m_converter;
	// Where the input thread's timeline stands.
	struct Timeline {
		// Set at the first packet (or the first empty poll of a stream that may stall), at hrt_time_micro start_time.
		bool started = false;
		int64_t start_time = 0;
		// The capture time just after the last pushed sample, INT64_MIN before the first.
		int64_t next_time = INT64_MIN;
		// The last samples pushed were silence made up for a gap in a loopback stream.
		bool filled = false;
	};
	// When the input thread last found the endpoint again (hrt_time_micro), INT64_MIN if never.
	int64_t m_last_reopen_time;

	std::thread m_thread;
	std::atomic<bool> m_should_stop;
	// Set by the input thread while the endpoint is gone and silence goes out in its place.
	std::atomic<bool> m_source_missing;

public:
	// `source_name`: SOURCE_LOOPBACK, SOURCE_DEFAULT or an endpoint name from GetSourceList. `sample_rate`
	// is not used: the stream always runs at the device's rate. `system`: the sound service, null for
	// the platform's own. Throws WASAPIException (after logging why) if the stream can't be started.
	AudioInput(const QString& source_name, unsigned int sample_rate, std::shared_ptr<Platform::AudioSystem> system = nullptr);
	// Stops the input thread and releases the device.
	~AudioInput();

	// The two fixed entries (loopback, default), then the capture endpoints. Never fails and logs nothing.
	static std::vector<Source> GetSourceList();
	static std::vector<Source> GetSourceList(Platform::AudioSystem& system);

	// Whether the source has stopped working and silence is recorded until it comes back. Any thread.
	bool IsSourceMissing() const { return m_source_missing; }
	// The warning for the information panel while IsSourceMissing().
	QString GetSourceMissingText() const;

private:
	void Init();
	void Free();
	// The endpoint the source name means (null when a named one is not there).
	std::unique_ptr<Platform::AudioEndpoint> FindEndpoint();
	// Opens the endpoint again after it stopped working (a device unplugged, a server restarted), in the
	// format it delivers now (`format`). Null, quietly, while that is not possible. Input thread only.
	std::unique_ptr<Platform::AudioEndpoint> Reopen(AudioConverter::Format* format);
	// Pushes silence from `next_time` on, so the recording goes on, until the endpoint has been opened
	// again and delivers, or the input stops; `default_changed`: another device became the default, which
	// is no failure. Input thread only.
	void WaitForEndpoint(int64_t next_time, bool default_changed);

	// A stream that may stall while silent has no packet: silence for the time that has passed (see the .cpp).
	void FillSilentGap(Timeline* timeline);

	// The format the sinks get: the first endpoint's.
	AudioConverter::Format RecordingFormat() const;
	// From now on the endpoint delivers `format`: converted into the recording's when it differs (and
	// logged then). Input thread only.
	void UseDeviceFormat(const AudioConverter::Format& format);
	// Pushes samples in the endpoint's format, converted when needed. Input thread only.
	void PushDeviceSamples(unsigned int frames, const uint8_t* data, int64_t timestamp);
	// The endpoint's timeline ends here (silence, a hole or another endpoint follows): what the converter
	// still holds back is pushed. Input thread only.
	void EndDeviceTimeline();
	// Pushes silence in the recording's format, after EndDeviceTimeline. Input thread only.
	void PushSilence(unsigned int frames, int64_t timestamp);
	void InputThread();

};
