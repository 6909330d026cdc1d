// The watchdog: each problem is found after its time, reported once per episode, and cleared when
// the pipeline recovers; the statistics file carries the warning after its fixed lines.
#include "gui/RecordingInformation.h"
#include "gui/RecordingWatchdog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t S = 1000000; // us

void Frame(RecordingWatchdog& w, int64_t t) {
	uint8_t pixel[4] = {};
	const uint8_t* planes[1] = {pixel};
	int stride[1] = {4};
	w.ReadVideoFrame(1, 1, planes, stride, AV_PIX_FMT_BGRA, 1, t);
}

// 100 ms of stereo float audio at `t`, all `value`.
void Audio(RecordingWatchdog& w, int64_t t, float value) {
	std::vector<float> samples(4800 * 2, value);
	w.ReadAudioSamples(2, 48000, AV_SAMPLE_FMT_FLT, 4800, reinterpret_cast<const uint8_t*>(samples.data()), t);
}

}

TEST(RecordingWatchdog, VideoStallEpisodes) {
	RecordingWatchdog w;
	testsupport::LogCapture log;
	QString text;
	w.Reset(0, false);
	Frame(w, 1 * S);
	EXPECT_EQ(w.Check(int64_t(3.9 * S), 0.0, &text), 0u);
	// Only "nothing changed" pings: the capture is alive.
	w.ReadVideoPing(3 * S);
	EXPECT_EQ(w.Check(int64_t(5.9 * S), 0.0, &text), 0u);
	EXPECT_EQ(w.Check(int64_t(6.1 * S), 0.0, &text), unsigned(RecordingWatchdog::PROBLEM_VIDEO_STALLED));
	EXPECT_EQ(text, RecordingWatchdog::GetProblemText(RecordingWatchdog::PROBLEM_VIDEO_STALLED));
	w.Check(7 * S, 0.0, &text);
	EXPECT_EQ(log.Count("No video for more than 3 seconds"), 1) << "once per episode";
	Frame(w, int64_t(7.5 * S));
	EXPECT_EQ(w.Check(8 * S, 0.0, &text), 0u);
	EXPECT_TRUE(text.isEmpty());
	EXPECT_NE(w.Check(11 * S, 0.0, &text), 0u);
	EXPECT_EQ(log.Count("No video for more than 3 seconds"), 2) << "a new episode";
}

TEST(RecordingWatchdog, AudioSilenceAfterSound) {
	struct Case { const char* name; bool audio_expected; float first, later; bool warned; };
	const Case cases[] = {
		{"sound, then digital silence", true, 0.5f, 0.0f, true},
		{"quiet but not silent", true, 0.5f, 1e-7f, false},
		{"silent from the start", true, 0.0f, 0.0f, false},
		{"no audio recorded", false, 0.5f, 0.0f, false},
	};
	for(const Case& c : cases) {
		RecordingWatchdog w;
		QString text;
		w.Reset(0, c.audio_expected);
		unsigned int problems = 0;
		for(int64_t t = 0; t < 12 * S; t += S / 10) {
			Frame(w, t);
			Audio(w, t, (t < S)? c.first : c.later);
			problems = w.Check(t + S / 10, 0.0, &text);
		}
		EXPECT_EQ(problems, c.warned? unsigned(RecordingWatchdog::PROBLEM_AUDIO_SILENT) : 0u) << c.name;
	}
}

TEST(RecordingWatchdog, EncoderBehindAndStatisticsLine) {
	RecordingWatchdog w;
	QString text;
	w.Reset(0, false);
	EXPECT_EQ(w.Check(S, 4.9, &text), 0u);
	EXPECT_EQ(w.Check(2 * S, 5.1, &text), unsigned(RecordingWatchdog::PROBLEM_ENCODER_BEHIND));
	// Two problems at once: two lines in the panel, one line in the statistics file, after the rest.
	EXPECT_EQ(w.Check(5 * S, 6.0, &text), unsigned(RecordingWatchdog::PROBLEM_VIDEO_STALLED | RecordingWatchdog::PROBLEM_ENCODER_BEHIND));
	EXPECT_EQ(text.count('\n'), 1);
	RecordingStatistics s;
	s.warning = "a\nb";
	QByteArray plain = GetStatisticsText(RecordingStatistics());
	EXPECT_EQ(GetStatisticsText(s), plain + "warning\ta; b\n");
}
