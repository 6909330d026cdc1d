#pragma once

#include "av/AVWrapper.h"

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

// Where the synchronizer's timeline goes: the output manager in the program, a recording stand-in
// in tests. This is all the synchronizer knows of the output.
//
// Threads: GetOutputFormat is read once, by the synchronizer's constructor. The other operations are
// called with the synchronizer's shared lock held, by whichever thread flushes: the synchronizer's
// own, the caller of NewSegment, Flush or the destructor, or an audio capture thread that starts a
// new segment. So an implementation must never call back into the synchronizer, and must return
// quickly: the capture threads wait for that lock. An exception it throws ends the synchronizer's
// thread (HasErrorOccurred) or goes to the caller of the flushing operation.
class SynchronizerOutput {

public:
	// The streams the synchronizer has to produce: what the encoders chose. Fixed before the
	// synchronizer is created and never changed afterwards, so it is read without a lock.
	struct Format {
		bool video_enabled = false;
		unsigned int video_width = 0, video_height = 0;
		unsigned int video_frame_rate = 0; // frames per second, at least 1 when video is enabled
		AVPixelFormat video_pixel_format = AV_PIX_FMT_NONE;
		int video_colorspace = 0; // the converters' colour-space code (1 = BT.709, 5 = BT.601)

		bool audio_enabled = false;
		unsigned int audio_channels = 0;
		unsigned int audio_sample_rate = 0;
		unsigned int audio_frame_size = 0; // samples per channel in every audio frame
		AVSampleFormat audio_sample_format = AV_SAMPLE_FMT_NONE;
	};

public:
	virtual const Format* GetOutputFormat() const = 0;

	// A video frame at the output size and pixel format. Its pts is its frame slot: slot n is shown
	// from n / video_frame_rate seconds on. Slots only grow; a slot without a frame shows the previous
	// frame longer.
	virtual void AddVideoFrame(std::unique_ptr<AVFrameWrapper> frame) = 0;

	// An audio frame of exactly audio_frame_size samples per channel in the output sample format.
	// Its pts is the position of its first sample in the file's sound (the first frame has pts 0), so
	// sound and picture start together. Audio has no gaps: every sample position is handed on exactly
	// once.
	virtual void AddAudioFrame(std::unique_ptr<AVFrameWrapper> frame) = 0;

	// Microseconds of back-pressure, asked after every video frame: the synchronizer pays for them
	// with empty frame slots, lowering the frame rate while the encoders fall behind. 0 = none.
	virtual int64_t GetVideoFrameDelay() = 0;

protected:
	// Nobody deletes an output through this interface.
	~SynchronizerOutput() = default;

};
