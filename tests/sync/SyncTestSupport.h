#pragma once

#include "output/OutputManager.h"
#include "processing/Synchronizer.h"
#include "support/MediaReader.h"

#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

namespace synctest {

// Feeds a real output manager (and so a real file) with generated images and audio carrying chosen
// timestamps, the way the capture threads would, only faster than real time: the synchronizer is
// flushed as its thread would do it. For the few tests that check whole files; exact timing is
// checked with the stand-in output (SyncStandIn.h).
class SyncDriver {

public:
	static constexpr unsigned int WIDTH = 320, HEIGHT = 240, FPS = 30, RATE = 48000;
	static constexpr int64_t START = 1000000000; // an arbitrary clock reading for "time zero"

	QTemporaryDir dir;
	QString file;
	std::unique_ptr<OutputManager> output;

	// Default: Matroska, H.264 (fast preset) and 16-bit PCM audio.
	static OutputSettings DefaultSettings(const QString& file);
	explicit SyncDriver(OutputSettings settings = OutputSettings());

	Synchronizer* Sync() { return output->GetSynchronizer(); }

	// A frame of one colour (B, G, R) at time t (us since START).
	void Video(int64_t t, uint8_t b, uint8_t g, uint8_t r);
	// `count` samples of a 1 kHz sine at RATE, stereo float, as the input sees them: the block's
	// timestamp is `t` (us since START), the sine's phase follows `first_sample`.
	void Audio(int64_t t, int64_t first_sample, unsigned int count, unsigned int rate = RATE);

	// Streams video frames every `frame_interval` us and audio blocks of `block` samples from
	// t_begin to t_end. The audio clock runs `speed` times the system clock (1.01 = 1 % fast).
	// The synchronizer is flushed as it goes, so its buffers never overflow.
	struct Stream {
		int64_t t_begin = 0, t_end = 0;
		int64_t frame_interval = 10000;
		unsigned int block = 480;
		double speed = 1.0;
		bool video = true, audio = true;
		bool pings_only = false; // pings instead of frames (a still screen)
	};
	void Run(const Stream& s);

	// Hands on what is aligned, as the synchronizer's thread would.
	void Pace();

	// Finishes the file, waits for the encoders and reads it back.
	testsupport::DecodedFile Finish();

private:
	int64_t m_audio_sample = 0;  // next input sample number
	int64_t m_last_pace = 0;
	std::vector<uint8_t> m_image;
	std::vector<float> m_audio;

};

}
