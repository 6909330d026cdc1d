/*
 * Turns a recorded file into flash and beep times, then pairs them into sync figures.
 * FindFileOnsets decodes both streams with FFmpeg. It reduces each video frame to a centre
 * brightness and appends channel-0 audio to one float buffer, noting where each decoded audio
 * frame starts and its timestamp. Flashes come from brightness crossings, and beeps come from
 * FindToneOnsets on that buffer, each dated through its segment. MeasureSync finds the common
 * offset, pairs each flash with a beep and derives percentiles and a drift slope, which
 * FormatFigures prints in milliseconds.
 */
#include "SyncAnalysis.h"

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace avsync {

namespace {

// Amplitude of the tone in a 1 ms window centred on sample n (quadrature demodulation: the window
// holds whole periods of 1 kHz, so the test server's own sine cancels out).
double Envelope(const float* samples, size_t count, double w, size_t window, size_t n) {
	// The window is clamped at the start and at count, so near the edges it holds fewer samples.
	// Dividing by the full window still gives a smaller amplitude there. For a sine of amplitude A
	// that fills the window, hypot(i_sum, q_sum) is A · window / 2, so the result is A.
	size_t begin = (n >= window / 2)? n - window / 2 : 0;
	size_t end = std::min(count, begin + window);
	double i_sum = 0.0, q_sum = 0.0;
	for(size_t k = begin; k < end; ++k) {
		double phase = w * double(k);
		i_sum += samples[k] * std::cos(phase);
		q_sum += samples[k] * std::sin(phase);
	}
	return 2.0 * std::hypot(i_sum, q_sum) / double(window);
}

// Interpolates linearly between the neighbours in a sorted, non-empty vector. For p = 0.5 of {1,
// 2, 4, 8}, position is 1.5, giving 2 + 0.5 · (4 − 2) = 3. p = 1 reaches the last element through
// the early return.
double Percentile(const std::vector<double>& sorted, double p) {
	double position = p * double(sorted.size() - 1);
	size_t i = size_t(position);
	if(i + 1 >= sorted.size())
		return sorted.back();
	return sorted[i] + (position - double(i)) * (sorted[i + 1] - sorted[i]);
}

// Returns sample i of channel 0 scaled to about -1..1. A planar frame holds channel 0 alone in
// plane 0, so the index is i. A packed frame interleaves the channels, so the index is i ·
// channels. av_get_packed_sample_fmt folds planar formats into their packed types, so one switch
// covers both. Any other format reads as silence.
float SampleAsFloat(const AVFrame* frame, int i) {
	AVSampleFormat format = AVSampleFormat(frame->format);
	// Channel 0 only: the stimulus plays the same beep on every channel.
	int k = av_sample_fmt_is_planar(format)? i : i * frame->ch_layout.nb_channels;
	const uint8_t* plane = frame->extended_data[0];
	switch(av_get_packed_sample_fmt(format)) {
		case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(plane)[k] / 32768.0f;
		case AV_SAMPLE_FMT_S32: return float(reinterpret_cast<const int32_t*>(plane)[k] / 2147483648.0);
		case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[k];
		case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double*>(plane)[k]);
		case AV_SAMPLE_FMT_U8: return (plane[k] - 128) / 128.0f;
		default: return 0.0f;
	}
}

// Lets unique_ptr free a codec context through avcodec_free_context, which takes the pointer's
// address.
struct CodecDeleter {
	void operator()(AVCodecContext* c) { avcodec_free_context(&c); }
};
using CodecPointer = std::unique_ptr<AVCodecContext, CodecDeleter>;

// Returns null when no decoder exists, when the parameters cannot be copied or when opening fails;
// on those paths the unique_ptr frees the half-made context. pkt_timebase is set before opening,
// so the decoder knows the unit of the packet timestamps.
CodecPointer OpenDecoder(AVStream* stream) {
	const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
	if(codec == nullptr)
		return nullptr;
	CodecPointer context(avcodec_alloc_context3(codec));
	if(context == nullptr || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
		return nullptr;
	context->pkt_timebase = stream->time_base;
	if(avcodec_open2(context.get(), codec, nullptr) < 0)
		return nullptr;
	return context;
}

}

std::vector<double> FindToneOnsets(const float* samples, size_t count, double sample_rate, double hz, double threshold) {
	std::vector<double> onsets;
	double w = 2.0 * M_PI * hz / sample_rate;
	// At 48 kHz: window is 48 samples (1 ms, three periods of BEEP_HZ), step is 12, peak_span is
	// 1440 (30 ms) and skip is 14400 (0.3 s).
	size_t window = std::max<size_t>(1, size_t(std::lround(sample_rate * 0.001)));
	size_t step = std::max<size_t>(1, window / 4), peak_span = size_t(sample_rate * 0.03), skip = size_t(sample_rate * 0.3);
	// Scans coarsely, a quarter window at a time, until the envelope crosses threshold. Only then
	// do the per-sample searches below run.
	for(size_t n = 0; n < count; n += step) {
		if(Envelope(samples, count, w, window, n) <= threshold)
			continue;
		// The burst's peak lies within 30 ms; its onset is where the envelope last rose through half of it.
		size_t peak_at = n;
		double peak = 0.0;
		for(size_t k = n; k < std::min(count, n + peak_span); ++k) {
			double e = Envelope(samples, count, w, window, k);
			if(e > peak) {
				peak = e;
				peak_at = k;
			}
		}
		double onset = double(peak_at);
		// Walks back from the peak to the last sample below half the peak, then interpolates
		// between it and the next. With before 0.1, after 0.3 and peak 0.4, onset = k − 1 + (0.2 −
		// 0.1) / 0.2 = k − 0.5. max() guards against division by zero. If the walk reaches sample
		// 0, onset stays at the peak.
		for(size_t k = peak_at; k > 0; --k) {
			double before = Envelope(samples, count, w, window, k - 1);
			if(before < 0.5 * peak) {
				double after = Envelope(samples, count, w, window, k);
				onset = double(k - 1) + (0.5 * peak - before) / std::max(after - before, 1e-12);
				break;
			}
		}
		onsets.push_back(onset);
		// Resumes 0.3 s past the peak, plus the loop's step, so the rest of the same burst is not
		// found again.
		n = peak_at + skip;
	}
	return onsets;
}

// Failures before both decoders open leave opened false and set error. After that, opened is true
// even if no events are found.
FileOnsets FindFileOnsets(const std::string& file) {
	FileOnsets result;
	AVFormatContext* format = nullptr;
	if(avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
		result.error = "cannot open " + file;
		return result;
	}
	// Closes the input on every return below.
	std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format_guard(format, [](AVFormatContext* c) { avformat_close_input(&c); });
	if(avformat_find_stream_info(format, nullptr) < 0) {
		result.error = "cannot read the streams of " + file;
		return result;
	}
	int video_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	int audio_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
	if(video_index < 0 || audio_index < 0) {
		result.error = file + " lacks a video or an audio stream";
		return result;
	}
	CodecPointer video_decoder = OpenDecoder(format->streams[video_index]);
	CodecPointer audio_decoder = OpenDecoder(format->streams[audio_index]);
	if(video_decoder == nullptr || audio_decoder == nullptr) {
		result.error = "no decoder for the streams of " + file;
		return result;
	}
	result.opened = true;

	struct VideoFrame {
		double time, luma;
	};
	// Ties the first sample of each decoded audio frame in samples to that frame's timestamp, so
	// gaps or jumps in the audio keep their dates.
	struct AudioSegment {
		size_t first_sample;
		double time;
	};
	std::vector<VideoFrame> frames;
	std::vector<AudioSegment> segments;
	std::vector<float> samples;
	double sample_rate = audio_decoder->sample_rate;

	std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
	std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
	SwsContext* sws = nullptr;
	constexpr int THUMB = 8;
	// Pulls every frame the decoder has ready. It runs after each accepted packet and again after
	// the flush. best_effort_timestamp is preferred over pts, and a frame with neither is dated 0.
	auto drain = [&](AVCodecContext* decoder, int index) {
		double time_base = av_q2d(format->streams[index]->time_base);
		while(avcodec_receive_frame(decoder, frame.get()) == 0) {
			int64_t pts = (frame->best_effort_timestamp != AV_NOPTS_VALUE)? frame->best_effort_timestamp : frame->pts;
			double t = (pts == AV_NOPTS_VALUE)? 0.0 : double(pts) * time_base;
			if(index == video_index) {
				// The mean luma of the centre quarter of an 8 x 8 thumbnail, 0..1.
				sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), THUMB, THUMB,
										   AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
				// Zero-initialised, so a frame the scaler cannot convert counts as black.
				uint8_t thumb[THUMB * THUMB] = {};
				uint8_t* out[1] = {thumb};
				int out_stride[1] = {THUMB};
				if(sws != nullptr)
					sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, out_stride);
				double sum = 0.0;
				// Rows and columns 2..5 of 8 make 16 pixels, so the sum is divided by 16 and by
				// 255.
				for(int y = THUMB / 4; y < THUMB * 3 / 4; ++y) {
					for(int x = THUMB / 4; x < THUMB * 3 / 4; ++x)
						sum += thumb[y * THUMB + x];
				}
				frames.push_back({t, sum / (THUMB * THUMB / 4) / 255.0});
			} else {
				// The segment is recorded before its samples are appended, so first_sample indexes
				// its first one.
				segments.push_back({samples.size(), t});
				for(int i = 0; i < frame->nb_samples; ++i)
					samples.push_back(SampleAsFloat(frame.get(), i));
			}
			av_frame_unref(frame.get());
		}
	};
	// Packets of other streams are dropped, and a packet the decoder refuses is skipped.
	while(av_read_frame(format, packet.get()) >= 0) {
		int index = packet->stream_index;
		AVCodecContext* decoder = (index == video_index)? video_decoder.get() : (index == audio_index)? audio_decoder.get() : nullptr;
		if(decoder != nullptr && avcodec_send_packet(decoder, packet.get()) >= 0)
			drain(decoder, index);
		av_packet_unref(packet.get());
	}
	// A null packet flushes each decoder, and drain collects the frames it still held.
	avcodec_send_packet(video_decoder.get(), nullptr);
	drain(video_decoder.get(), video_index);
	avcodec_send_packet(audio_decoder.get(), nullptr);
	drain(audio_decoder.get(), audio_index);
	sws_freeContext(sws);

	// Sorted by time, so the gaps and the flash scan follow presentation order.
	std::sort(frames.begin(), frames.end(), [](const VideoFrame& a, const VideoFrame& b) { return a.time < b.time; });
	result.video_frames = frames.size();
	if(!frames.empty())
		result.first_frame_time = frames.front().time;
	if(frames.size() >= 2) {
		std::vector<double> gaps;
		for(size_t i = 1; i < frames.size(); ++i)
			gaps.push_back(frames[i].time - frames[i - 1].time);
		std::sort(gaps.begin(), gaps.end());
		// The median gap ignores occasional dropped frames: gaps {0.033, 0.033, 0.033, 0.067} give
		// 0.033.
		result.frame_interval = Percentile(gaps, 0.5);
	}
	// A flash fires only on the first bright frame (> 0.75) after a dark one (< 0.25). Frames in
	// between neither arm nor fire, so a long white stretch or a grey fade yields one flash.
	bool armed = false;
	for(size_t i = 0; i < frames.size(); ++i) {
		if(frames[i].luma < 0.25) {
			armed = true;
		} else if(frames[i].luma > 0.75 && armed) {
			armed = false;
			result.flashes.push_back(frames[i].time);
		}
	}

	// The threshold is a fifth of the beep's amplitude, 0.1.
	for(double onset : FindToneOnsets(samples.data(), samples.size(), sample_rate, BEEP_HZ, BEEP_AMPLITUDE / 5.0)) {
		// The segment holding the onset dates it: the audio may have gaps or jumps between frames.
		auto it = std::upper_bound(segments.begin(), segments.end(), size_t(onset),
								   [](size_t sample, const AudioSegment& s) { return sample < s.first_sample; });
		// The last segment whose first sample is at or before the onset.
		const AudioSegment& segment = *(it - 1);
		// For a segment starting at sample 96000 dated 2.000 s, an onset at 96480 at 48 kHz gives
		// 2.000 + 480 / 48000 = 2.010 s.
		result.beeps.push_back(segment.time + (onset - double(segment.first_sample)) / sample_rate);
	}
	return result;
}

SyncFigures MeasureSync(const std::vector<double>& flashes, const std::vector<double>& beeps, double from) {
	SyncFigures figures;
	figures.flashes = size_t(std::count_if(flashes.begin(), flashes.end(), [&](double t) { return t >= from; }));
	// A provisional count with a 0.3 s margin; it is replaced once the common offset is known.
	figures.beeps = size_t(std::count_if(beeps.begin(), beeps.end(), [&](double t) { return t >= from - 0.3; }));
	if(flashes.empty() || beeps.empty())
		return figures;
	std::vector<double> sorted_beeps = beeps;
	std::sort(sorted_beeps.begin(), sorted_beeps.end());
	auto has_beep_near = [&](double t, double tolerance) {
		auto it = std::lower_bound(sorted_beeps.begin(), sorted_beeps.end(), t - tolerance);
		return it != sorted_beeps.end() && *it <= t + tolerance;
	};

	// The common offset: the candidate that pairs the most flashes.
	constexpr double SEARCH = 5.0, MATCH = 0.05, FOLLOW = 0.3;
	double best = 0.0;
	size_t best_count = 0;
	// Each flash–beep pair within 5 s proposes an offset d. Its score is how many flashes have a
	// beep within 50 ms of flash + d, and a tie goes to the smaller |d|. For flashes 1.0 and 2.5
	// with beeps 1.08 and 2.58, d = 0.08 scores 2.
	for(double f : flashes) {
		for(auto it = std::lower_bound(sorted_beeps.begin(), sorted_beeps.end(), f - SEARCH); it != sorted_beeps.end() && *it <= f + SEARCH; ++it) {
			double d = *it - f;
			size_t n = size_t(std::count_if(flashes.begin(), flashes.end(), [&](double g) { return has_beep_near(g + d, MATCH); }));
			if(n > best_count || (n == best_count && std::abs(d) < std::abs(best))) {
				best = d;
				best_count = n;
			}
		}
	}

	figures.beeps = size_t(std::count_if(beeps.begin(), beeps.end(), [&](double t) { return t >= from + best - FOLLOW; }));
	// Marks taken beeps, so each beep pairs with at most one flash.
	std::vector<bool> used(sorted_beeps.size(), false);
	// expected carries the last pair's offset. Each flash searches ±0.3 s around flash + expected,
	// so an offset that steps or drifts is followed. A flash without a free beep in range is
	// skipped and leaves expected unchanged.
	double expected = best;
	for(double f : flashes) {
		size_t chosen = sorted_beeps.size();
		auto first = std::lower_bound(sorted_beeps.begin(), sorted_beeps.end(), f + expected - FOLLOW);
		for(size_t j = size_t(first - sorted_beeps.begin()); j < sorted_beeps.size() && sorted_beeps[j] <= f + expected + FOLLOW; ++j) {
			if(!used[j] && (chosen == sorted_beeps.size() || std::abs(sorted_beeps[j] - f - expected) < std::abs(sorted_beeps[chosen] - f - expected)))
				chosen = j;
		}
		if(chosen == sorted_beeps.size())
			continue;
		used[chosen] = true;
		expected = sorted_beeps[chosen] - f;
		// Flashes before from still take beeps and update expected, but are not reported.
		if(f >= from) {
			figures.times.push_back(f);
			figures.offsets.push_back(expected);
		}
	}
	figures.paired = figures.offsets.size();
	if(figures.paired == 0)
		return figures;

	std::vector<double> sorted = figures.offsets;
	std::sort(sorted.begin(), sorted.end());
	figures.median = Percentile(sorted, 0.5);
	figures.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / double(sorted.size());
	figures.p10 = Percentile(sorted, 0.1);
	figures.p90 = Percentile(sorted, 0.9);
	figures.min = sorted.front();
	figures.max = sorted.back();
	// Least-squares slope of offset against flash time, scaled from per second to per minute. For
	// offsets rising from 0.010 to 0.012 over 60 s it gives 0.002. When all times are equal, var
	// is 0 and drift stays 0.
	if(figures.paired >= 2) {
		double mt = 0.0, mo = 0.0;
		for(size_t i = 0; i < figures.paired; ++i) {
			mt += figures.times[i];
			mo += figures.offsets[i];
		}
		mt /= double(figures.paired);
		mo /= double(figures.paired);
		double cov = 0.0, var = 0.0;
		for(size_t i = 0; i < figures.paired; ++i) {
			cov += (figures.times[i] - mt) * (figures.offsets[i] - mo);
			var += (figures.times[i] - mt) * (figures.times[i] - mt);
		}
		figures.drift_per_minute = (var > 0.0)? 60.0 * cov / var : 0.0;
	}
	return figures;
}

std::string FormatFigures(const SyncFigures& f) {
	// snprintf cuts a longer line at 299 characters.
	char line[300];
	snprintf(line, sizeof(line),
			 "flashes %zu, beeps %zu, paired %zu; offset median %+.1f ms, mean %+.1f ms, p10..p90 %+.1f..%+.1f ms (spread %.1f ms), max-min %.1f ms, drift %+.2f ms/min",
			 f.flashes, f.beeps, f.paired, f.median * 1e3, f.mean * 1e3, f.p10 * 1e3, f.p90 * 1e3, (f.p90 - f.p10) * 1e3, (f.max - f.min) * 1e3,
			 f.drift_per_minute * 1e3);
	return line;
}

}
