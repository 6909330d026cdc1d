#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// True when running under CI (CI is set): a missing tool then fails a test instead of skipping it.
bool InCI();

// Starts, once per test process, a private Xvfb on a free display (1920 x 1080, 24 bits) and sets
// DISPLAY to it. Returns false with the reason if that is impossible. Stopped at process exit.
bool StartXServer(std::string* why);
// The private server's display; without one, the display the test was started on (DISPLAY).
std::string XDisplayName();

// Starts, once per test process, a private PulseAudio daemon in its own runtime folder and sets
// PULSE_SERVER to it. It has a null sink "vistrel_sink" (the default sink, 48000 Hz stereo) into which
// a 1000 Hz sine is played, and a sine source "vistrel_mic" (440 Hz, 48000 Hz mono, the default source).
// That source delivers in bursts of about 2 s; a second null sink "vistrel_line" with a 660 Hz sine
// played into it gives a source with short packets through its monitor, LINE_SOURCE.
// After KillAudioServer, starts a new daemon with the same set-up on the same socket.
bool StartAudioServer(std::string* why);
// Kills the private daemon at once (SIGKILL, by its PID), as a crash would end it.
void KillAudioServer();
// The private server's address; without one, the server the test was started with (PULSE_SERVER).
std::string AudioServerAddress();

constexpr double SINK_TONE_HZ = 1000.0;
constexpr double MIC_TONE_HZ = 440.0;
constexpr double LINE_TONE_HZ = 660.0;
constexpr const char* LINE_SOURCE = "vistrel_line.monitor";

// Suspends the private audio server's default sink (and so its monitor): a device that is still there and
// delivers nothing. Or lets it run again. False if pactl fails.
bool SuspendDefaultSink(bool suspended);

// Modules loaded into the private audio server with pactl; those still loaded are unloaded, newest
// first, at destruction.
class AudioServerModules {
private:
	std::vector<std::string> m_modules;
public:
	AudioServerModules() = default;
	AudioServerModules(const AudioServerModules&) = delete;
	AudioServerModules& operator=(const AudioServerModules&) = delete;
	~AudioServerModules();
	// The module's index, or an empty string (with pactl's output in `error`) if the server refuses.
	std::string Load(std::vector<std::string> args, std::string* error);
	bool Unload(const std::string& index);
};

}

// In a test body: skip (or, under CI, fail) when the server cannot be started.
#define VISTREL_REQUIRE_SERVER(start_function) \
	do { \
		std::string why_; \
		if(!testsupport::start_function(&why_)) { \
			if(testsupport::InCI()) \
				FAIL() << why_; \
			else \
				GTEST_SKIP() << why_; \
		} \
	} while(0)

#define VISTREL_REQUIRE_X_SERVER() VISTREL_REQUIRE_SERVER(StartXServer)
#define VISTREL_REQUIRE_AUDIO_SERVER() VISTREL_REQUIRE_SERVER(StartAudioServer)
