/*
 * Mixes two audio inputs into one stereo float stream. Each push is converted to interleaved
 * stereo float and linearly resampled to OUTPUT_SAMPLE_RATE. Input 1's frames wait in a capped
 * queue. Each push from input 0 adds the waiting input 1 frames to its own, clamps the result and
 * pushes it with input 0's timestamp. A hole on input 0 clears everything and is passed on; a hole
 * on input 1 clears only its own state.
 */
#include "input/AudioMixer.h"

#include <algorithm>
#include <cstring>

namespace {

// `index` counts samples of T, not bytes.
template<typename T>
inline T LoadSample(const uint8_t* data, size_t index) {
	// Sources give no alignment promise.
	T value;
	memcpy(&value, data + index * sizeof(T), sizeof(T));
	return value;
}

template<typename T, typename F>
void ConvertFrames(const uint8_t* data, unsigned int channels, unsigned int sample_count, float* out, F convert) {
	// The first channel becomes left and the second right, and mono is duplicated. For 6 channels,
	// frame 2 reads samples 12 and 13, and the rest are dropped.
	size_t right_offset = (channels >= 2)? 1 : 0;
	for(size_t i = 0; i < sample_count; ++i) {
		size_t base = i * channels;
		out[2 * i] = convert(LoadSample<T>(data, base));
		out[2 * i + 1] = convert(LoadSample<T>(data, base + right_offset));
	}
}

}

AudioMixer::Input::~Input() {
	// The mixer disconnects both inputs before its own state goes; this covers an input on its own.
	ConnectBaseSource(nullptr, 0);
}

void AudioMixer::Input::ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
										 unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	m_mixer->OnSamples(m_index, channels, sample_rate, format, sample_count, data, timestamp);
}

void AudioMixer::Input::ReadAudioHole() {
	m_mixer->OnHole(m_index);
}

// Index 0 is the input that drives output timing; index 1 is only mixed in.
AudioMixer::AudioMixer() : m_inputs{Input(this, 0), Input(this, 1)} {
}

AudioMixer::~AudioMixer() {
	// Waits for pushes in progress: they run the mixer's code, whose members go right after this body.
	m_inputs[0].ConnectBaseSource(nullptr, 0);
	m_inputs[1].ConnectBaseSource(nullptr, 0);
}

// Unknown formats give silence of the right length, so timing downstream still holds.
void AudioMixer::ConvertToStereo(AVSampleFormat format, unsigned int channels, unsigned int sample_count, const uint8_t* data,
								 std::vector<float>& out) {
	out.resize(size_t(sample_count) * 2);
	switch(format) {
		case AV_SAMPLE_FMT_S16: {
			ConvertFrames<int16_t>(data, channels, sample_count, out.data(), [](int16_t s) {
				return float(s) * (1.0f / 32768.0f);
			});
			break;
		}
		case AV_SAMPLE_FMT_S32: {
			ConvertFrames<int32_t>(data, channels, sample_count, out.data(), [](int32_t s) {
				// Scaled in double before rounding, so full-range int32 maps into [-1, 1).
				return float(double(s) * (1.0 / 2147483648.0));
			});
			break;
		}
		case AV_SAMPLE_FMT_FLT: {
			ConvertFrames<float>(data, channels, sample_count, out.data(), [](float s) {
				return s;
			});
			break;
		}
		default: {
			std::fill(out.begin(), out.end(), 0.0f);
			break;
		}
	}
}

// Linear interpolation that carries the last frame and the fractional read position across calls.
// With a step of 0.5, four frames and no previous frame, positions 0 to 2.5 give six output
// frames. The loop ends at 3.0, which is stored as 0.0 relative to the kept last frame.
void AudioMixer::ResampleFrames(Resampler& resampler, unsigned int sample_rate, const float* in, size_t frame_count,
								std::vector<float>& out) {
	if(frame_count == 0)
		return;

	// y[j] is the previous frame for j == 0 when there is one, else in[j - offset].
	size_t offset = resampler.has_previous? 1 : 0;
	size_t m = frame_count + offset;
	auto left = [&](size_t j) -> double { return (j < offset)? resampler.previous_left : in[2 * (j - offset)]; };
	auto right = [&](size_t j) -> double { return (j < offset)? resampler.previous_right : in[2 * (j - offset) + 1]; };

	double step = double(sample_rate) / double(OUTPUT_SAMPLE_RATE);
	double position = resampler.position;
	out.reserve(out.size() + 2 * (size_t(std::max(0.0, (double(m) - position) / step)) + 2));
	// Interpolation needs y[i + 1], so the loop stops before the last frame.
	while(position + 1.0 < double(m)) {
		size_t i = size_t(position);
		double t = position - double(i);
		out.push_back(float(left(i) * (1.0 - t) + left(i + 1) * t));
		out.push_back(float(right(i) * (1.0 - t) + right(i + 1) * t));
		position += step;
	}

	resampler.has_previous = true;
	resampler.previous_left = in[2 * (frame_count - 1)];
	resampler.previous_right = in[2 * (frame_count - 1) + 1];
	// The last frame becomes y[0] on the next call, so the position is rebased onto it.
	resampler.position = position - double(m - 1);
}

void AudioMixer::OnSamples(unsigned int index, unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
						   unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	if(channels == 0 || sample_rate == 0 || sample_count == 0)
		return;
	// This serializes both inputs, which share the scratch buffers, queues and resamplers.
	std::lock_guard<std::mutex> lock(m_mutex);

	ConvertToStereo(format, channels, sample_count, data, m_stereo);
	m_resampled.clear();
	ResampleFrames(m_resamplers[index], sample_rate, m_stereo.data(), sample_count, m_resampled);

	if(index == 1) {
		m_secondary_queue.insert(m_secondary_queue.end(), m_resampled.begin(), m_resampled.end());
		// Sizes count floats (two per frame). Past the cap, only the newest SECONDARY_QUEUE_KEEP
		// values survive.
		if(m_secondary_queue.size() > SECONDARY_QUEUE_MAX)
			m_secondary_queue.erase(m_secondary_queue.begin(), m_secondary_queue.end() - SECONDARY_QUEUE_KEEP);
	} else {
		m_primary_queue.insert(m_primary_queue.end(), m_resampled.begin(), m_resampled.end());
		// Only input 0 produces output, so input 1 alone never pushes.
		Flush(timestamp);
	}
}

void AudioMixer::OnHole(unsigned int index) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(index == 1) {
		m_secondary_queue.clear();
		m_resamplers[1] = Resampler();
	} else {
		m_primary_queue.clear();
		m_secondary_queue.clear();
		ResetResamplers();
		PushAudioHole();
	}
}

void AudioMixer::Flush(int64_t timestamp) {
	if(m_primary_queue.empty())
		return;

	size_t samples = m_primary_queue.size();
	// Input 1 covers only what it has. Its excess stays queued for the next flush, and any
	// shortfall leaves primary samples unmixed.
	size_t mixed = std::min(samples, m_secondary_queue.size());
	m_mix.assign(m_primary_queue.begin(), m_primary_queue.end());
	for(size_t i = 0; i < mixed; ++i)
		m_mix[i] += m_secondary_queue[i];
	m_primary_queue.clear();
	m_secondary_queue.erase(m_secondary_queue.begin(), m_secondary_queue.begin() + mixed);
	for(float& s : m_mix)
		s = std::clamp(s, -1.0f, 1.0f);

	// The pairs are interleaved, so the frame count is half the float count.
	PushAudioSamples(OUTPUT_CHANNELS, OUTPUT_SAMPLE_RATE, AV_SAMPLE_FMT_FLT, unsigned(samples / 2),
					 reinterpret_cast<const uint8_t*>(m_mix.data()), timestamp);
}

void AudioMixer::ResetResamplers() {
	m_resamplers[0] = Resampler();
	m_resamplers[1] = Resampler();
}
