// The audio input of the private PulseAudio daemon feeding the synchronizer, with a picture pushed in real
// time beside it, into the stand-in output that keeps every slot and sample: what a device that is suspended
// for a while does to the recording.

#include "sync/SyncStandIn.h"

#include "audio/AudioSinkRecorder.h"

#include "av/Clock.h"
#include "input/AudioInput.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using synctest::RecordingOutput;
using namespace std::chrono_literals;

// The synchronizer cuts out a stretch where the sound really stopped (a jump cut of picture and sound alike);
// a suspended device has not stopped, it is silent. So the picture goes on in every slot, the sound goes on as
// silence for as long as the device was suspended, and nothing is cut.
TEST(PulseAudioSync, ASuspendedDeviceCutsNeitherPictureNorSound) {
	VISTREL_REQUIRE_AUDIO_SERVER();
	constexpr unsigned int FPS = 30, RATE = 48000;
	constexpr int64_t SUSPENDED_US = 3000000;
	struct ResumeAtEnd {
		~ResumeAtEnd() { testsupport::SuspendDefaultSink(false); }
	} resume_at_end;
	testsupport::LogCapture log;
	RecordingOutput output(FPS, RATE);
	unsigned int cuts;
	int64_t first_frame_time = INT64_MIN, last_frame_time = INT64_MIN;
	{
		Synchronizer sync(&output, false);
		AudioInput input("loopback", RATE);
		sync.ConnectAudioSource(&input);
		// The picture starts once the sound flows (a new null sink takes a while to deliver).
		audiotest::AudioSinkRecorder sound;
		sound.ConnectAudioSource(&input, -1);
		ASSERT_TRUE(sound.WaitForFrames(RATE / 2, 8000ms));
		std::atomic<bool> stop{false};
		std::thread screen([&]() {
			std::vector<uint8_t> image(RecordingOutput::WIDTH * RecordingOutput::HEIGHT * 4, 255);
			const uint8_t* data[1] = {image.data()};
			int stride[1] = {int(RecordingOutput::WIDTH * 4)};
			for(uint32_t tag = 1; !stop; ++tag) {
				image[0] = uint8_t(tag);
				image[1] = uint8_t(tag >> 8);
				int64_t now = hrt_time_micro();
				sync.ReadVideoFrame(RecordingOutput::WIDTH, RecordingOutput::HEIGHT, data, stride, AV_PIX_FMT_BGRA, 1, now);
				if(first_frame_time == INT64_MIN)
					first_frame_time = now;
				last_frame_time = now;
				std::this_thread::sleep_for(std::chrono::microseconds(1000000 / FPS));
			}
		});
		std::this_thread::sleep_for(1000ms);
		EXPECT_TRUE(testsupport::SuspendDefaultSink(true));
		std::this_thread::sleep_for(std::chrono::microseconds(SUSPENDED_US));
		EXPECT_TRUE(testsupport::SuspendDefaultSink(false));
		std::this_thread::sleep_for(1500ms);
		sync.ConnectAudioSource(nullptr);
		sound.ConnectAudioSource(nullptr);
		stop = true;
		screen.join();
		double last_cut_seconds;
		cuts = sync.GetAudioCutCount(&last_cut_seconds);
		// The last segment is closed, as the output manager does at the end.
		sync.NewSegment();
	}
	EXPECT_EQ(cuts, 0u);
	EXPECT_FALSE(log.Contains("No audio samples for")) << log.Dump().toStdString();

	// Every slot holds a frame, and together they last as long as the screen was recorded (less the moments at the
	// end that the sound did not cover any more): not three seconds less.
	std::vector<RecordingOutput::Frame> frames = output.Frames();
	ASSERT_FALSE(frames.empty());
	for(size_t i = 0; i < frames.size(); ++i)
		ASSERT_EQ(frames[i].pts, int64_t(i));
	double screen_seconds = double(last_frame_time - first_frame_time) * 1e-6;
	double video_seconds = double(frames.size()) / FPS;
	EXPECT_GT(video_seconds, screen_seconds - 0.5) << "recorded " << screen_seconds << " s of picture";
	EXPECT_NEAR(double(output.AudioEnd()) / RATE, video_seconds, 0.1);
	EXPECT_EQ(output.AudioDiscontinuities(), 0);
	EXPECT_NEAR(double(output.LongestZeroRun()) / RATE, double(SUSPENDED_US) * 1e-6, 0.3);
}
