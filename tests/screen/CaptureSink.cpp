/*
 * Test sink that stores copies of the video frames a source pushes into it. One mutex guards the
 * count, the kept frames and the next wanted timestamp, so a capture thread can write while the
 * test reads. ReadVideoFrame copies and counts each frame and wakes WaitForFrames, and the getters
 * return copies taken under the lock.
 */
#include "screen/CaptureSink.h"

#include "av/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace testsupport {

uint32_t CaptureSink::Frame::Pixel(unsigned int x, unsigned int y) const {
	uint32_t value;
	// memcpy reads the 4 bytes without needing uint32_t alignment; for example, (2, 1) in a
	// 10-wide frame starts at byte (1 * 10 + 2) * 4 = 48.
	memcpy(&value, pixels.data() + ((size_t) y * width + x) * 4, 4);
	return value;
}

CaptureSink::CaptureSink(int64_t interval_us, size_t keep)
	: m_interval(interval_us), m_keep(keep), m_next_timestamp(INT64_MIN + 1), m_frame_count(0) {}

CaptureSink::~CaptureSink() {
	ConnectVideoSource(nullptr);
}

int64_t CaptureSink::GetNextVideoTimestamp() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_next_timestamp;
}

void CaptureSink::ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
								 AVPixelFormat format, int colorspace, int64_t timestamp) {
	EXPECT_EQ(format, AV_PIX_FMT_BGRA);
	EXPECT_EQ(colorspace, 5);
	Frame frame = {width, height, timestamp, {}};
	if(m_keep != 0) {
		frame.pixels.resize((size_t) width * height * 4);
		// Rows are copied one by one because the source stride may exceed width * 4.
		for(unsigned int row = 0; row < height; ++row) {
			memcpy(frame.pixels.data() + (size_t) row * width * 4, data[0] + (ptrdiff_t) row * stride[0], (size_t) width * 4);
		}
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_interval != 0)
		m_next_timestamp = ((m_next_timestamp == INT64_MIN + 1)? timestamp : m_next_timestamp) + m_interval;
	++m_frame_count;
	if(m_keep != 0) {
		m_frames.push_back(std::move(frame));
		while(m_frames.size() > m_keep)
			m_frames.pop_front();
	}
	m_condition.notify_all();
}

bool CaptureSink::WaitForFrames(unsigned int count, int timeout_ms) {
	std::unique_lock<std::mutex> lock(m_mutex);
	// The predicate covers counts reached before the call and spurious wake-ups; on time-out its
	// value is returned.
	return m_condition.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_frame_count >= count; });
}

unsigned int CaptureSink::GetFrameCount() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_frame_count;
}

std::deque<CaptureSink::Frame> CaptureSink::GetFrames() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_frames;
}

CaptureSink::Frame CaptureSink::GetLastFrame() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_frames.empty()? Frame{0, 0, 0, {}} : m_frames.back();
}

void CaptureSink::Clear() {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_frame_count = 0;
	m_frames.clear();
}

}
