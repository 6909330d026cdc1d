#pragma once

// Finds the stimulus's flashes and beeps in a recorded file and measures how far apart the sound and
// the picture of each event landed. Shared by the stimulus (its own reference measurement), the
// analyser program that the benchmark script runs, and the end-to-end test.

#include <cstddef>
#include <string>
#include <vector>

namespace avsync {

// The stimulus's beep: a burst of a pure tone that starts at full amplitude. Not 1 kHz: the test
// audio server already plays a 1 kHz sine into its default sink.
constexpr double BEEP_HZ = 3000.0;
constexpr double BEEP_SECONDS = 0.020;
constexpr double BEEP_AMPLITUDE = 0.5;

// Where each burst of a tone of `hz` starts in `samples`, in samples from the first one (fractional).
// The onset is where the tone's envelope (1 ms window centred on the sample) first reaches half of the
// burst's peak: the first sample of an abrupt burst to within a few samples, whatever a codec smeared
// around it.
// A burst is found where the envelope exceeds `threshold` (the tone's amplitude); bursts starting less
// than 0.3 s after the previous one are taken as part of it.
std::vector<double> FindToneOnsets(const float* samples, size_t count, double sample_rate, double hz, double threshold);

// The onsets found in a recorded file, in seconds on the file's timeline.
struct FileOnsets {
	bool opened = false;
	std::string error;        // why the file could not be read
	size_t video_frames = 0;
	double first_frame_time = 0.0; // seconds
	double frame_interval = 0.0; // seconds, the median distance of consecutive frames
	// A flash is where the file starts showing it: the first white frame's time. That is what a viewer
	// sees against the sound. (A recorder that samples the screen on a fixed grid shows a flash on
	// average half a frame interval after it happened; one that reads a change when it happens and
	// puts it on the nearest frame, on average on time.)
	std::vector<double> flashes;
	std::vector<double> beeps; // the first sample of each beep, from the audio frames' own timestamps
};

// Decodes the first video and audio stream of `file`: a flash is a frame whose centre is white
// (luma above 3/4) after one whose centre is dark (below 1/4); a beep is a burst of BEEP_HZ.
FileOnsets FindFileOnsets(const std::string& file);

// Offsets "audio onset - video onset" of paired events and the figures derived from them.
struct SyncFigures {
	size_t flashes = 0, beeps = 0, paired = 0;
	std::vector<double> times;   // seconds, the flash of each pair
	std::vector<double> offsets; // seconds, beep minus flash of each pair
	double median = 0.0, mean = 0.0, p10 = 0.0, p90 = 0.0, min = 0.0, max = 0.0; // seconds
	double drift_per_minute = 0.0; // seconds of offset gained per minute (least-squares slope)
};

// Pairs each flash with a beep. The common offset of the pairs is found first (the one that pairs the
// most events, searched within 5 s), so a recorder that is far off still pairs; then each flash takes
// the free beep nearest to it plus the offset of the previous pair, within 0.3 s, so a step or a slow
// growth of the offset is followed. Events at least 0.7 s apart are never confused.
// Only what happens from `from` (seconds) on is counted: flashes from then, beeps from then plus the
// common offset (less 0.3 s), and the pairs of those flashes; pairing still sees every event, so a
// recorder far off pairs the same events however the run is cut.
SyncFigures MeasureSync(const std::vector<double>& flashes, const std::vector<double>& beeps, double from = -1e300);

// One line: counts, median, p10..p90, max - min and drift, in milliseconds.
std::string FormatFigures(const SyncFigures& figures);

}
