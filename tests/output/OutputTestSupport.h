#pragma once

#include "av/AVWrapper.h"
#include "output/AudioEncoder.h"
#include "output/Muxer.h"
#include "output/VideoEncoder.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace outputtest {

// The luma level that frame `index` of a generated video carries in its top rows, so that decoded
// first and last frames can be recognised.
int FrameLevel(unsigned int index);

// A frame of the encoder's size and pixel format: flat luma FrameLevel(index) in the top half, a
// white square that moves with the index in the bottom half, neutral chroma. pts = index.
std::unique_ptr<AVFrameWrapper> MakeVideoFrame(VideoEncoder* encoder, unsigned int index);

// `samples` samples of a 440 Hz sine in the encoder's format, starting at sample `first_sample`
// (which is also the pts).
std::unique_ptr<AVFrameWrapper> MakeAudioFrame(AudioEncoder* encoder, int64_t first_sample, unsigned int samples);

// Polls `done` every few milliseconds; false after `timeout_ms`.
template<typename F>
bool WaitFor(F done, int timeout_ms = 60000);

// What reading a file back with libavformat/libavcodec found.
struct StreamReport {
	AVMediaType m_type = AVMEDIA_TYPE_UNKNOWN;
	AVCodecID m_codec_id = AV_CODEC_ID_NONE;
	unsigned int m_packets = 0;
	unsigned int m_decoded_frames = 0;
	uint64_t m_decoded_samples = 0;
	int m_first_level = -1, m_last_level = -1; // mean luma of the top rows of the first/last decoded frame
	bool m_monotonic = true; // dts strictly increasing in file order
	double m_end_time = 0.0; // seconds: the largest pts + duration
};
struct FileReport {
	bool m_opened = false;
	std::vector<StreamReport> m_streams;
	// For each packet in file order: its stream and its time in seconds.
	std::vector<std::pair<int, double>> m_packet_times;
	// The largest amount by which a packet's time lies behind a packet of another stream that
	// was stored before it.
	double MaxInterleaveLag() const;
};
FileReport ReadFile(const QString& file);

template<typename F>
bool WaitFor(F done, int timeout_ms) {
	for(int t = 0; t < timeout_ms; t += 5) {
		if(done())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return done();
}

}
