#pragma once

#include "av/TempBuffer.h"
#include "processing/FastResamplerKernels.h"

#include <QCoreApplication>

#include <array>
#include <cstddef>
#include <utility>

// The Kaiser window with beta = 7, w(x) = I0(7 sqrt(1 - x^2)) / I0(7), sampled for Catmull-Rom
// interpolation: entry 0 is w(1/64) (the mirror of w(-1/64)), entries 1 to 65 are w(k/64) for
// k = 0 ... 64, the rest are 0 so that the interpolation may read up to three entries past any
// index below 64.
extern const std::array<float, 76> kaiser7_table;

// Converts interleaved float audio from one sample rate to another with a windowed-sinc polyphase
// filter, and applies a continuously variable speed correction (the drift ratio) at the same time.
// Changing the drift costs nothing; changing the sample-rate ratio rebuilds the filter after the
// old one has been drained.
//
// Not thread-safe: one thread at a time.
class FastResampler {
	Q_DECLARE_TR_FUNCTIONS(FastResampler)

private:
	unsigned int m_channels;
	float m_gain;

	double m_resample_ratio; // input rate / output rate of the current filter; 0 before the first one
	double m_drift_ratio;    // extra speed factor of the last call

	// The filter bank: m_filter_rows + 1 rows of m_filter_length taps (a multiple of 4; 0 while
	// there is no filter). Row i interpolates at i / m_filter_rows input samples.
	unsigned int m_filter_length, m_filter_rows;
	TempBuffer<float> m_filter_coefficients;

	// Position of the next output frame in units of 1 / m_filter_rows input frame, counted from the
	// first unread input frame.
	double m_filter_time;

	// Buffered input, interleaved; positions and capacity in floats.
	float* m_input_buffer;
	size_t m_input_buffer_size, m_input_buffer_read, m_input_buffer_write;

	FastResamplerFirFilter2Function m_firfilter2;

public:
	// Chooses the SSE2 kernels when CPUFeatures says the processor has MMX, SSE and SSE2.
	// Throws std::bad_alloc, or ResamplerException when `channels` is 0.
	FastResampler(unsigned int channels, float gain);
	~FastResampler();

	FastResampler(const FastResampler&) = delete;
	FastResampler& operator=(const FastResampler&) = delete;

	// Appends `sample_count_in` frames (`samples_in` may be null: that flushes what is buffered and
	// resets the resampler) and writes every output frame that the buffered input allows into
	// `samples_out`, starting at frame `sample_offset_out`. `samples_out` grows as needed and keeps
	// its first `sample_offset_out` frames. Returns the number of frames now in `samples_out`
	// (offset + produced).
	// resample_ratio is input rate / output rate (0.001 ... 1000); drift_ratio (0.1 ... 10) makes
	// the output that much shorter. Throws ResamplerException (after logging) for a ratio out of
	// range, leaving the state unchanged; std::bad_alloc when memory runs out.
	unsigned int Resample(double resample_ratio, double drift_ratio, const float* samples_in,
			unsigned int sample_count_in, TempBuffer<float>& samples_out, unsigned int sample_offset_out);

	// How far the output lags behind the input: the input frames that have been appended but whose
	// output has not been produced yet (in input frames), and the same in output frames.
	// 0 while there is no filter.
	double GetInputLatency() const;
	double GetOutputLatency() const;

	unsigned int GetChannels() const { return m_channels; }
	unsigned int GetFilterLength() const { return m_filter_length; }
	unsigned int GetFilterRows() const { return m_filter_rows; }
	double GetResampleRatio() const { return m_resample_ratio; }

private:
	void UpdateFilterCoefficients();
	void ResetResamplerState();

	// Runs the filter over `input_frames` frames of `input` for as long as it has all L taps.
	// Returns (frames produced, frames consumed).
	std::pair<unsigned int, unsigned int> ResampleBatch(const float* input, unsigned int input_frames, float* output);

	// Drains the filter's delay line with the current ratio and drift. Returns the new offset.
	unsigned int Flush(TempBuffer<float>& samples_out, unsigned int sample_offset_out);

	// Appends `floats` floats (zeros when `data` is null) to the input buffer, compacting or
	// growing it first when they do not fit.
	void AppendInput(const float* data, size_t floats);

	// Makes room in `samples_out` for `sample_offset_out` frames plus what `input_frames` frames
	// can produce, keeping the content.
	void ReserveOutput(TempBuffer<float>& samples_out, unsigned int sample_offset_out, size_t input_frames);

	// Marks `frames` input frames as read.
	void ConsumeInput(size_t frames);

	size_t GetUnreadFrames() const { return (m_input_buffer_write - m_input_buffer_read) / m_channels; }

};
