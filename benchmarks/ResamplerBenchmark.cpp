// FastResampler against libswresample (default settings) and libsoxr (HQ), in one run, on 10 s of
// stereo float (a 1 kHz sine), fed in blocks of 1024 frames and flushed at the end. Creating and
// destroying each resampler is left out of the timing: a recording does it once.
// Arguments: input rate, and a clock drift in ppm. The output rate is 48000 Hz; a drift d makes it
// 48000 / (1 + d 1e-6) Hz, which FastResampler does with its drift ratio, libsoxr with a
// fractional output rate and libswresample with the nearest integer rate. Equal rates without
// drift are a plain copy for both libraries, while FastResampler always filters (in a recording
// the drift ratio is hardly ever exactly 1), so the drift case is the comparable one.
// Counters: CPU time per output frame ("ns/frame", printed in seconds with an SI prefix) and the
// SNR of the output against the exact sine ("SNR_dB"), measured the same way for all three.

#include "av/TempBuffer.h"
#include "main/CPUFeatures.h"
#include "processing/FastResampler.h"

#include "../tests/resampler/SineReference.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#include <soxr.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const unsigned int CHANNELS = 2;
const unsigned int OUTPUT_RATE = 48000;
const unsigned int SECONDS = 10;
const size_t BLOCK = 1024;
const double FREQUENCY = 1000.0, AMPLITUDE = 0.5;

double DriftRatio(benchmark::State& state) {
	return 1.0 + (double) state.range(1) * 1e-6;
}

const std::vector<float>& GetInput(unsigned int rate) {
	static std::map<unsigned int, std::vector<float>> inputs;
	auto it = inputs.find(rate);
	if(it == inputs.end())
		it = inputs.emplace(rate, sinereference::MakeSine((size_t) rate * SECONDS, CHANNELS, rate, FREQUENCY, AMPLITUDE)).first;
	return it->second;
}

void Report(benchmark::State& state, const float* output, size_t frames, double output_rate) {
	state.counters["ns/frame"] = benchmark::Counter((double) frames,
			benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	// Leave out the start and the end, where the delay lines fill and drain.
	size_t first = 2000, last = frames - 2000;
	double offset = sinereference::FitSineOffset(output, CHANNELS, first, last, output_rate, FREQUENCY);
	state.counters["SNR_dB"] = sinereference::SineSnr(output, CHANNELS, first, last, output_rate, FREQUENCY, AMPLITUDE, offset);
	state.counters["out_frames"] = (double) frames;
}

void BM_FastResampler(benchmark::State& state) {
	CPUFeatures::Detect();
	unsigned int rate = (unsigned int) state.range(0);
	const std::vector<float>& input = GetInput(rate);
	size_t frames_in = input.size() / CHANNELS;
	double ratio = (double) rate / (double) OUTPUT_RATE, drift = DriftRatio(state);
	TempBuffer<float> out;
	unsigned int total = 0;
	for(auto _ : state) {
		state.PauseTiming();
		std::unique_ptr<FastResampler> resampler = std::make_unique<FastResampler>(CHANNELS, 1.0f);
		// Its filter is built on the first call with data: build it here, outside the timing.
		total = resampler->Resample(ratio, drift, input.data(), 0, out, 0);
		state.ResumeTiming();
		for(size_t pos = 0; pos < frames_in; pos += BLOCK) {
			size_t count = std::min(BLOCK, frames_in - pos);
			total = resampler->Resample(ratio, drift, input.data() + pos * CHANNELS, (unsigned int) count, out, total);
		}
		total = resampler->Resample(ratio, drift, nullptr, 0, out, total);
		benchmark::DoNotOptimize(out.GetData());
		state.PauseTiming();
		resampler.reset();
		state.ResumeTiming();
	}
	Report(state, out.GetData(), total, OUTPUT_RATE / drift);
}

void BM_Swresample(benchmark::State& state) {
	unsigned int rate = (unsigned int) state.range(0);
	const std::vector<float>& input = GetInput(rate);
	size_t frames_in = input.size() / CHANNELS;
	std::vector<float> out(((size_t) OUTPUT_RATE * SECONDS + 10000) * CHANNELS);
	size_t total = 0;
	AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;
	int output_rate = (int) lrint(OUTPUT_RATE / DriftRatio(state));
	for(auto _ : state) {
		state.PauseTiming();
		SwrContext* swr = nullptr;
		if(swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, output_rate, &layout, AV_SAMPLE_FMT_FLT, rate, 0, nullptr) < 0
				|| swr_init(swr) < 0)
			throw std::runtime_error("libswresample setup failed");
		total = 0;
		state.ResumeTiming();
		for(size_t pos = 0; pos < frames_in; pos += BLOCK) {
			size_t count = std::min(BLOCK, frames_in - pos);
			const uint8_t* in_ptr = reinterpret_cast<const uint8_t*>(input.data() + pos * CHANNELS);
			uint8_t* out_ptr = reinterpret_cast<uint8_t*>(out.data() + total * CHANNELS);
			int done = swr_convert(swr, &out_ptr, (int) (out.size() / CHANNELS - total), &in_ptr, (int) count);
			if(done < 0)
				throw std::runtime_error("swr_convert failed");
			total += (size_t) done;
		}
		// A null input drains the delay line; repeat until nothing more comes.
		for( ; ; ) {
			uint8_t* out_ptr = reinterpret_cast<uint8_t*>(out.data() + total * CHANNELS);
			int done = swr_convert(swr, &out_ptr, (int) (out.size() / CHANNELS - total), nullptr, 0);
			if(done < 0)
				throw std::runtime_error("swr_convert failed");
			total += (size_t) done;
			if(done == 0)
				break;
		}
		benchmark::DoNotOptimize(out.data());
		state.PauseTiming();
		swr_free(&swr);
		state.ResumeTiming();
	}
	Report(state, out.data(), total, output_rate);
}

void BM_Soxr(benchmark::State& state) {
	unsigned int rate = (unsigned int) state.range(0);
	const std::vector<float>& input = GetInput(rate);
	size_t frames_in = input.size() / CHANNELS;
	std::vector<float> out(((size_t) OUTPUT_RATE * SECONDS + 10000) * CHANNELS);
	size_t total = 0;
	soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
	soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
	soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
	double output_rate = OUTPUT_RATE / DriftRatio(state);
	for(auto _ : state) {
		state.PauseTiming();
		soxr_error_t error = nullptr;
		soxr_t soxr = soxr_create(rate, output_rate, CHANNELS, &error, &io, &quality, &runtime);
		if(soxr == nullptr || error != nullptr)
			throw std::runtime_error("soxr_create failed");
		total = 0;
		state.ResumeTiming();
		for(size_t pos = 0; pos < frames_in; pos += BLOCK) {
			size_t count = std::min(BLOCK, frames_in - pos), in_done = 0, out_done = 0;
			error = soxr_process(soxr, input.data() + pos * CHANNELS, count, &in_done,
					out.data() + total * CHANNELS, out.size() / CHANNELS - total, &out_done);
			if(error != nullptr)
				throw std::runtime_error("soxr_process failed");
			total += out_done;
		}
		// A null input drains the delay line; repeat until nothing more comes.
		for( ; ; ) {
			size_t out_done = 0;
			error = soxr_process(soxr, nullptr, 0, nullptr, out.data() + total * CHANNELS, out.size() / CHANNELS - total, &out_done);
			if(error != nullptr)
				throw std::runtime_error("soxr_process failed");
			total += out_done;
			if(out_done == 0)
				break;
		}
		benchmark::DoNotOptimize(out.data());
		state.PauseTiming();
		soxr_delete(soxr);
		state.ResumeTiming();
	}
	Report(state, out.data(), total, output_rate);
}

}

#define RESAMPLER_CASES ArgNames({"in_rate", "drift_ppm"})->Args({44100, 0})->Args({48000, 0})->Args({48000, 100})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FastResampler)->RESAMPLER_CASES;
BENCHMARK(BM_Swresample)->RESAMPLER_CASES;
BENCHMARK(BM_Soxr)->RESAMPLER_CASES;
