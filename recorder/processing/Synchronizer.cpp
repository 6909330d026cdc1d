/*
 * Merges the images and sound pushed by the capture threads into one gap-free timeline of frame
 * slots and sample positions, and hands that timeline to a SynchronizerOutput. Each capture thread
 * first updates its own input state under its own lock: the grid anchor for video, or the
 * timestamp filter, drift controller and resampler for audio. It then appends to the shared
 * buffers under m_shared_mutex. The thread started last in Init calls FlushBuffers every 20 ms,
 * and that call hands on only the span both streams cover. NewSegment, a long audio gap or an
 * audio overflow closes a segment; CloseSegment carries slot_offset, time_offset, video_pts and
 * audio_pts on to the next one, and m_segment_number tells the video side to re-anchor. After an
 * exception in the thread, m_error_occurred stops all further output.
 */
#include "processing/Synchronizer.h"

#include "gui/SyncDiagram.h"
#include "main/CommandLineOptions.h"
#include "main/Logger.h"
#include "processing/AudioConverter.h"
#include "processing/FastResampler.h"
#include "av/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

const int64_t Synchronizer::MAX_FRAME_DELAY = 200000;
const int64_t Synchronizer::MAX_AUDIO_SAMPLES_BUFFERED = 1000000;
const int64_t Synchronizer::MAX_VIDEO_FRAMES_BUFFERED = 30;
// Longest time step, in seconds, one block may feed into the drift integral, so a long pause
// between blocks cannot swing the integrator.
const double Synchronizer::DRIFT_MAX_BLOCK = 0.5;
const double Synchronizer::DRIFT_ERROR_THRESHOLD = 0.05;
const double Synchronizer::DRIFT_CORRECTION_I = 0.0225;
const double Synchronizer::DRIFT_CORRECTION_P = 0.3;
const int64_t Synchronizer::AUDIO_TIMESTAMP_FILTER = 20;
const double Synchronizer::MAX_AUDIO_GAP = 2.0;

namespace {

const QColor COLOR_VIDEO_IN(255, 0, 0), COLOR_AUDIO_IN(0, 255, 0), COLOR_VIDEO_OUT(255, 0, 0);
const QColor COLOR_VIDEO_REPEAT(255, 196, 0), COLOR_AUDIO_OUT(0, 255, 0);

constexpr size_t Grow16(size_t x) {
	// Rounds up to a multiple of 16: Grow16(10) is 16 and Grow16(32) stays 32. EmitAudioFrame uses
	// it to start each audio plane on a 16-byte step.
	return (x + 15) & ~size_t(15);
}

// Division rounding toward minus infinity; b > 0. Times before a segment's anchor are negative.
int64_t FloorDiv(int64_t a, int64_t b) {
	// Example: FloorDiv(-7, 2) truncates to -3 with remainder -1, so the result is corrected to
	// -4. For a >= 0 it is plain division.
	int64_t q = a / b;
	return (a % b < 0)? q - 1 : q;
}

}

Synchronizer::Synchronizer(SynchronizerOutput* output, bool allow_frame_skipping) {
	m_output = output;
	m_format = *output->GetOutputFormat();
	m_max_frames_skipped = 0;
	// Frames that may be left out between repeated copies of a still picture, rounded: at 30 fps,
	// (30 x 200,000 + 500,000) / 1,000,000 = 6. It stays 0 without video or without skipping, and
	// FlushVideoBuffer then repeats into every empty slot.
	if(m_format.video_enabled && allow_frame_skipping)
		m_max_frames_skipped = (int64_t(m_format.video_frame_rate) * MAX_FRAME_DELAY + 500000) / 1000000;
	m_sync_diagram = nullptr;
	m_segment_number = 0;
	m_should_stop = false;
	m_error_occurred = false;
	// If Init throws, Free deletes the diagram before the exception leaves, because a destructor
	// never runs for an object whose constructor failed.
	try {
		Init();
	} catch(...) {
		Free();
		throw;
	}
}

Synchronizer::~Synchronizer() {
	// Before anything else: this waits for a running push, and no push comes afterwards.
	ConnectVideoSource(nullptr);
	ConnectAudioSource(nullptr);
	if(m_thread.joinable()) {
		Logger::LogInfo("[Synchronizer::~Synchronizer] " + tr("Stopping synchronizer thread ..."));
		m_should_stop = true;
		m_thread.join();
	}
	// A destructor must not throw; what the output could not take is lost, and said so.
	if(!m_error_occurred) {
		// After the thread has failed, the output is not called again. Otherwise the covered span
		// is handed on one last time, under the shared lock that FlushBuffers expects.
		try {
			std::lock_guard<std::mutex> lock(m_shared_mutex);
			FlushBuffers();
		} catch(const std::exception& e) {
			Logger::LogError("[Synchronizer::~Synchronizer] " + tr("Error: Exception '%1' during the final flush.").arg(e.what()));
		} catch(...) {
			Logger::LogError("[Synchronizer::~Synchronizer] " + tr("Error: Unknown exception during the final flush."));
		}
	}
	Free();
}

void Synchronizer::Init() {
	if(m_format.video_enabled) {
		std::lock_guard<std::mutex> lock(m_video_mutex);
		m_video_data.last_timestamp = INT64_MIN;
		m_video_data.anchor = INT64_MIN;
		m_video_data.last_slot = 0;
		m_video_data.segment = 0;
	}
	if(m_format.audio_enabled) {
		std::lock_guard<std::mutex> lock(m_audio_mutex);
		m_audio_data.resampler.reset(new FastResampler(m_format.audio_channels, 0.9f));
		ResetAudioInput();
		// Set only here and never by ResetAudioInput, so at most one speed warning is logged per
		// synchronizer.
		m_audio_data.warn_speed = true;
	}
	if(CommandLineOptions::IsSyncDiagramRequested()) {
		m_sync_diagram = new SyncDiagram(4);
		m_sync_diagram->SetChannelName(0, SyncDiagram::tr("Video in"));
		m_sync_diagram->SetChannelName(1, SyncDiagram::tr("Audio in"));
		m_sync_diagram->SetChannelName(2, SyncDiagram::tr("Video out"));
		m_sync_diagram->SetChannelName(3, SyncDiagram::tr("Audio out"));
		m_sync_diagram->show();
	}
	{
		std::lock_guard<std::mutex> lock(m_shared_mutex);
		SharedData& d = m_shared_data;
		// Holds one encoder frame of interleaved floats; CopyToAudioFrames fills it and
		// EmitAudioFrame converts and empties it.
		if(m_format.audio_enabled)
			d.partial_audio_frame.Alloc(size_t(m_format.audio_frame_size) * m_format.audio_channels);
		d.partial_audio_frame_samples = 0;
		d.audio_buffer.assign(1024, 0.0f);
		d.audio_buffer_start = d.audio_buffer_end = 0;
		d.warn_video_overflow = true;
		d.slot_offset = 0;
		d.time_offset = 0;
		d.video_pts = 0;
		d.audio_pts = 0;
		ResetSegment();
	}
	// Started after all state above is set, because the thread takes the shared lock and flushes
	// at once.
	m_thread = std::thread(&Synchronizer::SynchronizerThread, this);
}

void Synchronizer::Free() {
	delete m_sync_diagram;
	m_sync_diagram = nullptr;
}

int64_t Synchronizer::SlotsNearest(int64_t time) const {
	// Nearest slot, with halves rounded up: at 30 fps, 50,000 us gives (3,000,000 + 1,000,000) /
	// 2,000,000 = 2 (1.5 slots), and 40,000 us gives 1 (1.2 slots).
	return FloorDiv(time * int64_t(m_format.video_frame_rate) * 2 + 1000000, 2000000);
}

int64_t Synchronizer::SlotsFloor(int64_t time) const {
	return FloorDiv(time * int64_t(m_format.video_frame_rate), 1000000);
}

int64_t Synchronizer::SlotsCeil(int64_t time) const {
	// Ceiling as the negated floor of the negated value: 50,000 us at 30 fps is 1.5 slots, and
	// -FloorDiv(-1,500,000, 1,000,000) = 2.
	return -FloorDiv(-time * int64_t(m_format.video_frame_rate), 1000000);
}

int64_t Synchronizer::SlotTime(int64_t count) const {
	int64_t fps = m_format.video_frame_rate;
	// Rounded start of a slot: at 30 fps, SlotTime(1) = floor(2,000,030 / 60) = 33,333 and
	// SlotTime(2) = 66,667. Slot lengths alternate, so rounding never accumulates.
	return FloorDiv(count * 2000000 + fps, 2 * fps);
}

void Synchronizer::ResetAudioInput() {
	AudioData& a = m_audio_data;
	// With first_timestamp at INT64_MIN, the next block becomes the new reference for the drift
	// and restarts the timestamp filter.
	a.samples_out = 0;
	a.drift_integral = 0.0;
	a.dropping = false;
	a.inserting = false;
	a.last_timestamp = INT64_MIN;
	a.first_timestamp = INT64_MIN;
	a.filtered_timestamp = INT64_MIN;
}

void Synchronizer::ResetSegment() {
	SharedData& d = m_shared_data;
	// A disabled stream counts as started, so FixSegmentStart and GetTotalTimeShared wait only for
	// the enabled ones.
	d.segment_video_started = !m_format.video_enabled;
	d.segment_audio_started = !m_format.audio_enabled;
	d.segment_video_start_time = INT64_MIN;
	d.segment_audio_start_time = INT64_MIN;
	d.segment_video_stop_time = INT64_MIN;
	d.segment_audio_stop_time = INT64_MIN;
	d.segment_video_anchor = INT64_MIN;
	d.segment_start_slot = INT64_MIN;
	d.segment_start_time = INT64_MIN;
	d.segment_audio_origin = INT64_MIN;
	d.segment_audio_aligned = false;
	d.segment_audio_samples_read = 0;
	d.video_delay = 0;
}

void Synchronizer::NewSegment() {
	if(m_format.audio_enabled) {
		// The audio lock is released before the shared lock is taken. The video state is left
		// alone: the changed m_segment_number makes ReadVideoFrame re-anchor.
		std::lock_guard<std::mutex> lock(m_audio_mutex);
		ResetAudioInput();
	}
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	NewSegmentShared();
}

void Synchronizer::NewSegmentShared() {
	SharedData& d = m_shared_data;
	// Closing calls the output, so it is skipped after a failure; the buffers are cleared in
	// either case, which drops what lay past the closing point.
	if(!m_error_occurred)
		CloseSegment();
	d.video_buffer.clear();
	d.audio_buffer_start = d.audio_buffer_end = 0;
	ResetSegment();
	++m_segment_number;
}

bool Synchronizer::FixSegmentStart() {
	SharedData& d = m_shared_data;
	if(!d.segment_video_started || !d.segment_audio_started)
		return false;
	if(d.segment_start_time != INT64_MIN)
		return true;
	if(m_format.video_enabled) {
		// The first frame's slot, or, when the sound starts later, the slot in which it starts (the
		// rest of that slot is padded with silence).
		int64_t slot = SlotsNearest(d.segment_video_start_time - d.segment_video_anchor);
		if(m_format.audio_enabled)
			slot = std::max(slot, SlotsFloor(d.segment_audio_start_time - d.segment_video_anchor));
		// Example at 30 fps, with audio starting 50,000 us after the first frame: SlotsNearest(0)
		// = 0 and SlotsFloor(50,000) = 1, so the segment starts at slot 1, which is the anchor
		// plus 33,333 us.
		d.segment_start_slot = slot;
		d.segment_start_time = d.segment_video_anchor + SlotTime(slot);
	} else {
		d.segment_start_time = d.segment_audio_start_time;
	}
	if(m_format.audio_enabled) {
		double file_time = (m_format.video_enabled)? double(d.slot_offset) / double(m_format.video_frame_rate) : double(d.time_offset) * 1e-6;
		file_time += double(d.segment_audio_start_time - d.segment_start_time) * 1e-6;
		// Continuing at 48,000 Hz with nothing closed yet: (50,000 - 33,333) x 1e-6 s gives origin
		// 800, and FlushAudioBuffer pads 800 samples of silence. Sound that starts before the
		// first slot gets an origin below audio_pts and is skipped there.
		d.segment_audio_origin = std::llrint(file_time * double(m_format.audio_sample_rate));
	}
	return true;
}

void Synchronizer::CloseSegment() {
	SharedData& d = m_shared_data;
	if(!FixSegmentStart())
		return;
	if(m_format.video_enabled) {
		// The segment ends on a slot boundary: after the last frame, or after the slot in which the
		// sound ends when that comes first. The sound is cut or padded to end there too, so the next
		// segment starts with both streams at the same point of the file.
		int64_t end_slot = SlotsNearest(d.segment_video_stop_time - d.segment_video_anchor);
		if(m_format.audio_enabled)
			end_slot = std::min(end_slot, SlotsCeil(d.segment_audio_stop_time - d.segment_video_anchor));
		end_slot = std::max(end_slot, d.segment_start_slot);
		// Example at 30 fps and 48,000 Hz: start slot 1, end slot 90 and slot_offset 0 give
		// end_pts 89. The audio is padded to 89 x 48,000 / 30 = 142,400 samples, and time_offset
		// becomes SlotTime(89) = 2,966,667 us.
		int64_t end_pts = d.slot_offset + (end_slot - d.segment_start_slot);
		FlushVideoBuffer(end_slot);
		if(m_format.audio_enabled)
			FlushAudioBuffer(std::llrint(double(end_pts) * double(m_format.audio_sample_rate) / double(m_format.video_frame_rate)), true);
		d.slot_offset = end_pts;
		d.time_offset = SlotTime(d.slot_offset);
	} else {
		FlushAudioBuffer(INT64_MAX, false);
		// Without video there is no grid: all buffered sound goes out unpadded, and the file time
		// grows by the audio span, never by a negative amount.
		d.time_offset += std::max<int64_t>(0, d.segment_audio_stop_time - d.segment_audio_start_time);
	}
}

int64_t Synchronizer::GetSegmentLength() {
	const SharedData& d = m_shared_data;
	int64_t length;
	if(m_format.video_enabled && m_format.audio_enabled) {
		// Only the overlap of both streams counts; a missing overlap becomes 0 through the max
		// below.
		length = std::min(d.segment_video_stop_time, d.segment_audio_stop_time) - std::max(d.segment_video_start_time, d.segment_audio_start_time);
	} else if(m_format.video_enabled) {
		length = d.segment_video_stop_time - d.segment_video_start_time;
	} else if(m_format.audio_enabled) {
		length = d.segment_audio_stop_time - d.segment_audio_start_time;
	} else {
		length = 0;
	}
	return std::max<int64_t>(length, 0);
}

int64_t Synchronizer::GetTotalTimeShared() {
	const SharedData& d = m_shared_data;
	int64_t total = d.time_offset;
	if(d.segment_video_started && d.segment_audio_started)
		total += GetSegmentLength();
	return total;
}

int64_t Synchronizer::GetTotalTime() {
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	return GetTotalTimeShared();
}

void Synchronizer::Flush() {
	if(m_error_occurred)
		return;
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	FlushBuffers();
}

int64_t Synchronizer::GetNextVideoTimestamp() {
	if(!m_format.video_enabled)
		return INT64_MIN;
	std::lock_guard<std::mutex> lock(m_video_mutex);
	const VideoData& v = m_video_data;
	// Otherwise the start of the slot after the last accepted one: anchor 1,000,000, last slot 5
	// and 30 fps give 1,000,000 + SlotTime(6) = 1,200,000.
	if(v.anchor == INT64_MIN || v.segment != m_segment_number)
		return INT64_MIN + 1; // as soon as possible: that frame anchors the grid
	return v.anchor + SlotTime(v.last_slot + 1);
}

unsigned int Synchronizer::GetAudioCutCount(double* last_gap_seconds) {
	// The count is written last, so a count that is seen comes with its gap.
	unsigned int count = m_audio_cut_count;
	*last_gap_seconds = m_last_audio_cut_seconds;
	return count;
}

int64_t Synchronizer::GetVideoFrameInterval() {
	return m_format.video_enabled? SlotTime(1) - SlotTime(0) : 0;
}

void Synchronizer::ReadVideoFrame(unsigned int width, unsigned int height, const uint8_t* const* data, const int* stride,
								  AVPixelFormat format, int colorspace, int64_t timestamp) {
	if(!m_format.video_enabled || m_error_occurred)
		return;
	if(m_sync_diagram != nullptr)
		m_sync_diagram->AddBlock(0, double(timestamp) * 1e-6, double(timestamp) * 1e-6 + 1.0 / double(m_format.video_frame_rate), COLOR_VIDEO_IN);

	std::lock_guard<std::mutex> video_lock(m_video_mutex);
	VideoData& v = m_video_data;

	// Steps back of up to 10 ms are clamped silently, larger ones with a warning. A clamped frame
	// maps to the last slot again and is dropped below.
	if(timestamp < v.last_timestamp) {
		if(timestamp < v.last_timestamp - 10000)
			Logger::LogWarning("[Synchronizer::ReadVideoFrame] " + tr("Warning: Received video frame with non-monotonic timestamp."));
		timestamp = v.last_timestamp;
	}

	// The first frame of a segment anchors the grid; later ones go to the nearest slot, and a frame
	// whose slot is taken already comes too early (this caps the frame rate).
	uint64_t segment = m_segment_number;
	int64_t slot = 0;
	if(v.anchor == INT64_MIN || v.segment != segment) {
		v.anchor = timestamp;
		v.segment = segment;
	} else {
		// Example at 30 fps: a frame 183,400 us after the anchor is 5.5 slots away and goes to
		// slot 6. A later one at 190,000 us also maps to 6 and is dropped.
		slot = SlotsNearest(timestamp - v.anchor);
		if(slot <= v.last_slot)
			return;
	}
	v.last_timestamp = timestamp;
	v.last_slot = slot;

	// Converted once, straight into the memory the encoder will get.
	std::unique_ptr<AVFrameWrapper> frame = CreateVideoFrame(m_format.video_width, m_format.video_height, m_format.video_pixel_format, nullptr);
	// Scaling runs under the video lock only, so the audio and flush threads are not held up by
	// it.
	v.fast_scaler.Scale(width, height, format, colorspace, data, stride,
						m_format.video_width, m_format.video_height, m_format.video_pixel_format,
						m_format.video_colorspace, frame->GetFrame()->data, frame->GetFrame()->linesize);

	std::lock_guard<std::mutex> shared_lock(m_shared_mutex);
	SharedData& d = m_shared_data;

	// The audio side may have started a new segment while the frame was converted (a long gap, an
	// overflow): then this frame is that segment's first, and the video side's grid is anchored on it
	// here, under the lock that orders segments, as the shared side's is below.
	if(segment != m_segment_number) {
		v.anchor = timestamp;
		v.segment = m_segment_number;
		v.last_slot = 0;
	}

	// On a full buffer, the oldest frame is dropped while the audio has not started, and the video
	// start moves to the next frame. Without audio, segment_audio_start_time stays INT64_MIN, so
	// this branch is always taken.
	if(int64_t(d.video_buffer.size()) >= MAX_VIDEO_FRAMES_BUFFERED) {
		if(d.segment_audio_start_time == INT64_MIN) {
			d.video_buffer.pop_front();
			d.segment_video_start_time = d.video_buffer.front()->GetFrame()->pts;
		} else if(d.segment_audio_started && d.video_buffer.front()->GetFrame()->pts >= d.segment_audio_start_time) {
			if(d.warn_video_overflow) {
				d.warn_video_overflow = false;
				Logger::LogWarning("[Synchronizer::ReadVideoFrame] " + tr("Warning: Video buffer overflow, some frames will be lost. The audio input seems to be too slow."));
			}
			return;
		} else {
			// Here the oldest frame predates the audio, so the start slot chosen by
			// FixSegmentStart would leave it out anyway.
			d.video_buffer.pop_front();
			d.segment_video_start_time = d.video_buffer.front()->GetFrame()->pts;
		}
	}

	if(!d.segment_video_started) {
		d.segment_video_started = true;
		d.segment_video_start_time = timestamp;
		d.segment_video_stop_time = timestamp;
		d.segment_video_anchor = timestamp;
	}
	frame->GetFrame()->pts = timestamp;
	d.video_buffer.push_back(std::move(frame));
	// The span reaches one slot past the newest frame, so this frame goes out once the audio also
	// covers that slot.
	d.segment_video_stop_time = timestamp + SlotTime(1);
}

void Synchronizer::ReadVideoPing(int64_t timestamp) {
	if(!m_format.video_enabled || m_error_occurred)
		return;
	std::lock_guard<std::mutex> lock(m_shared_mutex);
	SharedData& d = m_shared_data;
	// Only extends a started segment and never shortens it. With no new frames, FlushVideoBuffer
	// fills the extended slots with copies of the last frame.
	if(d.segment_video_started)
		d.segment_video_stop_time = std::max(d.segment_video_stop_time, timestamp + SlotTime(1));
}

double Synchronizer::GetAudioDrift(int64_t extra_samples) {
	const AudioData& a = m_audio_data;
	// Seconds produced minus seconds passed. Example at 48,000 Hz: 96,000 samples, no latency and
	// 1,950,000 us filtered give +0.05 s, the error threshold.
	return (double(a.samples_out + extra_samples) + a.resampler->GetOutputLatency()) / double(m_format.audio_sample_rate)
		- double(a.filtered_timestamp - a.first_timestamp) * 1e-6;
}

const float* Synchronizer::ConvertAudioSamples(unsigned int channels, AVSampleFormat format, unsigned int sample_count, const uint8_t* data) {
	const unsigned int out_channels = m_format.audio_channels;
	// Matching float input is used in place; the pointer then aliases the caller's data. Any other
	// input is converted into converted_samples, which is reused on every block.
	if(format == AV_SAMPLE_FMT_FLT && channels == out_channels)
		return reinterpret_cast<const float*>(data);

	TempBuffer<float>& out_buffer = m_audio_data.converted_samples;
	out_buffer.Alloc(size_t(sample_count) * out_channels);
	AudioConverter::ToFloat(format, channels, sample_count, data, out_channels, out_buffer.GetData());
	return out_buffer.GetData();
}

void Synchronizer::ReadAudioSamples(unsigned int channels, unsigned int sample_rate, AVSampleFormat format,
									unsigned int sample_count, const uint8_t* data, int64_t timestamp) {
	if(sample_count == 0 || !m_format.audio_enabled || m_error_occurred)
		return;
	if(m_sync_diagram != nullptr)
		m_sync_diagram->AddBlock(1, double(timestamp) * 1e-6, double(timestamp) * 1e-6 + double(sample_count) / double(sample_rate), COLOR_AUDIO_IN);

	std::lock_guard<std::mutex> audio_lock(m_audio_mutex);
	AudioData& a = m_audio_data;
	const unsigned int out_channels = m_format.audio_channels;
	const unsigned int out_rate = m_format.audio_sample_rate;
	const unsigned int received_count = sample_count;

	if(timestamp < a.last_timestamp) {
		if(timestamp < a.last_timestamp - 10000)
			Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: Received audio samples with non-monotonic timestamp."));
		timestamp = a.last_timestamp;
	}

	// A long gap is not filled with silence: the segment ends where the sound stopped and this block
	// starts the next one, so neither the work on this thread nor the memory grows with the gap.
	bool new_segment = false;
	if(a.first_timestamp != INT64_MIN) {
		// Example with no resampler latency: a first block at 0, 48,000 samples out at 48,000 Hz
		// (1 s) and a block at 3,500,000 us give a gap of 2.5 s, so the segment is cut.
		double gap = double(timestamp - a.first_timestamp) * 1e-6
			- (double(a.samples_out) + a.resampler->GetOutputLatency()) / double(out_rate);
		if(gap > MAX_AUDIO_GAP) {
			Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: No audio samples for %1 seconds, starting new segment to keep the audio in sync with the video.").arg(gap, 0, 'f', 1));
			m_last_audio_cut_seconds = gap;
			++m_audio_cut_count;
			ResetAudioInput();
			// The shared side switches later, under the shared lock, so the old segment is closed
			// before this block enters the cleared buffer.
			new_segment = true;
		}
	}

	// A first-order filter smooths the jitter of the capture timestamps.
	int64_t previous_timestamp;
	if(a.first_timestamp == INT64_MIN) {
		a.first_timestamp = timestamp;
		a.filtered_timestamp = timestamp;
		previous_timestamp = timestamp;
	} else {
		// Example: filtered 1,000,000 and raw 1,002,000 move it by 2,000 / 20 = 100 to 1,000,100.
		// A segment's first block takes the branch above and gets dt 0 below.
		a.filtered_timestamp += (timestamp - a.filtered_timestamp) / AUDIO_TIMESTAMP_FILTER;
		previous_timestamp = a.last_timestamp;
	}
	a.last_timestamp = timestamp;

	// Positive: more audio has been produced than time has passed.
	double drift = GetAudioDrift();

	// Both flags are one-shot requests: they are set here or by ReadAudioHole, and handled and
	// cleared in the block below.
	if(drift > DRIFT_ERROR_THRESHOLD && !a.dropping) {
		a.dropping = true;
		Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: Too many audio samples, dropping samples to keep the audio in sync with the video."));
	}
	if(drift < -DRIFT_ERROR_THRESHOLD && !a.inserting) {
		a.inserting = true;
		Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: Not enough audio samples, inserting silence to keep the audio in sync with the video."));
	}

	const double resample_ratio = double(sample_rate) / double(out_rate);
	unsigned int silence_samples = 0;
	if(a.dropping || a.inserting) {
		// While correcting, the filter snaps to the raw timestamp, so the amount dropped or
		// inserted follows the actual capture time.
		a.filtered_timestamp = timestamp;
		drift = GetAudioDrift();
		if(a.dropping) {
			a.dropping = false;
			// Input samples to skip: 0.01 s at 48,000 Hz gives 480. A drift of 0.1 s gives 4,800,
			// more than a 1,024-sample block, so the whole block is discarded and dropping stays
			// set.
			int64_t k = std::llrint(double(sample_rate) * drift);
			if(k >= 1) {
				if(k >= int64_t(sample_count)) {
					a.dropping = true;
					return;
				}
				size_t bytes_per_sample = (format == AV_SAMPLE_FMT_S16)? 2 : 4;
				data += size_t(k) * bytes_per_sample * channels;
				sample_count -= unsigned(k);
			}
		}
		if(a.inserting) {
			a.inserting = false;
			// At most MAX_AUDIO_GAP seconds: a longer gap has started a new segment above.
			int64_t k = std::min(std::llrint(-drift * double(sample_rate)), std::llrint(MAX_AUDIO_GAP * double(sample_rate)));
			if(k >= 1) {
				// The silence is built and resampled before this block is converted into the same
				// buffer, then counted as produced when the drift is measured again.
				a.converted_samples.Alloc(size_t(k) * out_channels);
				std::fill_n(a.converted_samples.GetData(), size_t(k) * out_channels, 0.0f);
				silence_samples = a.resampler->Resample(resample_ratio, 1.0, a.converted_samples.GetData(), unsigned(k), a.resampled_samples, 0);
				drift = GetAudioDrift(silence_samples);
			}
		}
	}

	// Advances by the received length, before any dropping, so the value predicts the next block's
	// start: 480 samples at 48,000 Hz add 10,000 us.
	a.filtered_timestamp += int64_t(received_count) * 1000000 / int64_t(sample_rate);

	// PI controller for the clock drift.
	double dt = std::min(double(timestamp - previous_timestamp) * 1e-6, DRIFT_MAX_BLOCK);
	// Each block adds 0.0225 x drift x dt, and the sum stays within ±0.5. A value beyond ±0.02
	// triggers the single speed warning.
	a.drift_integral = std::clamp(a.drift_integral + DRIFT_CORRECTION_I * drift * dt, -0.5, 0.5);
	if(a.warn_speed && a.drift_integral < -0.02) {
		a.warn_speed = false;
		Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: Audio input is more than 2% too slow!"));
	}
	if(a.warn_speed && a.drift_integral > 0.02) {
		a.warn_speed = false;
		Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: Audio input is more than 2% too fast!"));
	}

	const float* samples = ConvertAudioSamples(channels, format, sample_count, data);

	double correction = std::clamp(DRIFT_CORRECTION_P * drift + a.drift_integral, -0.5, 0.5);
	// Blocks longer than 0.5 s get a smaller share of the correction: a 1 s block gets 0.5, and a
	// 10 ms block gets 1. With correction 0.01 the ratio is 1 / 0.99 ≈ 1.0101.
	double block_factor = std::min(0.5 / (double(sample_count) / double(sample_rate)), 1.0);
	unsigned int out_count = a.resampler->Resample(resample_ratio, 1.0 / (1.0 - block_factor * correction), samples, sample_count,
												   a.resampled_samples, silence_samples);
	a.samples_out += out_count;

	std::lock_guard<std::mutex> shared_lock(m_shared_mutex);
	SharedData& d = m_shared_data;

	if(new_segment)
		NewSegmentShared();

	// Over 999,999 samples per channel, the segment restarts if video is running, which is always
	// the case without video. While waiting for the first frame, 900,000 samples are kept instead
	// and the start moves on: 100,000 samples at 48,000 Hz move it by 2,083,333 us.
	int64_t buffered = int64_t(d.audio_buffer_end - d.audio_buffer_start) / out_channels;
	if(buffered > MAX_AUDIO_SAMPLES_BUFFERED - 1) {
		if(d.segment_video_started) {
			Logger::LogWarning("[Synchronizer::ReadAudioSamples] " + tr("Warning: Audio buffer overflow, starting new segment to keep the audio in sync with the video (some video and/or audio may be lost). The video input seems to be too slow."));
			NewSegmentShared();
		} else {
			int64_t drop = buffered - 900000;
			d.audio_buffer_start += size_t(drop) * out_channels;
			d.segment_audio_start_time += std::llrint(double(drop) / double(out_rate) * 1e6);
		}
	}

	if(!d.segment_audio_started) {
		d.segment_audio_started = true;
		d.segment_audio_start_time = timestamp;
		d.segment_audio_stop_time = timestamp;
	}

	AppendAudio(a.resampled_samples.GetData(), size_t(out_count) * out_channels);
	int64_t now_buffered = int64_t(d.audio_buffer_end - d.audio_buffer_start) / out_channels;
	// Derived from the samples, read and unread, not from timestamps: start 5,000,000 us, 48,000
	// read and 24,000 buffered at 48,000 Hz give 6,500,000 us.
	d.segment_audio_stop_time = d.segment_audio_start_time + std::llrint(double(now_buffered + d.segment_audio_samples_read) / double(out_rate) * 1e6);
}

void Synchronizer::ReadAudioHole() {
	if(!m_format.audio_enabled || m_error_occurred)
		return;
	std::lock_guard<std::mutex> lock(m_audio_mutex);
	AudioData& a = m_audio_data;
	if(a.first_timestamp == INT64_MIN)
		return;
	// The integral restarts at zero, and both flags make the next block re-measure the drift
	// against its raw time. The check logs a run of holes once.
	a.drift_integral = 0.0;
	if(!(a.dropping && a.inserting)) {
		Logger::LogWarning("[Synchronizer::ReadAudioHole] " + tr("Warning: Received hole in audio stream, inserting silence to keep the audio in sync with the video."));
		a.dropping = true;
		a.inserting = true;
	}
}

void Synchronizer::AppendAudio(const float* samples, size_t floats) {
	SharedData& d = m_shared_data;
	// If the new floats do not fit, the buffer either grows or compacts. Size 1,024, unread
	// 600..1,000 and 200 new give 2 x 600 > 1,024, so it grows to 1,200. Size 4,096, unread
	// 3,000..4,000 and 200 new give 2,400 <= 4,096, so the unread part moves to the front.
	if(d.audio_buffer_end + floats > d.audio_buffer.size()) {
		size_t unread = d.audio_buffer_end - d.audio_buffer_start;
		if(d.audio_buffer.size() < 2 * (unread + floats)) {
			std::vector<float> larger(2 * (unread + floats));
			std::copy_n(d.audio_buffer.data() + d.audio_buffer_start, unread, larger.data());
			d.audio_buffer.swap(larger);
		} else {
			std::memmove(d.audio_buffer.data(), d.audio_buffer.data() + d.audio_buffer_start, unread * sizeof(float));
		}
		d.audio_buffer_start = 0;
		d.audio_buffer_end = unread;
	}
	std::copy_n(samples, floats, d.audio_buffer.data() + d.audio_buffer_end);
	d.audio_buffer_end += floats;
}

void Synchronizer::FlushBuffers() {
	SharedData& d = m_shared_data;
	if(!FixSegmentStart())
		return;
	// Within a segment only what both streams cover is handed on: whole slots of picture, and sound
	// up to the earlier of the two stops.
	if(m_format.video_enabled) {
		// The floor counts only slots the sound fully covers; CloseSegment uses the ceiling and
		// pads instead.
		int64_t stop_slot = SlotsNearest(d.segment_video_stop_time - d.segment_video_anchor);
		if(m_format.audio_enabled)
			stop_slot = std::min(stop_slot, SlotsFloor(d.segment_audio_stop_time - d.segment_video_anchor));
		FlushVideoBuffer(stop_slot);
	}
	if(m_format.audio_enabled) {
		int64_t stop_time = d.segment_audio_stop_time;
		if(m_format.video_enabled)
			stop_time = std::min(stop_time, d.segment_video_stop_time);
		// Example: audio start 1,050,000 us and covered stop 1,500,000 us at 48,000 Hz give
		// ceil(0.45 x 48,000) = 21,600 samples; with origin 800 the stop is 22,400.
		int64_t allowed = int64_t(std::ceil(double(stop_time - d.segment_audio_start_time) * 1e-6 * double(m_format.audio_sample_rate)));
		FlushAudioBuffer(d.segment_audio_origin + allowed, false);
	}
}

void Synchronizer::FlushVideoBuffer(int64_t stop_slot) {
	SharedData& d = m_shared_data;
	const int64_t fps = m_format.video_frame_rate;
	// At 30 fps this is 33,333 us; each full interval of video_delay leaves one slot empty.
	const int64_t interval = 1000000 / fps; // throttle budget of one slot

	// File slot of a slot of this segment's grid.
	auto file_slot = [&](int64_t slot) { return d.slot_offset + (slot - d.segment_start_slot); };
	// Exclusive bound: a frame whose file slot is stop_pts or later waits for a later flush.
	const int64_t stop_pts = file_slot(stop_slot);
	const int64_t extent_pts = file_slot(SlotsNearest(d.segment_video_stop_time - d.segment_video_anchor));

	auto hand_on = [&](std::unique_ptr<AVFrameWrapper> frame, const QColor& color) {
		int64_t pts = frame->GetFrame()->pts;
		if(m_sync_diagram != nullptr)
			m_sync_diagram->AddBlock(2, double(pts) / double(fps), double(pts + 1) / double(fps), color);
		d.video_pts = pts + 1;
		m_output->AddVideoFrame(std::move(frame));
		d.video_delay += m_output->GetVideoFrameDelay();
	};

	for( ; ; ) {
		// The slot of the oldest frame, or with none, the end of what the source has shown.
		int64_t pts = d.video_buffer.empty()? extent_pts : file_slot(SlotsNearest(d.video_buffer.front()->GetFrame()->pts - d.segment_video_anchor));

		// Pay the throttle delay with empty slots.
		while(d.video_delay >= interval && d.video_pts < stop_pts) {
			// Each skipped slot costs one interval, and no slot at or past stop_pts is skipped.
			d.video_delay -= interval;
			d.video_pts += 1;
		}

		// Fill the gap with the last frame, at most every max frames skipped + 1 slots.
		if(d.last_frame_data != nullptr) {
			int64_t target = std::min(pts, stop_pts);
			// Copies are spaced max frames skipped + 1 slots apart. With 6, video_pts 10 and
			// target 30 give copies at 16 and 23, and slots 24 to 29 stay open. With 0, every
			// empty slot gets a copy.
			while(target > d.video_pts + m_max_frames_skipped) {
				std::unique_ptr<AVFrameWrapper> frame = CreateVideoFrame(m_format.video_width, m_format.video_height,
																		 m_format.video_pixel_format, d.last_frame_data);
				frame->GetFrame()->pts = d.video_pts + m_max_frames_skipped;
				d.video_delay = std::max<int64_t>(d.video_delay - m_max_frames_skipped * interval, 0);
				hand_on(std::move(frame), COLOR_VIDEO_REPEAT);
			}
		}

		if(d.video_buffer.empty() || pts >= stop_pts)
			break;

		std::unique_ptr<AVFrameWrapper> frame = std::move(d.video_buffer.front());
		d.video_buffer.pop_front();
		frame->GetFrame()->pts = pts;
		// Set even when the frame is discarded below, so later repeats show the newest picture.
		d.last_frame_data = frame->GetFrameData();
		if(pts < d.video_pts)
			continue; // before the segment's start, or its slot is already taken
		if(d.video_pts == 0)
			frame->GetFrame()->pts = 0; // the file's first frame always starts at 0
		d.video_delay = std::max<int64_t>(d.video_delay - (frame->GetFrame()->pts - d.video_pts) * interval, 0);
		hand_on(std::move(frame), COLOR_VIDEO_OUT);
	}
}

void Synchronizer::FlushAudioBuffer(int64_t stop_position, bool pad) {
	SharedData& d = m_shared_data;
	const size_t channels = m_format.audio_channels;
	const double rate = double(m_format.audio_sample_rate);

	auto buffered = [&]() { return int64_t((d.audio_buffer_end - d.audio_buffer_start) / channels); };
	auto skip = [&](int64_t samples) {
		d.audio_buffer_start += size_t(samples) * channels;
		d.segment_audio_samples_read += samples;
	};
	auto pad_to = [&](int64_t position) {
		if(position > d.audio_pts)
			CopyToAudioFrames(nullptr, position - d.audio_pts);
	};

	// The segment's sound meets the file's: what would overlap the sound already handed on is dropped,
	// and a gap before it (less than a slot: the segment starts on the slot boundary at or before its
	// first sample) is filled with silence. From then on, buffered samples follow without a gap.
	if(!d.segment_audio_aligned) {
		// Example: origin 800 and audio_pts 0 give silence up to 800, or to stop_position if that
		// is smaller. With audio_pts 1,000 instead, 200 buffered samples are first skipped as
		// read.
		int64_t next = d.segment_audio_origin + d.segment_audio_samples_read;
		if(next < d.audio_pts) {
			skip(std::min(d.audio_pts - next, buffered()));
			next = d.segment_audio_origin + d.segment_audio_samples_read;
		}
		if(next > d.audio_pts && buffered() != 0)
			pad_to(std::min(next, stop_position));
		// Until the meeting point is reached with samples to follow, only a closing call writes,
		// and it writes silence up to stop_position.
		if(next != d.audio_pts || buffered() == 0) {
			if(pad)
				pad_to(stop_position);
			return;
		}
		d.segment_audio_aligned = true;
	}

	// From here audio_pts equals origin plus samples read.
	int64_t n = std::min(stop_position - d.audio_pts, buffered());
	if(n > 0) {
		if(m_sync_diagram != nullptr)
			m_sync_diagram->AddBlock(3, double(d.audio_pts) / rate, double(d.audio_pts + n) / rate, COLOR_AUDIO_OUT);
		CopyToAudioFrames(d.audio_buffer.data() + d.audio_buffer_start, n);
		skip(n);
	}
	if(pad)
		pad_to(stop_position);
}

void Synchronizer::CopyToAudioFrames(const float* samples, int64_t count) {
	SharedData& d = m_shared_data;
	const size_t channels = m_format.audio_channels;
	const unsigned int frame_size = m_format.audio_frame_size;
	while(count > 0) {
		// Example: frame size 1,024 with 1,000 already in the frame and 100 to add gives a chunk
		// of 24, one frame emitted, then 76 in the next frame. A null pointer writes silence.
		int64_t m = std::min<int64_t>(count, frame_size - d.partial_audio_frame_samples);
		float* out = d.partial_audio_frame.GetData() + size_t(d.partial_audio_frame_samples) * channels;
		if(samples != nullptr) {
			std::copy_n(samples, size_t(m) * channels, out);
			samples += size_t(m) * channels;
		} else {
			std::fill_n(out, size_t(m) * channels, 0.0f);
		}
		d.partial_audio_frame_samples += unsigned(m);
		d.audio_pts += m;
		count -= m;
		if(d.partial_audio_frame_samples == frame_size)
			EmitAudioFrame();
	}
}

void Synchronizer::EmitAudioFrame() {
	SharedData& d = m_shared_data;
	const unsigned int channels = m_format.audio_channels;
	const unsigned int frame_size = m_format.audio_frame_size;
	const AVSampleFormat format = m_format.audio_sample_format;
	const bool planar = av_sample_fmt_is_planar(format);
	const size_t bytes = size_t(av_get_bytes_per_sample(format));
	// Planar formats get one plane per channel, packed formats one plane in all. For FLTP with 2
	// channels and 1,024 samples, that is two 4,096-byte planes.
	const unsigned int planes = planar? channels : 1;
	const size_t plane_size = planar? size_t(frame_size) * bytes : size_t(frame_size) * channels * bytes;
	const size_t plane_step = Grow16(plane_size);

	std::shared_ptr<AVFrameData> data = std::make_shared<AVFrameData>(plane_step * planes);
	std::unique_ptr<AVFrameWrapper> frame(new AVFrameWrapper(data));
	AVFrame* f = frame->GetFrame();
	f->nb_samples = int(frame_size);
	av_channel_layout_default(&f->ch_layout, int(channels));
	f->sample_rate = int(m_format.audio_sample_rate);
	f->format = format;
	// The frame's time is that of its first sample: audio_pts has already counted the whole frame.
	f->pts = d.audio_pts - int64_t(frame_size);
	// AVFrame has AV_NUM_DATA_POINTERS entries in data; more planes need a separate array in
	// extended_data.
	if(planes > AV_NUM_DATA_POINTERS) {
		f->extended_data = static_cast<uint8_t**>(av_calloc(planes, sizeof(uint8_t*)));
		if(f->extended_data == nullptr)
			throw std::bad_alloc();
	}
	for(unsigned int p = 0; p < planes; ++p) {
		uint8_t* plane = data->GetData() + p * plane_step;
		f->extended_data[p] = plane;
		if(p < AV_NUM_DATA_POINTERS)
			f->data[p] = plane;
	}
	f->linesize[0] = int(plane_size);

	const float* in = d.partial_audio_frame.GetData();
	const size_t total = size_t(frame_size) * channels;
	auto to_s16 = AudioConverter::FloatToS16;
	auto to_s32 = AudioConverter::FloatToS32;
	// The partial frame is interleaved float. Packed formats are copied or converted in order, and
	// planar formats take sample i of channel c from index i x channels + c.
	switch(format) {
		case AV_SAMPLE_FMT_FLT:
			std::memcpy(f->data[0], in, total * sizeof(float));
			break;
		case AV_SAMPLE_FMT_S16: {
			int16_t* out = reinterpret_cast<int16_t*>(f->data[0]);
			for(size_t i = 0; i < total; ++i)
				out[i] = to_s16(in[i]);
			break;
		}
		case AV_SAMPLE_FMT_S32: {
			int32_t* out = reinterpret_cast<int32_t*>(f->data[0]);
			for(size_t i = 0; i < total; ++i)
				out[i] = to_s32(in[i]);
			break;
		}
		case AV_SAMPLE_FMT_FLTP:
			for(unsigned int c = 0; c < channels; ++c) {
				float* out = reinterpret_cast<float*>(f->extended_data[c]);
				for(unsigned int i = 0; i < frame_size; ++i)
					out[i] = in[size_t(i) * channels + c];
			}
			break;
		case AV_SAMPLE_FMT_S16P:
			for(unsigned int c = 0; c < channels; ++c) {
				int16_t* out = reinterpret_cast<int16_t*>(f->extended_data[c]);
				for(unsigned int i = 0; i < frame_size; ++i)
					out[i] = to_s16(in[size_t(i) * channels + c]);
			}
			break;
		case AV_SAMPLE_FMT_S32P:
			for(unsigned int c = 0; c < channels; ++c) {
				int32_t* out = reinterpret_cast<int32_t*>(f->extended_data[c]);
				for(unsigned int i = 0; i < frame_size; ++i)
					out[i] = to_s32(in[size_t(i) * channels + c]);
			}
			break;
		default:
			// Any other sample format gets a zeroed frame.
			std::memset(data->GetData(), 0, data->GetSize());
			break;
	}
	d.partial_audio_frame_samples = 0;
	m_output->AddAudioFrame(std::move(frame));
}

void Synchronizer::SynchronizerThread() {
	try {
		Logger::LogInfo("[Synchronizer::SynchronizerThread] " + tr("Synchronizer thread started."));
		while(!m_should_stop) {
			{
				std::lock_guard<std::mutex> lock(m_shared_mutex);
				FlushBuffers();
				if(m_sync_diagram != nullptr) {
					// The diagram's input channels follow the current time, and its output
					// channels follow the recorded time without pauses.
					double now = double(hrt_time_micro()) * 1e-6;
					double recorded = double(GetTotalTimeShared()) * 1e-6;
					m_sync_diagram->SetCurrentTime(0, now);
					m_sync_diagram->SetCurrentTime(1, now);
					m_sync_diagram->SetCurrentTime(2, recorded);
					m_sync_diagram->SetCurrentTime(3, recorded);
					m_sync_diagram->Update();
				}
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		Logger::LogInfo("[Synchronizer::SynchronizerThread] " + tr("Synchronizer thread stopped."));
	} catch(const std::exception& e) {
		// Ends the thread. The flag makes the inputs, Flush, NewSegmentShared and the final flush
		// leave the output alone.
		m_error_occurred = true;
		Logger::LogError("[Synchronizer::SynchronizerThread] " + tr("Exception '%1' in synchronizer thread.").arg(e.what()));
	} catch(...) {
		m_error_occurred = true;
		Logger::LogError("[Synchronizer::SynchronizerThread] " + tr("Unknown exception in synchronizer thread."));
	}
}
