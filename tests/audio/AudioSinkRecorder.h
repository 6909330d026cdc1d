#pragma once

#include "av/SourceSink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace audiotest {

// One call a source made on a sink.
struct AudioEvent {
	bool hole = false;
	unsigned int channels = 0, sample_rate = 0;
	AVSampleFormat format = AV_SAMPLE_FMT_NONE;
	unsigned int sample_count = 0;
	std::vector<uint8_t> data;
	int64_t timestamp = 0;

	// The samples as floats (S16, S32 and FLT), interleaved.
	std::vector<float> Floats() const;
};

// Records every call, from whatever thread the source pushes on.
class AudioSinkRecorder : public AudioSink {

private:
	// --- m_mutex guards m_events.
	mutable std::mutex m_mutex;
	std::condition_variable m_changed;
	std::vector<AudioEvent> m_events;

public:
	~AudioSinkRecorder();

	void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format, unsigned int sample_count,
						  const uint8_t* data, int64_t timestamp) override;
	void ReadAudioHole() override;

	std::vector<AudioEvent> Events() const;
	// Waits until at least `frames` frames of samples have arrived; false on timeout.
	bool WaitForFrames(size_t frames, std::chrono::milliseconds timeout);
	bool WaitForEvents(size_t count, std::chrono::milliseconds timeout);
	size_t Frames() const;

};

// Amplitude of the `frequency_hz` component of `channel` of interleaved samples (a single DFT bin).
// Exact for a sine with a whole number of periods in the block.
double ToneAmplitude(const float* samples, size_t frames, unsigned int channels, unsigned int channel, double sample_rate,
					 double frequency_hz);

}
