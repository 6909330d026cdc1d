/*
 * Implements AudioConverter. Each Convert reads the input block into float with the output's
 * channel count, sends it through the resampler only when the rates differ, and encodes the result
 * into m_output. Output timestamps are worked out backwards from the end time of the input minus
 * the resampler's input latency. Flush drains the resampler and clears m_holding, so a second
 * Flush in a row returns 0.
 */
#include "processing/AudioConverter.h"

#include "av/Exceptions.h"
#include "main/Logger.h"
#include "processing/FastResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// `count` samples, each converted by `convert`, as the bytes of `out`.
template<typename T>
void WriteSamples(const float* samples, size_t count, T (*convert)(float), std::vector<uint8_t>* out) {
	// Each sample is copied in with memcpy, so the byte buffer needs no alignment for T.
	out->resize(count * sizeof(T));
	for(size_t i = 0; i < count; ++i) {
		T s = convert(samples[i]);
		std::memcpy(out->data() + i * sizeof(T), &s, sizeof(T));
	}
}

bool IsSupported(const AudioConverter::Format& format) {
	return format.channels != 0 && format.sample_rate != 0 && (format.sample_format == AV_SAMPLE_FMT_S16
			|| format.sample_format == AV_SAMPLE_FMT_S32 || format.sample_format == AV_SAMPLE_FMT_FLT);
}

}

AudioConverter::AudioConverter(const Format& in, const Format& out) {
	if(!IsSupported(in) || !IsSupported(out)) {
		Logger::LogError("[AudioConverter::AudioConverter] " + tr("Error: Unsupported audio format!"));
		throw ResamplerException();
	}
	m_in = in;
	m_out = out;
	// Input rate over output rate; for example, 48000 to 44100 gives about 1.088.
	m_resample_ratio = double(in.sample_rate) / double(out.sample_rate);
	if(in.sample_rate != out.sample_rate)
		m_resampler = std::make_unique<FastResampler>(out.channels, 1.0f);
	m_input_end_time = 0.0;
	m_holding = false;
}

AudioConverter::~AudioConverter() = default;

unsigned int AudioConverter::Convert(const uint8_t* data, unsigned int sample_count, int64_t timestamp, int64_t* out_timestamp) {
	m_floats.Alloc(size_t(sample_count) * m_out.channels);
	ToFloat(m_in.sample_format, m_in.channels, sample_count, data, m_out.channels, m_floats.GetData());
	// Example: 480 frames at 48000 Hz starting at 1000000 us end at 1010000 us.
	m_input_end_time = double(timestamp) + double(sample_count) * 1e6 / double(m_in.sample_rate);
	if(m_resampler == nullptr) {
		*out_timestamp = timestamp;
		WriteOutput(m_floats.GetData(), sample_count);
		return sample_count;
	}
	unsigned int frames = m_resampler->Resample(m_resample_ratio, 1.0, m_floats.GetData(), sample_count, m_resampled, 0);
	m_holding = true;
	*out_timestamp = std::llround(NextOutputTime() - double(frames) * 1e6 / double(m_out.sample_rate));
	WriteOutput(m_resampled.GetData(), frames);
	return frames;
}

unsigned int AudioConverter::Flush(int64_t* out_timestamp) {
	if(!m_holding)
		return 0;
	*out_timestamp = std::llround(NextOutputTime());
	// Null input with a count of 0 asks the resampler to let out what it still holds.
	unsigned int frames = m_resampler->Resample(m_resample_ratio, 1.0, nullptr, 0, m_resampled, 0);
	m_holding = false;
	WriteOutput(m_resampled.GetData(), frames);
	return frames;
}

double AudioConverter::NextOutputTime() const {
	return m_input_end_time - m_resampler->GetInputLatency() * 1e6 / double(m_in.sample_rate);
}

void AudioConverter::WriteOutput(const float* samples, unsigned int frames) {
	size_t count = size_t(frames) * m_out.channels;
	switch(m_out.sample_format) {
		case AV_SAMPLE_FMT_S16: WriteSamples<int16_t>(samples, count, FloatToS16, &m_output); break;
		case AV_SAMPLE_FMT_S32: WriteSamples<int32_t>(samples, count, FloatToS32, &m_output); break;
		default: WriteSamples<float>(samples, count, [](float x) { return x; }, &m_output); break;
	}
}

void AudioConverter::ToFloat(AVSampleFormat format, unsigned int channels, unsigned int sample_count, const uint8_t* data,
							 unsigned int out_channels, float* out) {

	// Reads sample `c` of frame `i` as float.
	auto read = [&](size_t i, unsigned int c) -> float {
		// k indexes samples across interleaved frames; the byte offset is k times the sample size.
		size_t k = i * channels + c;
		switch(format) {
			case AV_SAMPLE_FMT_S16: {
				int16_t s;
				std::memcpy(&s, data + k * 2, 2);
				// Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
				return float(s) * (1.0f / 32768.0f);
			}
			case AV_SAMPLE_FMT_S32: {
				int32_t s;
				std::memcpy(&s, data + k * 4, 4);
				return float(s) * (1.0f / 2147483648.0f);
			}
			case AV_SAMPLE_FMT_FLT: {
				float s;
				std::memcpy(&s, data + k * 4, 4);
				return s;
			}
			default:
				return 0.0f;
		}
	};

	for(size_t i = 0; i < sample_count; ++i) {
		float* o = out + i * out_channels;
		if(channels == out_channels) {
			for(unsigned int c = 0; c < out_channels; ++c)
				o[c] = read(i, c);
		} else if(channels == 1 && out_channels == 2) {
			o[0] = o[1] = read(i, 0);
		} else if(channels == 2 && out_channels == 1) {
			o[0] = (read(i, 0) + read(i, 1)) * 0.5f;
		} else if(channels > out_channels) {
			for(unsigned int c = 0; c < out_channels; ++c)
				o[c] = read(i, c);
		} else {
			for(unsigned int c = 0; c < channels; ++c)
				o[c] = read(i, c);
			for(unsigned int c = channels; c < out_channels; ++c)
				o[c] = 0.0f;
		}
	}
}

int16_t AudioConverter::FloatToS16(float x) {
	// Example: 1.0f scales to 32768 and is clamped to 32767, while -1.0f stays at -32768.
	return int16_t(std::lrintf(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
}

int32_t AudioConverter::FloatToS32(float x) {
	// The clamp is done in double, because float cannot hold 2147483647 exactly.
	return int32_t(std::lrint(std::clamp(double(x) * 2147483648.0, -2147483648.0, 2147483647.0)));
}
