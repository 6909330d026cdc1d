/*
 * Implements FastResampler. Resample checks the ratios, rebuilds the polyphase filter bank when
 * the sample-rate ratio changes (draining the old filter through Flush first), appends the input
 * to a growable float buffer and runs ResampleBatch in bounded batches. ResampleBatch steps a
 * fractional filter position through the buffered frames. For each output frame it picks two
 * neighbouring bank rows and hands them to the kernel chosen in the constructor. The bank is a
 * sinc times a Kaiser window, and the window is interpolated from a table computed at compile
 * time.
 */
#include "processing/FastResampler.h"

#include "av/Exceptions.h"
#include "main/CPUFeatures.h"
#include "main/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Modified Bessel function of the first kind, order 0: sum over k of ((x / 2)^k / k!)^2.
constexpr double BesselI0(double x) {
	// q is (x / 2)^2, so each term is the previous one times q / k^2. The loop stops once a term
	// no longer changes the sum at double precision, or after 199 terms.
	double q = x * x / 4.0, term = 1.0, sum = 1.0;
	for(int k = 1; k < 200; ++k) {
		term *= q / ((double) k * (double) k);
		sum += term;
		if(term < sum * 1e-18)
			break;
	}
	return sum;
}

// Newton's iteration for the square root, written out so it can run in a constant expression.
// Starting at max(v, 1) keeps the first guess at or above the root. Zero or negative input gives
// 0, which Kaiser7 reaches at x = ±1.
constexpr double SquareRoot(double v) {
	if(v <= 0.0)
		return 0.0;
	double x = (v < 1.0)? 1.0 : v;
	for(int i = 0; i < 100; ++i) {
		double next = 0.5 * (x + v / x);
		if(next == x)
			break;
		x = next;
	}
	return x;
}

constexpr double Kaiser7(double x) {
	return BesselI0(7.0 * SquareRoot(1.0 - x * x)) / BesselI0(7.0);
}

constexpr std::array<float, 76> MakeKaiser7Table() {
	std::array<float, 76> table{};
	// Entry 0 holds w(1/64) because the window is symmetric, which gives the interpolation at g =
	// 0 a point left of the centre. Entries 66 to 75 keep the zero from the value-initialisation.
	table[0] = (float) Kaiser7(1.0 / 64.0);
	for(int k = 0; k <= 64; ++k) {
		table[1 + k] = (float) Kaiser7((double) k / 64.0);
	}
	return table;
}

}

constexpr std::array<float, 76> kaiser7_table = MakeKaiser7Table();

// The two values that pin the table down: the window's centre and its edge, 1 / I0(7).
static_assert(kaiser7_table[1] == 1.0f);
static_assert(kaiser7_table[65] > 0.005931405f && kaiser7_table[65] < 0.005931415f);

// ResetResamplerState and AppendInput only ever replace the buffer with a larger one, so it never
// shrinks.
static constexpr size_t INITIAL_INPUT_BUFFER_SIZE = 1024; // floats

FastResampler::FastResampler(unsigned int channels, float gain) {
	if(channels == 0) {
		Logger::LogError("[FastResampler::FastResampler] " + tr("Error: Channel count is zero!"));
		throw ResamplerException();
	}

	m_channels = channels;
	m_gain = gain;

	m_resample_ratio = 0.0;
	m_drift_ratio = 1.0;

	m_filter_length = 0;
	m_filter_rows = 0;
	m_filter_time = 0.0;

	m_input_buffer = static_cast<float*>(std::malloc(INITIAL_INPUT_BUFFER_SIZE * sizeof(float)));
	if(m_input_buffer == nullptr)
		throw std::bad_alloc();
	m_input_buffer_size = INITIAL_INPUT_BUFFER_SIZE;
	m_input_buffer_read = 0;
	m_input_buffer_write = 0;

	bool sse2 = CPUFeatures::s_mmx && CPUFeatures::s_sse && CPUFeatures::s_sse2;
	// Mono and stereo get their own kernels, and any other channel count gets the general one.
	// m_channels is only set here, so the choice holds for the object's lifetime.
	if(m_channels == 1)
		m_firfilter2 = (sse2)? FastResampler_FirFilter2_C1_SSE2 : FastResampler_FirFilter2_C1_Fallback;
	else if(m_channels == 2)
		m_firfilter2 = (sse2)? FastResampler_FirFilter2_C2_SSE2 : FastResampler_FirFilter2_C2_Fallback;
	else
		m_firfilter2 = (sse2)? FastResampler_FirFilter2_Cn_SSE2 : FastResampler_FirFilter2_Cn_Fallback;
}

FastResampler::~FastResampler() {
	std::free(m_input_buffer);
}

unsigned int FastResampler::Resample(double resample_ratio, double drift_ratio, const float* samples_in,
		unsigned int sample_count_in, TempBuffer<float>& samples_out, unsigned int sample_offset_out) {

	// Written so that NaN fails too.
	if(!(resample_ratio >= 0.001 && resample_ratio <= 1000.0)) {
		Logger::LogError("[FastResampler::Resample] " + tr("Error: Resample ratio is out of range!"));
		throw ResamplerException();
	}
	if(!(drift_ratio >= 0.1 && drift_ratio <= 10.0)) {
		Logger::LogError("[FastResampler::Resample] " + tr("Error: Drift ratio is out of range!"));
		throw ResamplerException();
	}

	// The first call also lands here, since m_resample_ratio starts at 0 and a valid ratio is at
	// least 0.001.
	if(resample_ratio != m_resample_ratio) {

		// The old filter's delay line still holds the end of the old audio: let it out first.
		if(m_filter_length != 0)
			sample_offset_out = Flush(samples_out, sample_offset_out);
		// A null input with a new ratio only drains and resets. m_resample_ratio keeps its old
		// value, so the next call with data still sees the change and builds the filter.
		if(samples_in == nullptr) {
			ResetResamplerState();
			return sample_offset_out;
		}

		Logger::LogInfo("[FastResampler::Resample] " + tr("Resample ratio is %1 (was %2).")
				.arg(resample_ratio, 0, 'f', 4).arg(m_resample_ratio, 0, 'f', 4));
		m_resample_ratio = resample_ratio;
		try {
			// Order matters: ResetResamplerState sizes its leading silence from the filter length
			// that UpdateFilterCoefficients has just set.
			UpdateFilterCoefficients();
			ResetResamplerState();
		} catch(...) {
			// Without memory for the new filter, go back to having none so the next call starts over.
			m_resample_ratio = 0.0;
			m_filter_length = 0;
			m_filter_rows = 0;
			m_filter_time = 0.0;
			m_input_buffer_read = 0;
			m_input_buffer_write = 0;
			throw;
		}

	} else if(samples_in == nullptr) {
		if(m_filter_length != 0)
			sample_offset_out = Flush(samples_out, sample_offset_out);
		ResetResamplerState();
		return sample_offset_out;
	}

	// The drift is taken fresh on each call and needs no new filter. A Flush above still used the
	// previous call's drift.
	m_drift_ratio = drift_ratio;
	// The count is widened to size_t before the multiplication, so count times channels cannot
	// wrap in unsigned int.
	AppendInput(samples_in, (size_t) sample_count_in * m_channels);

	// Limited batches keep the output estimate (and so the output buffer) small.
	size_t max_batch = 256 * (size_t) m_filter_length;
	for( ; ; ) {
		size_t avail = GetUnreadFrames();
		size_t batch = std::min(avail, max_batch);
		ReserveOutput(samples_out, sample_offset_out, batch);
		std::pair<unsigned int, unsigned int> done = ResampleBatch(m_input_buffer + m_input_buffer_read, batch,
				samples_out.GetData() + (size_t) sample_offset_out * m_channels);
		ConsumeInput(done.second);
		sample_offset_out += done.first;
		// The loop ends after the pass that saw all unread frames. Frames the filter could not yet
		// use stay buffered for the next call.
		if(avail <= max_batch)
			break;
	}

	return sample_offset_out;
}

double FastResampler::GetInputLatency() const {
	// Example: right after a reset with 48 taps, 23 silent frames are unread and the time is 0, so
	// the latency is 23 - 24 + 1 - 0 = 0. Appending 100 frames makes it 100. The int casts let the
	// value go below zero instead of wrapping.
	if(m_filter_length == 0)
		return 0.0;
	// The next output frame is centred on input frame (T / n + L / 2 - 1), counted from the read position.
	return (double) ((int) GetUnreadFrames() - (int) (m_filter_length / 2) + 1) - m_filter_time / (double) m_filter_rows;
}

double FastResampler::GetOutputLatency() const {
	if(m_filter_length == 0)
		return 0.0;
	// Each output frame advances ratio × drift input frames, so the division turns input frames
	// into output frames.
	return GetInputLatency() / (m_resample_ratio * m_drift_ratio);
}

void FastResampler::UpdateFilterCoefficients() {

	// The cut-off is relative to the input's Nyquist frequency; it only drops below 0.906 when
	// downsampling, to stay under the output's Nyquist frequency.
	float a = 0.906f / (float) std::max(m_resample_ratio, 1.0);
	// Example: ratio 1 gives a = 0.906 and 44 / a / 4 = 12.14, so 48 taps and lrintf(231.9) = 232
	// rows. Ratio 2 gives a = 0.453, 96 taps and 116 rows. A lower cut-off means a longer filter,
	// always a multiple of 4.
	unsigned int length = 4 * (unsigned int) lrintf(44.0f / a * 0.25f);
	unsigned int rows = (unsigned int) lrintf(256.0f * a);
	// At ratio 1000, 256 × a rounds to 0. One row still yields the two rows the interpolation
	// reads.
	if(rows == 0)
		rows = 1;

	// There is one row more than m_filter_rows, so ResampleBatch can always read row + 1 beside
	// row.
	m_filter_coefficients.Alloc((size_t) (rows + 1) * length);
	m_filter_length = length;
	m_filter_rows = rows;

	float* coefficients = m_filter_coefficients.GetData();
	// e is half the filter length, so x / e maps the taps onto the window's range of -1 to 1.
	float e = (float) (length / 2);
	for(unsigned int i = 0; i <= rows; ++i) {
		float* row = coefficients + (size_t) i * length;
		for(unsigned int j = 0; j < length; ++j) {

			// Distance in input samples from the point that row i interpolates.
			float x = (float) j + (1.0f - (float) i / (float) rows - e);

			// Kaiser window, Catmull-Rom interpolated from the table.
			float window;
			// t is |x| / e in table steps of 1/64. When |x| >= e (the outer taps of the first and
			// last rows), g reaches 64 and the window is 0.
			float t = std::fabs(x / e * 64.0f);
			int g = (int) t;
			if(g >= 64) {
				window = 0.0f;
			} else {
				// Catmull-Rom between p1 = w(g/64) and p2 = w((g+1)/64), with p0 and p3 as the
				// outer neighbours. f = 0 gives exactly p1 and f = 1 gives exactly p2. g + 3 is at
				// most 66, which stays inside the table.
				float f = t - (float) g, r = 1.0f - f;
				float p0 = kaiser7_table[g], p1 = kaiser7_table[g + 1], p2 = kaiser7_table[g + 2], p3 = kaiser7_table[g + 3];
				window = r * r * (r * p1 + f * (3.0f * p1 + (p2 - p0) / 2.0f))
						+ f * f * (r * (3.0f * p2 + (p1 - p3) / 2.0f) + f * p2);
			}

			float sinc;
			// Near x = 0, sin(y) / y would be zero over zero, so its limit 1 is used instead. For
			// row 0 this happens at tap e - 1.
			if(std::fabs(x * a) < 1e-4f) {
				sinc = 1.0f;
			} else {
				float y = x * a * 3.1415927f;
				sinc = std::sin(y) / y;
			}

			// sinc(a x) summed over whole samples is about 1 / a, so the factor a keeps each row's
			// sum near m_gain when the cut-off is lowered.
			row[j] = window * sinc * a * m_gain;
		}
	}

}

void FastResampler::ResetResamplerState() {
	m_filter_time = 0.0;
	m_input_buffer_read = 0;
	m_input_buffer_write = 0;
	if(m_filter_length == 0)
		return;

	// Leading silence puts the first real input sample at the filter's centre.
	size_t zeros = (size_t) m_channels * (m_filter_length / 2 - 1);
	// The old content is not kept here, because the buffer has just been emptied.
	if(m_input_buffer_size < zeros) {
		float* buffer = static_cast<float*>(std::malloc(zeros * 2 * sizeof(float)));
		if(buffer == nullptr)
			throw std::bad_alloc();
		std::free(m_input_buffer);
		m_input_buffer = buffer;
		m_input_buffer_size = zeros * 2;
	}
	std::fill_n(m_input_buffer, zeros, 0.0f);
	m_input_buffer_write = zeros;
}

std::pair<unsigned int, unsigned int> FastResampler::ResampleBatch(const float* input, unsigned int input_frames, float* output) {
	unsigned int length = m_filter_length, rows = m_filter_rows, channels = m_channels;
	const float* coefficients = m_filter_coefficients.GetData();
	// step is the advance per output frame in row units. Example: 232 rows at ratio 1 and drift 1
	// give 232, exactly one input frame.
	double step = (double) rows * m_resample_ratio * m_drift_ratio;

	// The filter time is never negative, and within a batch it stays far below 2^32.
	double time = m_filter_time;
	unsigned int k = (unsigned int) time;
	// Example with 232 rows: time 500.25 gives k = 500, frame 2, row 36, and frac 0.25 towards row
	// 37.
	unsigned int frame = k / rows, row = k % rows;
	float frac = (float) (time - (double) k);

	unsigned int produced = 0;
	// Each output needs taps from frame to frame + length - 1, all inside this batch.
	while(frame + length <= input_frames) {
		const float* coef1 = coefficients + (size_t) row * length;
		m_firfilter2(channels, length, coef1, coef1 + length, frac, input + (size_t) frame * channels,
				output + (size_t) produced * channels);
		++produced;
		time += step;
		k = (unsigned int) time;
		frame = k / rows;
		row = k % rows;
		frac = (float) (time - (double) k);
	}

	// At large ratios one step can jump past the batch end. Consuming only the frames that exist
	// and keeping the remainder in m_filter_time keeps the time non-negative for the next batch.
	unsigned int consumed = std::min(frame, input_frames);
	m_filter_time = time - (double) rows * (double) consumed;
	return {produced, consumed};
}

unsigned int FastResampler::Flush(TempBuffer<float>& samples_out, unsigned int sample_offset_out) {
	// L / 2 zero frames carry the last real frames past the filter centre, so their output can be
	// produced.
	AppendInput(nullptr, (size_t) m_channels * (m_filter_length / 2));
	size_t frames = GetUnreadFrames();
	ReserveOutput(samples_out, sample_offset_out, frames);
	std::pair<unsigned int, unsigned int> done = ResampleBatch(m_input_buffer + m_input_buffer_read, frames,
			samples_out.GetData() + (size_t) sample_offset_out * m_channels);
	ConsumeInput(done.second);
	return sample_offset_out + done.first;
}

void FastResampler::AppendInput(const float* data, size_t floats) {
	// This runs only when the new floats do not fit past the write position. Example: capacity
	// 1024, read 900, write 1000 and 200 new floats give 100 unread and 300 needed; 1024 >= 600,
	// so the unread floats are slid to the front.
	if(m_input_buffer_write + floats > m_input_buffer_size) {
		size_t unread = m_input_buffer_write - m_input_buffer_read;
		size_t needed = unread + floats;
		if(m_input_buffer_size < needed * 2) {
			float* buffer = static_cast<float*>(std::malloc(needed * 2 * sizeof(float)));
			if(buffer == nullptr)
				throw std::bad_alloc();
			if(unread != 0)
				std::memcpy(buffer, m_input_buffer + m_input_buffer_read, unread * sizeof(float));
			std::free(m_input_buffer);
			m_input_buffer = buffer;
			m_input_buffer_size = needed * 2;
		} else if(unread != 0) {
			// memmove, because the source and destination may overlap.
			std::memmove(m_input_buffer, m_input_buffer + m_input_buffer_read, unread * sizeof(float));
		}
		m_input_buffer_read = 0;
		m_input_buffer_write = unread;
	}
	if(floats == 0)
		return;
	if(data == nullptr)
		std::fill_n(m_input_buffer + m_input_buffer_write, floats, 0.0f);
	else
		std::memcpy(m_input_buffer + m_input_buffer_write, data, floats * sizeof(float));
	m_input_buffer_write += floats;
}

void FastResampler::ReserveOutput(TempBuffer<float>& samples_out, unsigned int sample_offset_out, size_t input_frames) {
	// An upper bound on what ResampleBatch produces from `input_frames`, with a margin.
	size_t frames = (size_t) sample_offset_out
			+ (size_t) lrint((double) input_frames / (m_resample_ratio * m_drift_ratio) * 1.001) + 4;
	samples_out.Alloc(frames * m_channels, true);
}

void FastResampler::ConsumeInput(size_t frames) {
	m_input_buffer_read += frames * m_channels;
	// Once everything is read, both positions go back to 0, so the next append starts at the front
	// without copying.
	if(m_input_buffer_read == m_input_buffer_write) {
		m_input_buffer_read = 0;
		m_input_buffer_write = 0;
	}
}
