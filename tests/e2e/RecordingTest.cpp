// A whole recording: the screen of a private X server and the sound of a private audio server are
// captured for real, synchronised, encoded, written, paused and resumed, and read back.
#include "input/AudioMixer.h"
#include "input/AudioInput.h"
#include "input/ScreenInput.h"
#include "output/OutputManager.h"
#include "processing/Synchronizer.h"
#include "support/MediaReader.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// X11 after Qt: Xlib defines macros that clash with Qt's names.
#include "ChangingWindow.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr unsigned int WIDTH = 640, HEIGHT = 480, FPS = 30;

void Sleep(int ms) {
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Asks for 10 frames a second, as a preview would.
struct VideoWatcher : VideoSink {
	std::atomic<int> blocks{0};
	std::atomic<int64_t> last{0};
	~VideoWatcher() override { ConnectVideoSource(nullptr); }
	int64_t GetNextVideoTimestamp() override { return last + 100000; }
	void ReadVideoFrame(unsigned int, unsigned int, const uint8_t* const*, const int*, AVPixelFormat, int, int64_t timestamp) override {
		++blocks;
		last = timestamp;
	}
};

struct AudioWatcher : AudioSink {
	std::atomic<int> blocks{0};
	~AudioWatcher() override { ConnectAudioSource(nullptr); }
	void ReadAudioSamples(unsigned int, unsigned int, AVSampleFormat, unsigned int, const uint8_t*, int64_t) override { ++blocks; }
};

struct RecordingCase {
	const char* container;
	const char* suffix;
	const char* audio_codec;
};

}

class Recording : public testing::TestWithParam<RecordingCase> {};

TEST_P(Recording, ScreenAndSoundWithAPause) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	const RecordingCase& c = GetParam();
	QTemporaryDir dir;
	e2e::ChangingWindow window(0, 0, WIDTH, HEIGHT);

	OutputSettings settings;
	settings.file = dir.filePath(QString("recording.") + c.suffix);
	settings.container_av = c.container;
	settings.video_codec_av = "libx264";
	settings.video_kbit_rate = 2000;
	settings.video_options = {{"preset", "ultrafast"}};
	settings.video_width = WIDTH;
	settings.video_height = HEIGHT;
	settings.video_frame_rate = FPS;
	settings.audio_codec_av = c.audio_codec;
	settings.audio_kbit_rate = 128;
	settings.audio_channels = 2;
	settings.audio_sample_rate = 48000;

	int64_t total_time;
	{
		OutputManager output(settings);
		Synchronizer* sync = output.GetSynchronizer();
		ScreenInput video(0, 0, WIDTH, HEIGHT, false, false, false);
		AudioInput loopback(AudioInput::SOURCE_LOOPBACK, 48000);
		// The second input: a sine source with short packets (the test microphone delivers in 2 s
		// bursts, which the mixer's 2 s cap on its secondary queue would cut in half).
		AudioInput microphone(testsupport::LINE_SOURCE, 48000);
		AudioMixer mixer;
		mixer.GetInput(0)->ConnectAudioSource(&loopback);
		mixer.GetInput(1)->ConnectAudioSource(&microphone);

		// The private audio server's virtual devices take a moment (up to about 2 s here) to deliver
		// their first sound; a recording starts once both sources are running, as it would with warm
		// devices. Watchers stand where the previews would, behind the synchronizer.
		VideoWatcher video_watcher;
		AudioWatcher audio_watcher, microphone_watcher;
		video_watcher.ConnectVideoSource(&video, -1);
		audio_watcher.ConnectAudioSource(&mixer, -1);
		microphone_watcher.ConnectAudioSource(&microphone, -1);
		for(int i = 0; i < 1000 && (video_watcher.blocks == 0 || audio_watcher.blocks == 0 || microphone_watcher.blocks == 0); ++i)
			Sleep(10);
		ASSERT_GT(video_watcher.blocks, 0);
		ASSERT_GT(audio_watcher.blocks, 0);

		auto connect = [&](bool on) {
			sync->ConnectVideoSource(on? &video : nullptr, 0);
			sync->ConnectAudioSource(on? &mixer : nullptr, 0);
		};
		connect(true);
		Sleep(5000);
		connect(false); // pause
		Sleep(2000);
		sync->NewSegment();
		connect(true); // resume
		Sleep(2000);
		connect(false);
		total_time = sync->GetTotalTime();

		output.Finish();
		for(int i = 0; i < 3000 && !output.IsFinished(); ++i)
			Sleep(10);
		ASSERT_TRUE(output.IsFinished());
	}

	testsupport::DecodedFile f = testsupport::DecodeMediaFile(settings.file);
	ASSERT_TRUE(f.opened);
	ASSERT_TRUE(f.video.present);
	ASSERT_TRUE(f.audio.present);
	EXPECT_EQ(f.video.width, WIDTH);
	EXPECT_EQ(f.video.height, HEIGHT);
	EXPECT_NEAR(f.video.frame_rate, FPS, 0.5);

	// About 7 s recorded: the 2 s pause is not in the file.
	EXPECT_NEAR(double(total_time) * 1e-6, 7.0, 0.4);
	EXPECT_NEAR(f.video.Duration(), double(total_time) * 1e-6, 0.2);
	EXPECT_NEAR(f.audio.Duration(), double(total_time) * 1e-6, 0.2);
	EXPECT_LT(std::fabs(f.audio.start_time - f.video.start_time), 0.05);

	// The tone played into the speakers and the second source's tone are both in the sound.
	size_t middle = f.audio.samples.size() / 2;
	size_t window_size = 9600;
	ASSERT_GT(f.audio.samples.size(), middle + window_size);
	double sink_tone = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, testsupport::SINK_TONE_HZ);
	double mic_tone = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, testsupport::LINE_TONE_HZ);
	double elsewhere = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, 3000.0);
	EXPECT_GT(sink_tone, 0.02);
	EXPECT_GT(mic_tone, 0.02);
	EXPECT_GT(sink_tone, 10.0 * elsewhere);
	EXPECT_GT(mic_tone, 10.0 * elsewhere);

	// The drawn colours are in the picture.
	for(const e2e::Colour& colour : e2e::COLOURS)
		EXPECT_TRUE(e2e::HasColour(f.video, colour)) << colour.name;
	std::printf("%s: video %.3f s from %.3f s, audio %.3f s from %.3f s, A/V start offset %.1f ms, recorded %.3f s\n",
				c.container, f.video.Duration(), f.video.start_time, f.audio.Duration(), f.audio.start_time,
				(f.audio.start_time - f.video.start_time) * 1000.0, double(total_time) * 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Containers, Recording, testing::Values(
	RecordingCase{"matroska", "mkv", "libvorbis"},
	RecordingCase{"mp4", "mp4", "aac"}),
	[](const testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.suffix); });
