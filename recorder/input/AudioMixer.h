#pragma once

#include "av/SourceSink.h"

#include <mutex>
#include <vector>

// Joins two audio sources into one 48000 Hz stereo float stream. Each input is converted to stereo float
// and resampled linearly to 48000 Hz; input 0 (the primary) drives the output, and whatever input 1
// (the secondary) has delivered is added to it in arrival order. The secondary's timestamps are not
// used: while it is behind, the primary passes through alone, and when it runs more than 2 s ahead,
// its oldest audio is dropped down to 1 s.
class AudioMixer : public AudioSource {

public:
	static constexpr unsigned int OUTPUT_CHANNELS = 2;
	static constexpr unsigned int OUTPUT_SAMPLE_RATE = 48000;
	// Secondary queue limits, in floats (2 per frame).
	static constexpr size_t SECONDARY_QUEUE_MAX = 192000;
	static constexpr size_t SECONDARY_QUEUE_KEEP = 96000;

	// Connect a source to input 0 or 1 with ConnectAudioSource. Calls arrive on that source's thread.
	class Input : public AudioSink {

	private:
		AudioMixer* m_mixer;
		unsigned int m_index;

	public:
		Input(AudioMixer* mixer, unsigned int index) : m_mixer(mixer), m_index(index) {}
		~Input() override;
		void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
							  unsigned int sample_count, const uint8_t* data, int64_t timestamp) override;
		void ReadAudioHole() override;

	};

	// State of one linear interpolator.
	struct Resampler {
		bool has_previous = false;
		float previous_left = 0.0f, previous_right = 0.0f;
		// Position of the next output frame, in input frames from the previous frame (or from the first new
		// frame when there is none).
		double position = 0.0;
	};

private:
	Input m_inputs[2];

	// --- m_mutex serialises both inputs and guards everything below. Held while pushing to the sinks.
	std::mutex m_mutex;
	Resampler m_resamplers[2];
	std::vector<float> m_primary_queue, m_secondary_queue;
	std::vector<float> m_stereo, m_resampled, m_mix;

public:
	AudioMixer();
	// Disconnects both inputs first, so no source calls in while the mixer goes away.
	~AudioMixer();

	Input* GetInput(unsigned int index) { return &m_inputs[index]; }

	// Interleaved stereo float of `sample_count` frames into `out` (resized). Channels beyond the second are
	// ignored, a single channel goes to both sides, unknown formats give silence.
	static void ConvertToStereo(AVSampleFormat format, unsigned int channels, unsigned int sample_count, const uint8_t* data,
								std::vector<float>& out);
	// Appends the stereo frames `in`, resampled from `sample_rate` to 48000 Hz, to `out`, continuing
	// seamlessly from the previous call on the same resampler.
	static void ResampleFrames(Resampler& resampler, unsigned int sample_rate, const float* in, size_t frame_count,
							   std::vector<float>& out);

private:
	void OnSamples(unsigned int index, unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
				   unsigned int sample_count, const uint8_t* data, int64_t timestamp);
	void OnHole(unsigned int index);

	// With m_mutex held.
	void Flush(int64_t timestamp);
	void ResetResamplers();

};
