/*
 * Drives a real output manager with generated media: DefaultSettings gives a small Matroska, H.264
 * and PCM setup, and Run interleaves frames or pings with stereo sine blocks by timestamp, calling
 * Pace every 100 ms of stream time. Finish closes the file, waits for the encoders and decodes it.
 * The sample counter and the last pace time carry over between Run calls, so successive streams
 * continue the sine's phase.
 */
#include "SyncTestSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace synctest {

OutputSettings SyncDriver::DefaultSettings(const QString& file) {
	OutputSettings s;
	s.file = file;
	s.container_av = "matroska";
	s.video_codec_av = "libx264";
	s.video_kbit_rate = 500;
	s.video_options = {{"preset", "ultrafast"}};
	s.video_width = WIDTH;
	s.video_height = HEIGHT;
	s.video_frame_rate = FPS;
	s.video_allow_frame_skipping = false;
	s.audio_codec_av = "pcm_s16le";
	s.audio_kbit_rate = 128;
	s.audio_channels = 2;
	s.audio_sample_rate = RATE;
	return s;
}

SyncDriver::SyncDriver(OutputSettings settings) {
	file = dir.filePath("out.mkv");
	// An empty container name means no settings were given, so the defaults write into the
	// temporary directory; otherwise the caller's file name is kept.
	if(settings.container_av.isEmpty())
		settings = DefaultSettings(file);
	else
		file = settings.file;
	output.reset(new OutputManager(settings));
	m_image.resize(size_t(WIDTH) * HEIGHT * 4);
}

void SyncDriver::Video(int64_t t, uint8_t b, uint8_t g, uint8_t r) {
	for(size_t i = 0; i < m_image.size(); i += 4) {
		m_image[i] = b;
		m_image[i + 1] = g;
		m_image[i + 2] = r;
		m_image[i + 3] = 255;
	}
	const uint8_t* data[1] = {m_image.data()};
	int stride[1] = {int(WIDTH * 4)};
	Sync()->ReadVideoFrame(WIDTH, HEIGHT, data, stride, AV_PIX_FMT_BGRA, 5, START + t);
}

void SyncDriver::Audio(int64_t t, int64_t first_sample, unsigned int count, unsigned int rate) {
	m_audio.resize(size_t(count) * 2);
	for(unsigned int i = 0; i < count; ++i) {
		// The phase follows the absolute sample number, so consecutive blocks join without a jump.
		float v = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(first_sample + i) / double(rate)));
		m_audio[2 * i] = v;
		m_audio[2 * i + 1] = v;
	}
	Sync()->ReadAudioSamples(2, rate, AV_SAMPLE_FMT_FLT, count, reinterpret_cast<const uint8_t*>(m_audio.data()), START + t);
}

void SyncDriver::Pace() {
	Sync()->Flush();
	// Media goes in much faster than real time; letting the encoders catch up keeps the output
	// manager from asking for throttling (empty frame slots) on a loaded machine, so the file
	// holds exactly what the synchronizer placed.
	for(int i = 0; i < 500 && output->GetVideoFrameDelay() != 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void SyncDriver::Run(const Stream& s) {
	int64_t next_video = s.t_begin;
	// Audio blocks are stamped with the system time at which their first sample was captured.
	double block_duration = double(s.block) / double(RATE) / s.speed * 1e6;
	double next_audio = double(s.t_begin);
	int64_t t = s.t_begin;
	while(t < s.t_end) {
		// The earliest due stream decides the next time; a disabled stream counts as INT64_MAX.
		// Both streams may fire at the same t.
		int64_t t_next = std::min<int64_t>(s.t_end, std::min(s.video? next_video : INT64_MAX, s.audio? int64_t(next_audio) : INT64_MAX));
		t = t_next;
		if(t >= s.t_end)
			break;
		if(s.video && t == next_video) {
			if(s.pings_only)
				Sync()->ReadVideoPing(START + t);
			else
				Video(t, uint8_t(t / 1000 % 256), 128, 64);
			next_video += s.frame_interval;
		}
		if(s.audio && t == int64_t(next_audio)) {
			Audio(t, m_audio_sample, s.block);
			m_audio_sample += s.block;
			next_audio += block_duration;
		}
		// m_last_pace starts at 0 and carries over between calls.
		if(t - m_last_pace >= 100000) {
			m_last_pace = t;
			Pace();
		}
	}
}

testsupport::DecodedFile SyncDriver::Finish() {
	output->Finish();
	// Waits at most 60 s (6000 × 10 ms).
	for(int i = 0; i < 6000 && !output->IsFinished(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	output.reset();
	return testsupport::DecodeMediaFile(file);
}

}
