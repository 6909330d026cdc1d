#pragma once

#include "av/TempBuffer.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

class FastResampler;

// Converts blocks of interleaved audio from one format (sample format, channels, rate) into another, for a
// source whose device changed its format while its sinks keep the format they were set up with. The samples
// are read as float, their channels mapped (see ToFloat), the rate changed by the resampler (without any
// change of speed) and written in the target's sample format, clamped to its range.
//
// Each output block is stamped with the capture time of its first sample, worked out from the input's
// timestamps and what the resampler still holds back (a few dozen frames), so the output keeps the input's
// timeline. Where the input's timeline ends (a gap or a hole follows), Flush lets out what is held back.
//
// Not thread-safe: one thread at a time.
class AudioConverter {
	Q_DECLARE_TR_FUNCTIONS(AudioConverter)

public:
	struct Format {
		unsigned int channels = 0, sample_rate = 0;
		AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE; // S16, S32 or FLT
		bool operator==(const Format&) const = default;
	};

private:
	// Immutable.
	Format m_in, m_out;
	// Null when both rates are the same.
	std::unique_ptr<FastResampler> m_resampler;
	double m_resample_ratio;

	TempBuffer<float> m_floats, m_resampled;
	std::vector<uint8_t> m_output;
	// The capture time just after the last input frame (INT64_MIN before the first), and whether the resampler
	// holds input whose output has not come out yet.
	double m_input_end_time;
	bool m_holding;

public:
	// Throws std::bad_alloc, or ResamplerException (after logging) for a format it can't convert.
	AudioConverter(const Format& in, const Format& out);
	~AudioConverter();

	AudioConverter(const AudioConverter&) = delete;
	AudioConverter& operator=(const AudioConverter&) = delete;

	// Converts `sample_count` frames in the input format whose first frame was captured at `timestamp`
	// (microseconds). Returns how many output frames are at GetData() (a few fewer than the rates say while the
	// resampler fills up) and sets `out_timestamp` to the capture time of the first.
	unsigned int Convert(const uint8_t* data, unsigned int sample_count, int64_t timestamp, int64_t* out_timestamp);
	// The input's timeline ends here: lets out what the resampler holds back, like Convert. The next input
	// starts afresh.
	unsigned int Flush(int64_t* out_timestamp);
	// The output of the last Convert or Flush, in the output format; valid until the next call.
	const uint8_t* GetData() const { return m_output.data(); }

	// Reads `sample_count` frames of `channels` interleaved samples in `format` (S16, S32 or FLT; any other
	// format reads as silence) into `out` as float with `out_channels` channels: the same count is copied, one
	// channel goes to both of two, two become one as their mean, others are taken by position (missing ones
	// silent).
	static void ToFloat(AVSampleFormat format, unsigned int channels, unsigned int sample_count, const uint8_t* data,
						unsigned int out_channels, float* out);
	// A float sample in [-1, 1] as a 16-bit or 32-bit integer sample, rounded, clamped to the integer's range.
	static int16_t FloatToS16(float x);
	static int32_t FloatToS32(float x);

private:
	// Writes `frames` frames of `samples` (float, output channels) to m_output in the output's sample format.
	void WriteOutput(const float* samples, unsigned int frames);
	// The capture time of the next output frame, from what the resampler holds back of the input.
	double NextOutputTime() const;

};
