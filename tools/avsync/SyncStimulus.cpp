// A stimulus for measuring audio/video sync: a black window that flashes white and, at the same
// instants, a short beep into the default PulseAudio sink, at irregular intervals (so that an error of a
// whole period cannot hide). Both are scheduled against CLOCK_MONOTONIC: the flash is painted at its
// time (fill, then XSync, so the server has drawn it when the call returns) and the beep is written at
// the sample that PulseAudio's playback timing says plays at that time.
//
// It also measures a reference on its own: it records the monitor of the default sink and dates each
// beep there with PulseAudio's device timestamps (the record stream's timing, taken as one line once
// settled, which holds for a sink that runs on the system clock, like the null sink). "Beep captured -
// flash painted" is what a recorder whose timestamps were exact would find, before the frame interval
// rounds the flash.
//
// Usage: vistrel_syncstimulus [--geometry=WxH+X+Y] [--seconds=S] [--lead-in=S] [--flash-ms=MS] [--seed=N]
//        [--events=FILE] [--wayland]
// With --wayland the flash is a full-screen surface on the Wayland compositor instead, dated by the
// compositor's presentation time where it reports one (else like on X11, by the round trip).
// Prints a summary (a beep written too late to play at its time is counted there, and played at once);
// --events writes one line per event (times in microseconds of CLOCK_MONOTONIC). Exits with 1 when the
// display or the audio server cannot be used.
#include "SyncAnalysis.h"
#include "WaylandFlasher.h"

#include <X11/Xlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr unsigned int SAMPLE_RATE = 48000;

int64_t NowMicroseconds() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepUntil(int64_t time_us) {
	timespec ts = {time_t(time_us / 1000000), long(time_us % 1000000) * 1000};
	while(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

uint32_t Random(uint32_t* state) {
	// xorshift32: the same sequence of intervals on every run
	uint32_t x = *state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	*state = x;
	return x;
}

struct Event {
	int64_t planned_us = 0;
	// Set by the playback callback: when PulseAudio's timing says the beep's first sample plays, and
	// how long before that it was written.
	int64_t beep_play_us = 0, beep_written_ahead_us = 0;
	// Set by the painting thread: the flash was drawn between these two times.
	int64_t flash_before_us = 0, flash_after_us = 0;
	// Set at the end: when the monitor captured the beep, by its device timestamps (0 if not found).
	int64_t beep_captured_us = 0;
};

// Everything the PulseAudio callbacks share with the main thread. Guarded by the main loop's lock.
struct Audio {
	pa_threaded_mainloop* mainloop = nullptr;
	pa_context* context = nullptr;
	pa_stream* playback = nullptr;
	pa_stream* monitor = nullptr;
	std::vector<Event>* events = nullptr;
	bool scheduling = false;      // events have their times
	size_t next_beep = 0;         // first event whose beep is not yet written
	uint64_t written = 0;         // samples written to the playback stream
	std::vector<uint64_t> beep_starts; // sample index of every beep written
	size_t late_beeps = 0;        // beeps whose time had passed when their sample was written
	std::vector<float> captured;  // the monitor's samples
	// When the monitor's first sample was captured, by the stream's timing at every read.
	std::vector<int64_t> capture_zero_us;
};

void OnContextState(pa_context*, void* userdata) {
	pa_threaded_mainloop_signal(static_cast<Audio*>(userdata)->mainloop, 0);
}

void OnStreamState(pa_stream*, void* userdata) {
	pa_threaded_mainloop_signal(static_cast<Audio*>(userdata)->mainloop, 0);
}

void OnWrite(pa_stream* stream, size_t bytes, void* userdata) {
	Audio* audio = static_cast<Audio*>(userdata);
	std::vector<Event>& events = *audio->events;
	size_t count = bytes / sizeof(float);
	int64_t now = NowMicroseconds();
	pa_usec_t stream_time;
	const pa_timing_info* timing = pa_stream_get_timing_info(stream);
	// Sample k plays at now + k / rate - stream_time (the stream time is that of the sample playing now).
	if(audio->scheduling && timing != nullptr && timing->playing && pa_stream_get_time(stream, &stream_time) == 0) {
		for( ; audio->next_beep < events.size(); ++audio->next_beep) {
			Event& e = events[audio->next_beep];
			int64_t sample = std::llround((double(stream_time) + double(e.planned_us - now)) * SAMPLE_RATE / 1e6);
			if(sample >= int64_t(audio->written + count))
				break;
			if(sample < int64_t(audio->written)) {
				++audio->late_beeps;
				sample = int64_t(audio->written);
			}
			e.beep_play_us = now + std::llround(double(sample) * 1e6 / SAMPLE_RATE) - int64_t(stream_time);
			e.beep_written_ahead_us = e.beep_play_us - now;
			audio->beep_starts.push_back(uint64_t(sample));
		}
	}
	std::vector<float> buffer(count, 0.0f);
	const uint64_t beep_length = uint64_t(avsync::BEEP_SECONDS * SAMPLE_RATE);
	for(uint64_t start : audio->beep_starts) {
		if(start + beep_length <= audio->written)
			continue;
		for(uint64_t k = std::max(start, audio->written); k < std::min(start + beep_length, audio->written + count); ++k)
			buffer[k - audio->written] += float(avsync::BEEP_AMPLITUDE * std::sin(2.0 * M_PI * avsync::BEEP_HZ * double(k - start) / SAMPLE_RATE));
	}
	pa_stream_write(stream, buffer.data(), count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
	audio->written += count;
}

void OnRead(pa_stream* stream, size_t, void* userdata) {
	Audio* audio = static_cast<Audio*>(userdata);
	int64_t now = NowMicroseconds();
	pa_usec_t stream_time;
	// For a record stream, the stream time is that of the sample being captured now.
	if(pa_stream_get_time(stream, &stream_time) == 0)
		audio->capture_zero_us.push_back(now - int64_t(stream_time));
	for( ; ; ) {
		const void* data;
		size_t bytes;
		if(pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
			break;
		const float* samples = static_cast<const float*>(data);
		if(samples == nullptr)
			audio->captured.insert(audio->captured.end(), bytes / sizeof(float), 0.0f); // a hole
		else
			audio->captured.insert(audio->captured.end(), samples, samples + bytes / sizeof(float));
		pa_stream_drop(stream);
	}
}

// With the lock held: waits until the stream is ready. False if it failed.
bool WaitReady(Audio& audio, pa_stream* stream) {
	for( ; ; ) {
		pa_stream_state_t state = pa_stream_get_state(stream);
		if(state == PA_STREAM_READY)
			return true;
		if(!PA_STREAM_IS_GOOD(state))
			return false;
		pa_threaded_mainloop_wait(audio.mainloop);
	}
}

bool StartAudio(Audio& audio) {
	audio.mainloop = pa_threaded_mainloop_new();
	audio.context = pa_context_new(pa_threaded_mainloop_get_api(audio.mainloop), "vistrel_syncstimulus");
	pa_context_set_state_callback(audio.context, OnContextState, &audio);
	if(pa_context_connect(audio.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(audio.mainloop) < 0)
		return false;
	pa_threaded_mainloop_lock(audio.mainloop);
	pa_context_state_t state;
	while((state = pa_context_get_state(audio.context)) != PA_CONTEXT_READY) {
		if(!PA_CONTEXT_IS_GOOD(state)) {
			pa_threaded_mainloop_unlock(audio.mainloop);
			return false;
		}
		pa_threaded_mainloop_wait(audio.mainloop);
	}
	pa_sample_spec spec = {PA_SAMPLE_FLOAT32NE, SAMPLE_RATE, 1};
	pa_stream_flags_t flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
	audio.playback = pa_stream_new(audio.context, "beeps", &spec, nullptr);
	audio.monitor = pa_stream_new(audio.context, "reference", &spec, nullptr);
	// 40 ms ahead: short enough for the timing to stay close, long enough not to run dry on a busy machine.
	pa_buffer_attr playback_attr = {uint32_t(-1), uint32_t(pa_usec_to_bytes(40000, &spec)), uint32_t(-1), uint32_t(pa_usec_to_bytes(10000, &spec)), uint32_t(-1)};
	pa_buffer_attr monitor_attr = {uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(pa_usec_to_bytes(10000, &spec))};
	pa_stream_set_state_callback(audio.playback, OnStreamState, &audio);
	pa_stream_set_state_callback(audio.monitor, OnStreamState, &audio);
	pa_stream_set_write_callback(audio.playback, OnWrite, &audio);
	pa_stream_set_read_callback(audio.monitor, OnRead, &audio);
	bool ok = pa_stream_connect_record(audio.monitor, "@DEFAULT_MONITOR@", &monitor_attr, flags) == 0 && WaitReady(audio, audio.monitor) &&
		pa_stream_connect_playback(audio.playback, nullptr, &playback_attr, flags, nullptr, nullptr) == 0 && WaitReady(audio, audio.playback);
	pa_threaded_mainloop_unlock(audio.mainloop);
	return ok;
}

void StopAudio(Audio& audio) {
	if(audio.mainloop == nullptr)
		return;
	pa_threaded_mainloop_lock(audio.mainloop);
	for(pa_stream* stream : {audio.playback, audio.monitor}) {
		if(stream != nullptr) {
			pa_stream_disconnect(stream);
			pa_stream_unref(stream);
		}
	}
	if(audio.context != nullptr) {
		pa_context_disconnect(audio.context);
		pa_context_unref(audio.context);
	}
	pa_threaded_mainloop_unlock(audio.mainloop);
	pa_threaded_mainloop_stop(audio.mainloop);
	pa_threaded_mainloop_free(audio.mainloop);
	audio.mainloop = nullptr;
}

double Median(std::vector<double> values) {
	if(values.empty())
		return 0.0;
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

}

int main(int argc, char* argv[]) {
	int x = 1400, y = 100;
	unsigned int width = 320, height = 240;
	double seconds = 10.0, lead_in = 0.5, flash_ms = 50.0;
	uint32_t seed = 1;
	std::string events_file;
	bool wayland = false;
	for(int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		size_t eq = arg.find('=');
		std::string name = arg.substr(0, eq), value = (eq == std::string::npos)? "" : arg.substr(eq + 1);
		if(name == "--geometry" && sscanf(value.c_str(), "%ux%u+%d+%d", &width, &height, &x, &y) == 4) {}
		else if(name == "--seconds") seconds = atof(value.c_str());
		else if(name == "--lead-in") lead_in = atof(value.c_str());
		else if(name == "--flash-ms") flash_ms = atof(value.c_str());
		else if(name == "--seed") seed = uint32_t(strtoul(value.c_str(), nullptr, 10)) | 1;
		else if(name == "--events") events_file = value;
		else if(name == "--wayland") wayland = true;
		else {
			fprintf(stderr, "usage: %s [--geometry=WxH+X+Y] [--seconds=S] [--lead-in=S] [--flash-ms=MS] [--seed=N] [--events=FILE] [--wayland]\n",
					argv[0]);
			return 2;
		}
	}

	WaylandFlasher wayland_flasher;
	Display* display = nullptr;
	Window window = 0;
	GC white = nullptr, black = nullptr;
	if(wayland) {
		std::string error;
		if(!wayland_flasher.Open(&error)) {
			fprintf(stderr, "vistrel_syncstimulus: %s\n", error.c_str());
			return 1;
		}
	} else {
		display = XOpenDisplay(nullptr);
		if(display == nullptr) {
			fprintf(stderr, "vistrel_syncstimulus: cannot open the display\n");
			return 1;
		}
		int screen = DefaultScreen(display);
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = True;
		attributes.background_pixel = BlackPixel(display, screen);
		window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent, InputOutput,
							   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
		white = XCreateGC(display, window, 0, nullptr);
		black = XCreateGC(display, window, 0, nullptr);
		XSetForeground(display, white, WhitePixel(display, screen));
		XSetForeground(display, black, BlackPixel(display, screen));
		XMapRaised(display, window);
		XFillRectangle(display, window, black, 0, 0, width, height);
		XSync(display, False);
	}
	// Paints the window white or black; `before` and `after` bracket the moment the screen showed it.
	auto paint = [&](bool flash, int64_t* before, int64_t* after) {
		if(wayland) {
			wayland_flasher.Show(flash, before, after);
			return;
		}
		*before = NowMicroseconds();
		XFillRectangle(display, window, flash? white : black, 0, 0, width, height);
		XSync(display, False);
		*after = NowMicroseconds();
	};

	// The events' times, as offsets from the start; irregular, from a fixed seed.
	std::vector<Event> events;
	uint32_t state = seed;
	for(double t = lead_in; t + 0.3 <= lead_in + seconds; t += 0.7 + 1.2 * double(Random(&state) % 10000) / 10000.0) {
		Event e;
		e.planned_us = std::llround(t * 1e6);
		events.push_back(e);
	}

	Audio audio;
	audio.events = &events;
	if(!StartAudio(audio)) {
		fprintf(stderr, "vistrel_syncstimulus: cannot play into the default sink or record its monitor: %s\n",
				audio.context != nullptr? pa_strerror(pa_context_errno(audio.context)) : "no main loop");
		StopAudio(audio);
		return 1;
	}
	// The playback's timing holds only once it plays (after its prebuffer).
	for(int i = 0; i < 200; ++i) {
		pa_threaded_mainloop_lock(audio.mainloop);
		const pa_timing_info* timing = pa_stream_get_timing_info(audio.playback);
		bool playing = timing != nullptr && timing->playing;
		pa_threaded_mainloop_unlock(audio.mainloop);
		if(playing)
			break;
		SleepUntil(NowMicroseconds() + 10000);
	}
	int64_t start = NowMicroseconds();
	pa_threaded_mainloop_lock(audio.mainloop);
	for(Event& e : events)
		e.planned_us += start;
	audio.scheduling = true;
	pa_threaded_mainloop_unlock(audio.mainloop);

	for(Event& e : events) {
		SleepUntil(e.planned_us);
		paint(true, &e.flash_before_us, &e.flash_after_us);
		SleepUntil(e.planned_us + std::llround(flash_ms * 1000.0));
		int64_t before, after;
		paint(false, &before, &after);
	}
	// Until the end of the run, and long enough for the last beep to reach the monitor.
	SleepUntil(std::max<int64_t>(start + std::llround((lead_in + seconds) * 1e6), events.empty()? 0 : events.back().planned_us + 300000));

	StopAudio(audio); // the callbacks have ended: what they left is ours alone
	if(display != nullptr) {
		XDestroyWindow(display, window);
		XFreeGC(display, white);
		XFreeGC(display, black);
		XCloseDisplay(display);
	}

	std::vector<double> onsets = avsync::FindToneOnsets(audio.captured.data(), audio.captured.size(), SAMPLE_RATE, avsync::BEEP_HZ,
													   avsync::BEEP_AMPLITUDE / 5.0);
	// PulseAudio's interpolated timing takes a second or so to settle after the stream starts (it jumped
	// by tens of milliseconds then); the sink runs on the system clock, so the settled second half holds.
	std::vector<int64_t> zeros(audio.capture_zero_us.begin() + ptrdiff_t(audio.capture_zero_us.size() / 2), audio.capture_zero_us.end());
	std::sort(zeros.begin(), zeros.end());
	int64_t capture_zero_us = zeros.empty()? 0 : zeros[zeros.size() / 2];

	// Dates each captured beep and gives it to the event whose beep should have played nearest to it.
	for(double onset : onsets) {
		int64_t captured = capture_zero_us + std::llround(onset * 1e6 / SAMPLE_RATE);
		for(Event& e : events) {
			if(e.beep_play_us != 0 && std::abs(captured - e.beep_play_us) < 200000)
				e.beep_captured_us = captured;
		}
	}

	std::vector<double> ahead, paint_late, round_trip, reference_flashes, reference_beeps;
	for(const Event& e : events) {
		ahead.push_back(double(e.beep_written_ahead_us) * 1e-3);
		paint_late.push_back(double(e.flash_before_us - e.planned_us) * 1e-3);
		round_trip.push_back(double(e.flash_after_us - e.flash_before_us) * 1e-3);
		double flash = double(e.flash_before_us + e.flash_after_us) * 0.5e-6;
		reference_flashes.push_back(flash);
		if(e.beep_captured_us != 0)
			reference_beeps.push_back(double(e.beep_captured_us) * 1e-6);
	}
	avsync::SyncFigures reference = avsync::MeasureSync(reference_flashes, reference_beeps);
	printf("events: %zu\n", events.size());
	printf("flash: painted %.2f ms after its time at most, the display round trip took %.2f ms at most\n",
		   events.empty()? 0.0 : *std::max_element(paint_late.begin(), paint_late.end()),
		   events.empty()? 0.0 : *std::max_element(round_trip.begin(), round_trip.end()));
	printf("beep: %zu written, %zu late; scheduled playback latency (written ahead of its time) median %.1f ms\n",
		   audio.beep_starts.size(), audio.late_beeps, Median(ahead));
	printf("reference: %s\n", avsync::FormatFigures(reference).c_str());

	if(!events_file.empty()) {
		FILE* f = fopen(events_file.c_str(), "w");
		if(f == nullptr) {
			fprintf(stderr, "vistrel_syncstimulus: cannot write %s\n", events_file.c_str());
			return 1;
		}
		fprintf(f, "# planned_us flash_before_us flash_after_us beep_play_us beep_written_ahead_us beep_captured_us\n");
		for(const Event& e : events) {
			fprintf(f, "%lld %lld %lld %lld %lld %lld\n", (long long) e.planned_us, (long long) e.flash_before_us, (long long) e.flash_after_us,
					(long long) e.beep_play_us, (long long) e.beep_written_ahead_us, (long long) e.beep_captured_us);
		}
		fclose(f);
	}
	return 0;
}
