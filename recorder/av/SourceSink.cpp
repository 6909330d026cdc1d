/*
 * Wires sinks to sources and carries out every push. Each source keeps its sinks in a vector
 * sorted by descending priority, guarded by m_mutex. A sink changes that vector through
 * ConnectBaseSource, and the source's destructor clears it and nulls each sink's back pointer.
 * Every push walks the vector with the mutex held, so a disconnect from another thread blocks
 * until the push returns. For the optional callbacks, the base implementations set a flag the
 * first time they run, and from then on the source skips that sink without a virtual call.
 */
#include "av/SourceSink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

BaseSource::~BaseSource() {
	std::lock_guard<std::mutex> lock(m_mutex);
	// Nulling the back pointers means a sink that outlives its source will not later lock this
	// destroyed mutex when it disconnects.
	for(SinkData& s : m_sinks)
		s.sink->m_source = nullptr;
	m_sinks.clear();
}

BaseSink::~BaseSink() {
	if(m_source != nullptr) {
		// Too late: the derived part is gone while the source's thread may still call it.
#ifndef NDEBUG
		std::fprintf(stderr, "BaseSink %p destroyed while still connected: its class must disconnect at the top of its "
					 "own destructor.\n", static_cast<void*>(this));
		std::abort();
#endif
		ConnectBaseSource(nullptr, 0);
	}
}

void BaseSink::ConnectBaseSource(BaseSource* source, int priority) {
	// The current source may be destroyed concurrently only by its owner, who also owns the order of
	// destruction; reading m_source here follows the rule that sinks and sources are wired on one thread.
	if(source == m_source && priority == m_priority)
		return;
	if(m_source != nullptr) {
		// Taking the old source's mutex is what makes this call wait for a push in progress on
		// that source's thread.
		std::lock_guard<std::mutex> lock(m_source->m_mutex);
		auto& sinks = m_source->m_sinks;
		auto it = std::find_if(sinks.begin(), sinks.end(), [this](const BaseSource::SinkData& s) { return s.sink == this; });
		if(it != sinks.end())
			sinks.erase(it);
	}
	m_source = source;
	m_priority = priority;
	if(source != nullptr) {
		std::lock_guard<std::mutex> lock(source->m_mutex);
		auto& sinks = source->m_sinks;
		// With the comparator s.priority < p, upper_bound finds the first sink of lower priority.
		// For example, inserting priority 0 into [5, 0, 0, -1] lands at index 3, after the
		// existing zeros and before -1.
		auto it = std::upper_bound(sinks.begin(), sinks.end(), priority, [](int p, const BaseSource::SinkData& s) {
			return s.priority < p;
		});
		sinks.insert(it, BaseSource::SinkData{this, priority});
	}
}

void VideoSource::PushVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
								 AVPixelFormat format, int colorspace, int64_t timestamp) {
	std::lock_guard<std::mutex> lock(m_mutex);
	for(SinkData& s : m_sinks)
		static_cast<VideoSink*>(s.sink)->ReadVideoFrame(width, height, data, stride, format, colorspace, timestamp);
}

void VideoSource::PushVideoPing(int64_t timestamp) {
	std::lock_guard<std::mutex> lock(m_mutex);
	for(SinkData& s : m_sinks) {
		VideoSink* sink = static_cast<VideoSink*>(s.sink);
		if(!sink->m_base_video_ping)
			sink->ReadVideoPing(timestamp);
	}
}

int64_t VideoSource::CalculateNextVideoTimestamp(int64_t* interval) {
	std::lock_guard<std::mutex> lock(m_mutex);
	for(SinkData& s : m_sinks) {
		VideoSink* sink = static_cast<VideoSink*>(s.sink);
		// This sink is known to use the base version, which only answers INT64_MIN, so asking it
		// again would change nothing.
		if(sink->m_base_next_video_timestamp)
			continue;
		int64_t t = sink->GetNextVideoTimestamp();
		if(t != INT64_MIN) {
			// The interval comes from the same sink whose timestamp wins, so both describe one
			// grid.
			if(interval != nullptr)
				*interval = sink->GetVideoFrameInterval();
			return t;
		}
	}
	return INT64_MIN;
}

void AudioSource::PushAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
								   unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	std::lock_guard<std::mutex> lock(m_mutex);
	for(SinkData& s : m_sinks)
		static_cast<AudioSink*>(s.sink)->ReadAudioSamples(channels, sample_rate, format, sample_count, data, timestamp);
}

void AudioSource::PushAudioHole() {
	std::lock_guard<std::mutex> lock(m_mutex);
	for(SinkData& s : m_sinks) {
		AudioSink* sink = static_cast<AudioSink*>(s.sink);
		if(!sink->m_base_audio_hole)
			sink->ReadAudioHole();
	}
}

int64_t VideoSink::GetNextVideoTimestamp() {
	// The flag is set under the source's mutex, because this only runs from
	// CalculateNextVideoTimestamp.
	m_base_next_video_timestamp = true;
	return INT64_MIN;
}

void VideoSink::ReadVideoPing(int64_t timestamp) {
	(void) timestamp;
	m_base_video_ping = true;
}

void AudioSink::ReadAudioHole() {
	m_base_audio_hole = true;
}
