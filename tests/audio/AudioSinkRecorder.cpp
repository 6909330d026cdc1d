/*
 * Records what reaches a sink as events under one mutex, and lets tests block on a condition
 * variable until enough frames or events have arrived. ReadAudioSamples and ReadAudioHole append
 * events and notify waiters; Events, Frames and the wait methods read under the same lock. Floats
 * turns a recorded packet back into float samples, and ToneAmplitude measures one frequency in it.
 */
#include "audio/AudioSinkRecorder.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace audiotest {

std::vector<float> AudioEvent::Floats() const {
	// Samples are interleaved, so n counts every channel of every frame; formats other than S16,
	// S32 and FLT stay zero.
	size_t n = size_t(sample_count) * channels;
	std::vector<float> out(n, 0.0f);
	for(size_t i = 0; i < n; ++i) {
		if(format == AV_SAMPLE_FMT_S16) {
			int16_t s;
			memcpy(&s, data.data() + 2 * i, 2);
			out[i] = float(s) / 32768.0f;
		} else if(format == AV_SAMPLE_FMT_S32) {
			int32_t s;
			memcpy(&s, data.data() + 4 * i, 4);
			// Dividing in double keeps full 32-bit precision before rounding once, so INT32_MIN
			// maps to exactly -1.0.
			out[i] = float(double(s) / 2147483648.0);
		} else if(format == AV_SAMPLE_FMT_FLT) {
			memcpy(&out[i], data.data() + 4 * i, 4);
		}
	}
	return out;
}

AudioSinkRecorder::~AudioSinkRecorder() {
	ConnectBaseSource(nullptr, 0);
}

void AudioSinkRecorder::ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
										 unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	AudioEvent e;
	e.channels = channels;
	e.sample_rate = sample_rate;
	e.format = format;
	e.sample_count = sample_count;
	// Copies frames times channels times bytes per sample.
	e.data.assign(data, data + size_t(sample_count) * channels * av_get_bytes_per_sample(format));
	e.timestamp = timestamp;
	std::lock_guard<std::mutex> lock(m_mutex);
	m_events.push_back(std::move(e));
	m_changed.notify_all();
}

void AudioSinkRecorder::ReadAudioHole() {
	AudioEvent e;
	e.hole = true;
	std::lock_guard<std::mutex> lock(m_mutex);
	m_events.push_back(std::move(e));
	m_changed.notify_all();
}

std::vector<AudioEvent> AudioSinkRecorder::Events() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_events;
}

size_t AudioSinkRecorder::Frames() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	size_t frames = 0;
	for(const AudioEvent& e : m_events)
		frames += e.sample_count;
	return frames;
}

bool AudioSinkRecorder::WaitForFrames(size_t frames, std::chrono::milliseconds timeout) {
	std::unique_lock<std::mutex> lock(m_mutex);
	// The predicate's final value is returned, so false means the timeout passed first; the sum is
	// recomputed on each wake.
	return m_changed.wait_for(lock, timeout, [&]() {
		size_t n = 0;
		for(const AudioEvent& e : m_events)
			n += e.sample_count;
		return n >= frames;
	});
}

bool AudioSinkRecorder::WaitForEvents(size_t count, std::chrono::milliseconds timeout) {
	std::unique_lock<std::mutex> lock(m_mutex);
	return m_changed.wait_for(lock, timeout, [&]() { return m_events.size() >= count; });
}

double ToneAmplitude(const float* samples, size_t frames, unsigned int channels, unsigned int channel, double sample_rate,
					 double frequency_hz) {
	double re = 0.0, im = 0.0;
	double w = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
	for(size_t i = 0; i < frames; ++i) {
		double x = samples[i * channels + channel];
		re += x * std::cos(w * double(i));
		im -= x * std::sin(w * double(i));
	}
	// A single-bin transform: over whole periods, a sine of amplitude A gives magnitude A times
	// frames over 2, so doubling and dividing returns A.
	return 2.0 * std::sqrt(re * re + im * im) / double(frames);
}

}
