// AudioMixer against a libswresample-based mix of the same material, in one run: 1 s of a stereo float
// 48000 Hz primary and a mono S16 secondary at the argument's rate, in 10 ms packets, secondary first.
// The reference converts the secondary to 48000 Hz stereo float with libswresample (linear
// interpolation, like the mixer), adds it to the primary and clamps. Throughput: output frames per
// second ("items_per_second").

#include "input/AudioMixer.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

// Both streams are built once, before timing starts, so each iteration measures only the mixing
// and resampling work.
struct Material {
	unsigned int secondary_rate;
	std::vector<std::vector<float>> primary; // 480 stereo frames each
	std::vector<std::vector<int16_t>> secondary; // secondary_rate / 100 mono frames each
};

Material MakeMaterial(unsigned int secondary_rate) {
	Material m;
	m.secondary_rate = secondary_rate;
	// Frames per 10 ms secondary packet: 44100 gives 441 and 48000 gives 480; both divide evenly,
	// so 100 packets hold exactly one second of each stream.
	unsigned int n = secondary_rate / 100;
	for(unsigned int k = 0; k < 100; ++k) {
		std::vector<float> p(480 * 2);
		for(unsigned int i = 0; i < 480; ++i) {
			// A 1 kHz sine at half scale, the same value in left and right; the index k * 480 + i
			// keeps the phase continuous across packets.
			p[2 * i] = p[2 * i + 1] = float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (k * 480 + i) / 48000.0));
		}
		// The secondary is a 440 Hz sine with peak 16000, indexed over the whole second so packet
		// boundaries leave no jumps.
		std::vector<int16_t> s(n);
		for(unsigned int i = 0; i < n; ++i)
			s[i] = int16_t(16000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * (k * n + i) / secondary_rate));
		m.primary.push_back(std::move(p));
		m.secondary.push_back(std::move(s));
	}
	return m;
}

class PushSource : public AudioSource {
public:
	using AudioSource::PushAudioSamples;
};

class CountingSink : public AudioSink {
public:
	size_t frames = 0;
	float checksum = 0.0f;
	// The sink disconnects itself; declared last in the loop body, it is destroyed first, while
	// the mixer it reads from still exists.
	~CountingSink() override { ConnectAudioSource(nullptr); }
	void ReadAudioSamples(unsigned int, unsigned int, AVSampleFormat, unsigned int sample_count, const uint8_t* data, int64_t) override {
		frames += sample_count;
		// Reading the first sample of each non-empty batch keeps the output observable for
		// DoNotOptimize; an empty batch is only counted.
		if(sample_count != 0)
			checksum += reinterpret_cast<const float*>(data)[0];
	}
};

void BM_AudioMixer(benchmark::State& state) {
	Material m = MakeMaterial(unsigned(state.range(0)));
	size_t total = 0;
	for(auto _ : state) {
		// Mixer, sources and sink are rebuilt every iteration, so construction and connection are
		// part of the measured time.
		AudioMixer mixer;
		PushSource primary, secondary;
		CountingSink out;
		mixer.GetInput(0)->ConnectAudioSource(&primary);
		mixer.GetInput(1)->ConnectAudioSource(&secondary);
		out.ConnectAudioSource(&mixer);
		for(size_t k = 0; k < m.primary.size(); ++k) {
			// Each 10 ms step pushes the secondary packet before the primary one; the reference
			// below mixes in the same packet order.
			secondary.PushAudioSamples(1, m.secondary_rate, AV_SAMPLE_FMT_S16, unsigned(m.secondary[k].size()),
									   reinterpret_cast<const uint8_t*>(m.secondary[k].data()), 0);
			primary.PushAudioSamples(2, 48000, AV_SAMPLE_FMT_FLT, 480, reinterpret_cast<const uint8_t*>(m.primary[k].data()), 0);
		}
		benchmark::DoNotOptimize(out.checksum);
		// Frames actually delivered by the mixer are summed over iterations, so items_per_second
		// reports output frames.
		total += out.frames;
	}
	state.SetItemsProcessed(int64_t(total));
}

void BM_SwrMixReference(benchmark::State& state) {
	Material m = MakeMaterial(unsigned(state.range(0)));
	size_t total = 0;
	for(auto _ : state) {
		SwrContext* swr = nullptr;
		AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO, stereo = AV_CHANNEL_LAYOUT_STEREO;
		if(swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &mono, AV_SAMPLE_FMT_S16, int(m.secondary_rate), 0, nullptr) < 0)
			throw std::runtime_error("swr_alloc_set_opts2");
		// These three options select the interpolation the header names; the context is built and
		// freed inside the loop, as the mixer is.
		av_opt_set_int(swr, "filter_size", 1, 0);
		av_opt_set_int(swr, "phase_shift", 0, 0);
		av_opt_set_int(swr, "linear_interp", 1, 0);
		if(swr_init(swr) < 0)
			throw std::runtime_error("swr_init");
		// converted takes up to 4096 stereo frames per swr_convert call; queue keeps converted
		// samples not yet mixed, across packets.
		std::vector<float> queue, converted(4096 * 2), mix;
		float checksum = 0.0f;
		for(size_t k = 0; k < m.primary.size(); ++k) {
			const uint8_t* in = reinterpret_cast<const uint8_t*>(m.secondary[k].data());
			uint8_t* out = reinterpret_cast<uint8_t*>(converted.data());
			int n = swr_convert(swr, &out, 4096, &in, int(m.secondary[k].size()));
			queue.insert(queue.end(), converted.begin(), converted.begin() + 2 * std::max(n, 0));
			mix.assign(m.primary[k].begin(), m.primary[k].end());
			// d is capped at the packet's 960 floats: if fewer are queued, the tail stays primary
			// only, and any surplus waits for the next packet.
			size_t d = std::min(mix.size(), queue.size());
			for(size_t i = 0; i < d; ++i)
				mix[i] += queue[i];
			queue.erase(queue.begin(), queue.begin() + d);
			for(float& s : mix)
				s = std::clamp(s, -1.0f, 1.0f);
			checksum += mix[0];
			total += mix.size() / 2;
		}
		benchmark::DoNotOptimize(checksum);
		swr_free(&swr);
	}
	state.SetItemsProcessed(int64_t(total));
}

}

BENCHMARK(BM_AudioMixer)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwrMixReference)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
