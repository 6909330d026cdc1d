#pragma once

#include "av/SourceSink.h"

#include <QString>

#include <cstdint>
#include <mutex>

// Notices, while recording, what a user would otherwise find out too late: the screen input has
// stopped delivering (neither new images nor "nothing changed" pings), a source that had sound has
// delivered nothing but digital silence for a long time, or the encoders have fallen far behind.
// Connected behind everything else to the page's video and audio sources; it never asks for frames.
// The sink operations run on the capture threads; Reset and Check on the GUI thread.
class RecordingWatchdog : public VideoSink, public AudioSink {

public:
	static constexpr int64_t VIDEO_STALL_TIME = 3000000;   // us without a frame or a ping
	static constexpr int64_t AUDIO_SILENCE_TIME = 10000000; // us of digital silence after sound
	static constexpr double ENCODER_BEHIND_TIME = 5.0;      // s of frames waiting for the encoders

	enum enum_problem {
		PROBLEM_VIDEO_STALLED = 1,
		PROBLEM_AUDIO_SILENT = 2,
		PROBLEM_ENCODER_BEHIND = 4,
	};

private:
	// --- protected by m_mutex
	struct SharedData {
		int64_t last_video_time = 0;   // a frame or a ping arrived
		int64_t last_sound_time = 0;   // the latest block that was not all zeros ended
		bool had_sound = false;
	};
	std::mutex m_mutex;
	SharedData m_shared_data;

	// GUI thread only: the problems of the current episodes, each reported once.
	unsigned int m_problems;
	bool m_audio_expected;

public:
	RecordingWatchdog();
	~RecordingWatchdog();

	// Starts watching anew at `now` (hrt_time_micro), e.g. when the recording starts or resumes.
	// Without audio, audio is not watched.
	void Reset(int64_t now, bool audio_expected);

	// The problems at `now`, given `queued_seconds` of frames waiting for the encoders. A problem that
	// begins is logged as a warning once; `text` is set to the warnings of all current problems, one
	// per line (empty when there are none).
	unsigned int Check(int64_t now, double queued_seconds, QString* text);

	int64_t GetNextVideoTimestamp() override;
	void ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
						AVPixelFormat format, int colorspace, int64_t timestamp) override;
	void ReadVideoPing(int64_t timestamp) override;
	void ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
						  unsigned int sample_count, const uint8_t* data, int64_t timestamp) override;

	static QString GetProblemText(enum_problem problem);

};
