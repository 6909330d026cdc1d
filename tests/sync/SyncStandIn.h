#pragma once

#include "processing/Synchronizer.h"
#include "processing/SynchronizerOutput.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace synctest {

// Stands in for the output manager and keeps exactly what the synchronizer hands on: the slot of
// every video frame with the tag that identifies its image, and every audio sample at its position
// in the file. Video is BGRA (converted unchanged, so a uniform image keeps its colour and the tag
// it encodes), audio is mono float.
class RecordingOutput final : public SynchronizerOutput {

public:
	struct Frame {
		int64_t pts;
		uint32_t tag;
		bool repeated; // shares the image of the frame before it
	};

private:
	Format m_format;

	// --- protected by m_mutex (the synchronizer's thread writes, the test reads)
	mutable std::mutex m_mutex;
	std::vector<Frame> m_frames;
	std::shared_ptr<AVFrameData> m_last_data;
	std::vector<float> m_audio; // channel 0, index = sample position in the file
	int64_t m_audio_end; // position after the last sample handed on
	int64_t m_audio_discontinuities; // frames that did not start where the previous one ended
	int64_t m_zero_run, m_longest_zero_run; // exact zeros in a row
	int m_video_frames_until_failure; // AddVideoFrame throws when this reaches 0; negative = never

public:
	bool keep_audio = true; // off: only count (for long runs)
	int64_t frame_delay = 0; // what GetVideoFrameDelay answers

	static constexpr unsigned int WIDTH = 16, HEIGHT = 8;

	RecordingOutput(unsigned int frame_rate, unsigned int sample_rate, unsigned int frame_size = 1024,
					bool video = true, bool audio = true);

	// The next `frames` video frames are taken, the one after throws std::runtime_error.
	void FailAfter(int frames);

	std::vector<Frame> Frames() const;
	std::vector<float> Audio() const;
	int64_t AudioEnd() const;
	int64_t AudioDiscontinuities() const;
	int64_t LongestZeroRun() const;

	const Format* GetOutputFormat() const override { return &m_format; }
	void AddVideoFrame(std::unique_ptr<AVFrameWrapper> frame) override;
	void AddAudioFrame(std::unique_ptr<AVFrameWrapper> frame) override;
	int64_t GetVideoFrameDelay() override { return frame_delay; }

};

// Plays a scene into a synchronizer the way the capture threads would, with time as data: the
// screen is grabbed when the synchronizer asks for it (a little late, as a real grab is), and the
// sound arrives in blocks stamped with the capture time of their first sample, each pushed once
// it is complete. Every frame is a uniform image with a tag of its own; a mark makes the next frame
// a "flash" and starts a "beep" in the sound at that frame's capture time. After every push the
// synchronizer flushes, as its thread would.
class Capture {

public:
	static constexpr int64_t START = 1000000000; // clock reading of time 0 of a scene
	static constexpr float TONE = 0.1f, BEEP = 0.8f; // amplitudes: a quiet tone, the beep's level
	static constexpr int64_t BEEP_LENGTH = 20000; // us

	struct Event {
		uint32_t tag; // of the flash frame
		int64_t time; // capture time of the flash frame and of the beep's first sample (us since START)
	};

	struct Run {
		int64_t begin = 0, end = 0; // us since START
		bool video = true, audio = true;
		bool pings = false; // the screen does not change: pings instead of frames
		int64_t frame_interval = 0; // > 0: frames every so many us whatever the synchronizer asks
		int64_t jitter_min = 100, jitter_max = 2000; // us a grab lands after the wanted time
		int64_t audio_offset = 0; // the first audio block starts this much after `begin`
		unsigned int block = 480; // samples per audio block
		double audio_speed = 1.0; // the sound card's clock runs this much faster than the system clock
		bool flush = true; // flush after every push
	};

private:
	Synchronizer* m_sync;
	unsigned int m_rate;
	uint32_t m_next_tag;
	uint32_t m_seed;
	std::vector<int64_t> m_marks; // pending, ascending
	std::vector<float> m_block;
	std::vector<uint8_t> m_image;

public:
	std::vector<uint32_t> captured; // tags of the frames the synchronizer accepted, in order
	std::vector<int64_t> captured_times; // their capture times (us since START)
	int64_t grabs = 0; // frames offered
	std::vector<Event> events;
	std::vector<int64_t> wanted; // every answer of GetNextVideoTimestamp (us since START) before a grab

public:
	Capture(Synchronizer* sync, unsigned int rate);

	// The next frame captured at or after `time` flashes, and the beep starts with it.
	void Mark(int64_t time);
	void Play(const Run& run);

	// One frame or ping, one audio block, at a chosen time (us since START).
	void Frame(int64_t time, uint32_t tag);
	void Block(int64_t time, const float* samples, unsigned int count);

	static uint32_t TagOf(const uint8_t* bgra) { return uint32_t(bgra[0]) | (uint32_t(bgra[1]) << 8) | (uint32_t(bgra[2]) << 16); }

private:
	float SampleAt(int64_t time);

};

// Where picture and sound of each event ended up: the flash frame's slot time and the beep's onset
// (the first sample above half its level, searched from 100 ms before the flash), in seconds of the
// file. A flash frame that is missing gives NaN for both.
struct EventPlacement {
	double video, audio;
};
std::vector<EventPlacement> PlaceEvents(const std::vector<Capture::Event>& events, const std::vector<RecordingOutput::Frame>& frames,
										const std::vector<float>& audio, unsigned int frame_rate, unsigned int sample_rate);

}
