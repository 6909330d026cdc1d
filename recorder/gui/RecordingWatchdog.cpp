/*
 * Implements the watchdog's two sides. The capture threads push frames, pings and audio blocks,
 * which only move the last-video and last-sound times forward under m_mutex. The GUI thread calls
 * Reset to start an episode and then calls Check repeatedly to turn those times and the encoder
 * queue into problem bits. Check keeps the previous call's bits in m_problems, so a problem is
 * logged when it appears rather than on every check.
 */
#include "gui/RecordingWatchdog.h"

#include "main/Logger.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>

RecordingWatchdog::RecordingWatchdog() {
	m_problems = 0;
	m_audio_expected = false;
}

RecordingWatchdog::~RecordingWatchdog() {
	// No push may reach a half-destroyed watchdog.
	VideoSink::ConnectVideoSource(nullptr);
	AudioSink::ConnectAudioSource(nullptr);
}

void RecordingWatchdog::Reset(int64_t now, bool audio_expected) {
	std::lock_guard<std::mutex> lock(m_mutex);
	// Clearing had_sound means silence is reported only after sound has arrived in this episode.
	// Setting last_video_time to now starts the stall clock with the episode instead of at 0.
	m_shared_data = SharedData();
	m_shared_data.last_video_time = now;
	// Forgetting the reported bits lets a problem that persists across the reset be logged again.
	m_problems = 0;
	m_audio_expected = audio_expected;
}

unsigned int RecordingWatchdog::Check(int64_t now, double queued_seconds, QString* text) {
	unsigned int problems = 0;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Example: after Reset at now=1000000 with no frame since, a check at 4000001 is 3000001
		// us later, so the stall bit is set; at exactly 4000000 it is not.
		if(now - m_shared_data.last_video_time > VIDEO_STALL_TIME)
			problems |= PROBLEM_VIDEO_STALLED;
		// Silence counts only after some sound was heard, so a source that was quiet from the
		// start is never reported.
		if(m_audio_expected && m_shared_data.had_sound && now - m_shared_data.last_sound_time > AUDIO_SILENCE_TIME)
			problems |= PROBLEM_AUDIO_SILENT;
	}
	if(queued_seconds > ENCODER_BEHIND_TIME)
		problems |= PROBLEM_ENCODER_BEHIND;

	text->clear();
	// The order of this list, not the bit values, fixes the order of the lines in text.
	for(enum_problem problem : {PROBLEM_VIDEO_STALLED, PROBLEM_AUDIO_SILENT, PROBLEM_ENCODER_BEHIND}) {
		if((problems & problem) == 0)
			continue;
		QString line = GetProblemText(problem);
		// m_problems still holds the previous check's bits, so only a problem that was absent then
		// is logged now.
		if((m_problems & problem) == 0)
			Logger::LogWarning("[RecordingWatchdog::Check] " + line);
		if(!text->isEmpty())
			*text += "\n";
		*text += line;
	}
	// A problem that clears and later comes back is logged again, because its bit is dropped here.
	m_problems = problems;
	return problems;
}

QString RecordingWatchdog::GetProblemText(enum_problem problem) {
	switch(problem) {
		case PROBLEM_VIDEO_STALLED:
			return QCoreApplication::translate("RecordingWatchdog", "Warning: No video for more than 3 seconds, the screen capture is not working!");
		case PROBLEM_AUDIO_SILENT:
			return QCoreApplication::translate("RecordingWatchdog", "Warning: The audio source has been silent for more than 10 seconds, is it still working?");
		case PROBLEM_ENCODER_BEHIND:
			return QCoreApplication::translate("RecordingWatchdog", "Warning: The encoder is more than 5 seconds behind, the computer may be too slow for these settings!");
	}
	// Reached only for a value outside the three problems.
	return QString();
}

int64_t RecordingWatchdog::GetNextVideoTimestamp() {
	return INT64_MIN;
}

void RecordingWatchdog::ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t timestamp) {
	std::lock_guard<std::mutex> lock(m_mutex);
	// std::max keeps the time from going back when a pushed timestamp is older than one already
	// seen or than the Reset time.
	m_shared_data.last_video_time = std::max(m_shared_data.last_video_time, timestamp);
}

void RecordingWatchdog::ReadVideoPing(int64_t timestamp) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_shared_data.last_video_time = std::max(m_shared_data.last_video_time, timestamp);
}

void RecordingWatchdog::ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
										 unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	// An empty block gives nothing to inspect, and a zero rate would divide by zero below.
	if(sample_count == 0 || sample_rate == 0)
		return;
	// Digital silence is exact zeros (a float -0.0 too); any other value is sound, however quiet.
	size_t bytes = size_t(sample_count) * channels * av_get_bytes_per_sample(format);
	bool sound;
	// Float samples are compared as floats, so a -0.0 with its sign bit set still counts as
	// silence; every other format is scanned byte by byte, and any nonzero byte counts as sound.
	if(format == AV_SAMPLE_FMT_FLT) {
		const float* samples = reinterpret_cast<const float*>(data);
		sound = std::any_of(samples, samples + bytes / sizeof(float), [](float v) { return v != 0.0f; });
	} else {
		sound = std::any_of(data, data + bytes, [](uint8_t v) { return v != 0; });
	}
	if(!sound)
		return;
	// The block's end time; e.g. 480 samples at 48000 Hz starting at 1000000 end at 1000000 +
	// 480*1000000/48000 = 1010000 us.
	int64_t end = timestamp + int64_t(sample_count) * 1000000 / sample_rate;
	// The lock is taken only after the scan, so the capture thread holds it briefly.
	std::lock_guard<std::mutex> lock(m_mutex);
	m_shared_data.had_sound = true;
	m_shared_data.last_sound_time = std::max(m_shared_data.last_sound_time, end);
}
