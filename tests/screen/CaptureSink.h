#pragma once

#include "av/SourceSink.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace testsupport {

// A video sink that asks for frames at a fixed interval (0: at once) and keeps copies of the last
// frames it got, packed (stride = 4 x width).
class CaptureSink : public VideoSink {

public:
	struct Frame {
		unsigned int width, height;
		int64_t timestamp;
		std::vector<uint8_t> pixels;

		uint32_t Pixel(unsigned int x, unsigned int y) const;
	};

private:
	int64_t m_interval;
	size_t m_keep;

	// --- protected by m_mutex
	mutable std::mutex m_mutex;
	std::condition_variable m_condition;
	int64_t m_next_timestamp;
	unsigned int m_frame_count;
	std::deque<Frame> m_frames;

public:
	// Wants a frame every `interval_us` microseconds and keeps the last `keep` frames.
	explicit CaptureSink(int64_t interval_us, size_t keep = 1000);
	~CaptureSink() override;

	int64_t GetNextVideoTimestamp() override;
	int64_t GetVideoFrameInterval() override { return m_interval; }
	void ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
						AVPixelFormat format, int colorspace, int64_t timestamp) override;

	// Waits until `count` frames have arrived since construction (or Clear). False after `timeout_ms`.
	bool WaitForFrames(unsigned int count, int timeout_ms = 5000);
	unsigned int GetFrameCount() const;
	std::deque<Frame> GetFrames() const;
	Frame GetLastFrame() const;
	void Clear();

};

}
