#pragma once

#include "platform/AudioCapture.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace fakeaudio {

// One scripted packet. It becomes available `available_at_us` after StartStream.
struct FakePacket {
	int64_t available_at_us = 0;
	uint32_t frames = 0;
	uint32_t flags = 0;
	// The samples; empty means the packet's data pointer is null.
	std::vector<uint8_t> data;
	// When its first frame was captured, relative to StartStream; INT64_MIN: the system took no reading.
	int64_t captured_at_us = INT64_MIN;
	// Frames lost right before this packet: its position jumps by that much.
	uint64_t frames_lost_before = 0;
};

// One endpoint the fake system knows.
struct FakeDevice {
	std::string name, description;
	Platform::AudioMixFormat format;
	// Listed by ListCaptureEndpoints (playback endpoints and hidden ones are not).
	bool listed = true;
};

// A set-up or capture step that can be made to fail.
enum class FailStep {
	NONE,
	CREATE_ENUMERATOR,
	ACTIVATE,
	GET_MIX_FORMAT,
	INITIALIZE_STREAM,
	OPEN_CAPTURE_CLIENT,
	START_STREAM,
	GET_NEXT_PACKET_SIZE,
	GET_PACKET,
	RELEASE_PACKET,
};

// Mix formats as sound systems report them.
Platform::AudioMixFormat PcmFormat(uint16_t bits, uint32_t channels, uint32_t rate);
Platform::AudioMixFormat FloatFormat(uint32_t channels, uint32_t rate);
Platform::AudioMixFormat ExtensibleFormat(Platform::AudioMixFormat::SubFormat sub_format, uint16_t container_bits,
										  uint16_t valid_bits, uint32_t channels, uint32_t rate);

// Interleaved samples of `frames` frames in `format` (S16, S32 or FLT; S32 also carries 24-in-32), each
// channel's value from `signal(frame, channel)` in [-1, 1], frames counted from `first_frame`.
std::vector<uint8_t> EncodeSamples(AVSampleFormat format, unsigned int channels, uint64_t first_frame, uint32_t frames,
								   const std::function<double(uint64_t, unsigned int)>& signal);

// Packets of `frames_per_packet` frames as a device with nominal rate `sample_rate` whose clock runs
// `clock_ratio` times as fast as the real one would deliver them: packet k is available when its last
// frame has been captured, at (k + 1) * frames_per_packet / (sample_rate * clock_ratio) seconds.
std::vector<FakePacket> PeriodicPackets(AVSampleFormat format, unsigned int channels, uint32_t sample_rate, uint32_t frames_per_packet,
										size_t count, double clock_ratio, const std::function<double(uint64_t, unsigned int)>& signal);

// A scripted sound service. Configure it before handing it to the code under test; read its records
// afterwards (or while the capture thread runs: every member is guarded by m_mutex, use the accessors).
class FakeAudioSystem : public Platform::AudioSystem, public std::enable_shared_from_this<FakeAudioSystem> {

public:
	// --- Configuration: set before use.
	std::vector<FakeDevice> devices;
	std::string default_capture, default_playback; // names of devices; empty = none
	ThreadInit thread_init = THREAD_INIT_NOT_NEEDED;
	FailStep fail_step = FailStep::NONE;
	uint32_t initialize_error = 0x88890008u;
	std::vector<FakePacket> packets;
	// The scripts of devices that deliver something else (in their own format), by name.
	std::map<std::string, std::vector<FakePacket>> device_packets;
	// What endpoints say of MayStallWhileSilent.
	bool stalls_while_silent = false;

	// --- Records, guarded by m_mutex.
	struct Records {
		int thread_inits = 0, thread_uninits = 0;
		int endpoints_created = 0, endpoints_destroyed = 0;
		std::vector<std::string> opened; // names of the endpoints handed out, in order
		bool loopback_flag = false;
		int64_t buffer_duration_us = 0;
		int64_t start_time = INT64_MIN;
		bool started = false, stopped = false;
		size_t packets_released = 0;
		std::vector<int64_t> read_times; // hrt_time_micro when each packet was taken
		// Set by ChangeDefaultCapture.
		std::string new_default_capture;
		int default_capture_changes = 0;
	};

private:
	mutable std::mutex m_mutex;
	Records m_records;

public:
	ThreadInit InitializeThread() override;
	void UninitializeThread() override;
	std::unique_ptr<Platform::AudioEnumerator> CreateEnumerator() override;

	Records GetRecords() const;
	// The system makes `name` the default capture endpoint (endpoints opened as the default notice).
	void ChangeDefaultCapture(const std::string& name);

	// For the fake's own objects.
	std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_mutex); }
	Records& RecordsLocked() { return m_records; }

};

}
