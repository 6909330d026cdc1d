/*
 * Drives a Synchronizer with generated video and audio and records what it passes on. Capture
 * feeds frames whose pixels carry a tag, along with sine audio that holds a constant beep after
 * each flashed frame; RecordingOutput collects frame pts and tags, audio samples and continuity
 * counts under a mutex. PlaceEvents then pairs each flashed frame with the first beep sample near
 * it, giving each event a video and an audio time in the output.
 */
#include "SyncStandIn.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synctest {

RecordingOutput::RecordingOutput(unsigned int frame_rate, unsigned int sample_rate, unsigned int frame_size, bool video, bool audio) {
	m_format.video_enabled = video;
	m_format.video_width = WIDTH;
	m_format.video_height = HEIGHT;
	m_format.video_frame_rate = frame_rate;
	m_format.video_pixel_format = AV_PIX_FMT_BGRA;
	m_format.video_colorspace = 1;
	m_format.audio_enabled = audio;
	m_format.audio_channels = 1;
	m_format.audio_sample_rate = sample_rate;
	m_format.audio_frame_size = frame_size;
	m_format.audio_sample_format = AV_SAMPLE_FMT_FLT;
	m_audio_end = 0;
	m_audio_discontinuities = 0;
	m_zero_run = 0;
	m_longest_zero_run = 0;
	// A value of -1 means video frames never fail.
	m_video_frames_until_failure = -1;
}

void RecordingOutput::FailAfter(int frames) {
	std::lock_guard<std::mutex> lock(m_mutex);
	// After `frames` more video frames, AddVideoFrame throws; 0 makes the very next one throw.
	m_video_frames_until_failure = frames;
}

std::vector<RecordingOutput::Frame> RecordingOutput::Frames() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_frames;
}

std::vector<float> RecordingOutput::Audio() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_audio;
}

int64_t RecordingOutput::AudioEnd() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_audio_end;
}

int64_t RecordingOutput::AudioDiscontinuities() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_audio_discontinuities;
}

int64_t RecordingOutput::LongestZeroRun() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	// Includes the run of zeros still open at the last sample.
	return std::max(m_longest_zero_run, m_zero_run);
}

void RecordingOutput::AddVideoFrame(std::unique_ptr<AVFrameWrapper> frame) {
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_video_frames_until_failure == 0)
		throw std::runtime_error("stand-in output failure");
	if(m_video_frames_until_failure > 0)
		--m_video_frames_until_failure;
	AVFrame* f = frame->GetFrame();
	// The same data pointer as the previous frame means the frame was repeated rather than new.
	bool repeated = (frame->GetFrameData() == m_last_data);
	m_last_data = frame->GetFrameData();
	m_frames.push_back(Frame{f->pts, Capture::TagOf(f->data[0]), repeated});
}

void RecordingOutput::AddAudioFrame(std::unique_ptr<AVFrameWrapper> frame) {
	std::lock_guard<std::mutex> lock(m_mutex);
	AVFrame* f = frame->GetFrame();
	// The pts is the position of the frame's first sample.
	int64_t first = f->pts;
	// Any frame that does not start where the previous one ended counts; for example 1024 samples
	// at pts 0 followed by pts 1100 gives one. Since m_audio_end starts at 0, a first frame at a
	// non-zero pts also counts.
	if(first != m_audio_end)
		++m_audio_discontinuities;
	m_audio_end = f->pts + f->nb_samples;
	const float* samples = reinterpret_cast<const float*>(f->data[0]);
	for(int i = 0; i < f->nb_samples; ++i) {
		// Samples are interleaved; only channel 0 is read.
		float s = samples[size_t(i) * m_format.audio_channels];
		if(s == 0.0f) {
			++m_zero_run;
		} else {
			m_longest_zero_run = std::max(m_longest_zero_run, m_zero_run);
			m_zero_run = 0;
		}
	}
	if(keep_audio) {
		// Appends only while frames continue without a gap from pts 0, so an index into m_audio
		// equals the sample position; after a gap, nothing more is kept.
		if(first >= 0 && size_t(first) == m_audio.size()) {
			for(int i = 0; i < f->nb_samples; ++i)
				m_audio.push_back(samples[size_t(i) * m_format.audio_channels]);
		}
	}
}

Capture::Capture(Synchronizer* sync, unsigned int rate) {
	m_sync = sync;
	m_rate = rate;
	m_next_tag = 1;
	m_seed = 12345;
	m_image.resize(size_t(RecordingOutput::WIDTH) * RecordingOutput::HEIGHT * 4);
}

void Capture::Mark(int64_t time) {
	m_marks.push_back(time);
	std::sort(m_marks.begin(), m_marks.end());
}

void Capture::Frame(int64_t time, uint32_t tag) {
	// Every BGRA pixel carries the tag's low 24 bits in B, G and R, so the frame's data alone
	// tells which grab it came from.
	for(size_t i = 0; i < m_image.size(); i += 4) {
		m_image[i] = uint8_t(tag);
		m_image[i + 1] = uint8_t(tag >> 8);
		m_image[i + 2] = uint8_t(tag >> 16);
		m_image[i + 3] = 255;
	}
	const uint8_t* data[1] = {m_image.data()};
	int stride[1] = {int(RecordingOutput::WIDTH * 4)};
	m_sync->ReadVideoFrame(RecordingOutput::WIDTH, RecordingOutput::HEIGHT, data, stride, AV_PIX_FMT_BGRA, 1, START + time);
}

void Capture::Block(int64_t time, const float* samples, unsigned int count) {
	m_sync->ReadAudioSamples(1, m_rate, AV_SAMPLE_FMT_FLT, count, reinterpret_cast<const uint8_t*>(samples), START + time);
}

float Capture::SampleAt(int64_t time) {
	// Newest events first: within BEEP_LENGTH of an event the sample is the constant beep; the
	// scan stops at the first event that ended before `time`.
	for(auto it = events.rbegin(); it != events.rend(); ++it) {
		if(time >= it->time && time < it->time + BEEP_LENGTH)
			return BEEP;
		if(it->time + BEEP_LENGTH < time)
			break;
	}
	return TONE * float(std::sin(2.0 * M_PI * 1000.0 * double(time) * 1e-6));
}

void Capture::Play(const Run& run) {
	// For example, 48000 Hz at speed 1 gives about 20.83 us per sample; a speed above 1 makes the
	// audio run fast against system time.
	const double sample_duration = 1e6 / (double(m_rate) * run.audio_speed); // us of system time
	const double audio_begin = double(run.begin + run.audio_offset);
	int64_t next_sample = 0; // first sample of the next block
	int64_t last_grab = INT64_MIN;
	auto block_start = [&](int64_t sample) { return audio_begin + double(sample) * sample_duration; };

	// The capture time of the next grab.
	auto next_grab = [&]() -> int64_t {
		// A fixed frame interval ignores the timestamps the synchronizer asks for.
		if(run.frame_interval > 0)
			return (last_grab == INT64_MIN)? run.begin : last_grab + run.frame_interval;
		int64_t wish = m_sync->GetNextVideoTimestamp();
		// Either of the two lowest values means there is no wish, and the grab falls back to
		// run.begin.
		int64_t at = (wish == INT64_MIN + 1 || wish == INT64_MIN)? run.begin : wish - START;
		if(last_grab != INT64_MIN)
			at = std::max(at, last_grab);
		at = std::max(at, run.begin);
		m_seed = m_seed * 1664525u + 1013904223u;
		// Adds jitter drawn from jitter_min to jitter_max, inclusive.
		return at + run.jitter_min + int64_t(m_seed >> 8) % (run.jitter_max - run.jitter_min + 1);
	};

	int64_t video_time = run.video? next_grab() : INT64_MAX;
	for( ; ; ) {
		// A block is pushed at the time its last sample has been captured, rounded up; at 48000 Hz
		// with blocks of 480 and begin 0, the first push is at 10000 us.
		int64_t audio_push = run.audio? int64_t(std::ceil(block_start(next_sample + run.block))) : INT64_MAX;
		// A disabled stream is at INT64_MAX, so the loop ends once both next steps reach run.end.
		if(std::min(video_time, audio_push) >= run.end)
			break;
		if(video_time <= audio_push) {
			if(run.pings) {
				m_sync->ReadVideoPing(START + video_time);
			} else {
				int64_t wish = m_sync->GetNextVideoTimestamp();
				if(wish != INT64_MIN + 1)
					wanted.push_back(wish - START);
				uint32_t tag = m_next_tag++;
				bool flash = (!m_marks.empty() && m_marks.front() <= video_time);
				Frame(video_time, tag);
				++grabs;
				// A grab counts as captured only if it moved the synchronizer's next wish, or if
				// there was no wish. The pending mark is used up only by a captured frame, so the
				// flash passes on to the next accepted grab.
				if(m_sync->GetNextVideoTimestamp() != wish || wish == INT64_MIN + 1) {
					captured.push_back(tag);
					captured_times.push_back(video_time);
					if(flash) {
						m_marks.erase(m_marks.begin());
						events.push_back(Event{tag, video_time});
					}
				}
			}
			last_grab = video_time;
			video_time = next_grab();
		} else {
			m_block.resize(run.block);
			for(unsigned int i = 0; i < run.block; ++i)
				m_block[i] = SampleAt(int64_t(std::llround(block_start(next_sample + i))));
			Block(int64_t(std::llround(block_start(next_sample))), m_block.data(), run.block);
			next_sample += run.block;
		}
		if(run.flush)
			m_sync->Flush();
	}
}

std::vector<EventPlacement> PlaceEvents(const std::vector<Capture::Event>& events, const std::vector<RecordingOutput::Frame>& frames,
										const std::vector<float>& audio, unsigned int frame_rate, unsigned int sample_rate) {
	std::vector<EventPlacement> result;
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The resampler passes the beep at 0.9 of its level.
	const float threshold = 0.5f * 0.9f * Capture::BEEP;
	for(const Capture::Event& e : events) {
		EventPlacement p{nan, nan};
		for(const RecordingOutput::Frame& f : frames) {
			// Uses the first non-repeated frame with the event's tag; for example, pts 45 at 30
			// fps gives 1.5 s.
			if(f.tag == e.tag && !f.repeated) {
				p.video = double(f.pts) / double(frame_rate);
				break;
			}
		}
		if(!std::isnan(p.video)) {
			// The search starts 0.1 s before the picture so that a beep leading it is found too;
			// for 1.5 s at 48000 Hz, it starts at index 67200.
			size_t i = size_t(std::max(0.0, (p.video - 0.1) * double(sample_rate)));
			for( ; i < audio.size(); ++i) {
				if(audio[i] > threshold) {
					p.audio = double(i) / double(sample_rate);
					break;
				}
			}
		}
		// An event not found in the video or the audio keeps NaN there.
		result.push_back(p);
	}
	return result;
}

}
