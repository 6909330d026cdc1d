/*
 * Builds scripted mix formats and sample buffers, and implements a fake sound service whose
 * enumerator hands out endpoints that replay scripted packets. FakeEnumerator looks devices up in
 * the FakeAudioSystem's configuration and creates one FakeEndpoint per open, each sharing
 * ownership of the system. Steps that can fail check fail_step first, and endpoints write what
 * they were asked into the system's Records under its mutex. Packets are paced against the start
 * time StartStream records, and must be taken and released in order: GetPacket, then ReleasePacket
 * with that packet's whole frame count, moves on to the next one.
 */
#include "audio/FakeAudio.h"

#include "av/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fakeaudio {

using Platform::AudioMixFormat;

AudioMixFormat PcmFormat(uint16_t bits, uint32_t channels, uint32_t rate) {
	AudioMixFormat format;
	format.format_tag = AudioMixFormat::TAG_PCM;
	format.bits_per_sample = bits;
	format.channels = channels;
	format.sample_rate = rate;
	return format;
}

AudioMixFormat FloatFormat(uint32_t channels, uint32_t rate) {
	AudioMixFormat format;
	format.format_tag = AudioMixFormat::TAG_IEEE_FLOAT;
	format.bits_per_sample = 32;
	format.channels = channels;
	format.sample_rate = rate;
	return format;
}

AudioMixFormat ExtensibleFormat(AudioMixFormat::SubFormat sub_format, uint16_t container_bits, uint16_t valid_bits,
								uint32_t channels, uint32_t rate) {
	AudioMixFormat format;
	format.format_tag = AudioMixFormat::TAG_EXTENSIBLE;
	format.bits_per_sample = container_bits;
	format.extension_size = AudioMixFormat::EXTENSIBLE_SIZE;
	format.valid_bits = valid_bits;
	format.sub_format = sub_format;
	format.channels = channels;
	format.sample_rate = rate;
	return format;
}

std::vector<uint8_t> EncodeSamples(AVSampleFormat format, unsigned int channels, uint64_t first_frame, uint32_t frames,
								   const std::function<double(uint64_t, unsigned int)>& signal) {
	// S16 takes 2 bytes per sample; S32 and FLT (any other format) take 4.
	size_t sample_size = (format == AV_SAMPLE_FMT_S16)? 2 : 4;
	std::vector<uint8_t> data(size_t(frames) * channels * sample_size);
	for(uint32_t i = 0; i < frames; ++i) {
		for(unsigned int c = 0; c < channels; ++c) {
			// Clamping first makes out-of-range signal values saturate instead of wrapping.
			double v = std::clamp(signal(first_frame + i, c), -1.0, 1.0);
			uint8_t* out = data.data() + (size_t(i) * channels + c) * sample_size;
			if(format == AV_SAMPLE_FMT_S16) {
				// Scaling by 32768 maps -1.0 to -32768 exactly; +1.0 gives 32768, which the clamp
				// brings down to 32767.
				int16_t s = int16_t(std::clamp(std::lround(v * 32768.0), -32768l, 32767l));
				memcpy(out, &s, 2);
			} else if(format == AV_SAMPLE_FMT_S32) {
				// Same scheme with 2^31: -1.0 becomes INT32_MIN, and +1.0 is clamped to INT32_MAX.
				int32_t s = int32_t(std::clamp(std::llround(v * 2147483648.0), -2147483648ll, 2147483647ll));
				memcpy(out, &s, 4);
			} else {
				float s = float(v);
				memcpy(out, &s, 4);
			}
		}
	}
	return data;
}

std::vector<FakePacket> PeriodicPackets(AVSampleFormat format, unsigned int channels, uint32_t sample_rate, uint32_t frames_per_packet,
										size_t count, double clock_ratio, const std::function<double(uint64_t, unsigned int)>& signal) {
	std::vector<FakePacket> packets(count);
	for(size_t k = 0; k < count; ++k) {
		FakePacket& p = packets[k];
		p.frames = frames_per_packet;
		// Example: 480 frames per packet at 48000 Hz with clock_ratio 1 puts packet 0 at 10000 us
		// and packet 1 at 20000 us; with clock_ratio 2 they come at 5000 and 10000 us.
		p.available_at_us = int64_t(std::llround(double(k + 1) * frames_per_packet * 1e6 / (double(sample_rate) * clock_ratio)));
		// Packet k starts at frame k * frames_per_packet, so the signal runs on across packet
		// boundaries.
		p.data = EncodeSamples(format, channels, uint64_t(k) * frames_per_packet, frames_per_packet, signal);
	}
	return packets;
}

namespace {

class FakeEndpoint : public Platform::AudioEndpoint {

private:
	std::shared_ptr<FakeAudioSystem> m_system;
	FakeDevice m_device;
	// Set-up thread, then capture thread: the default's changes when opened as the default, else -1.
	int m_default_changes = -1;
	// Capture thread only.
	size_t m_next = 0;
	// Position of the next packet; each release adds that packet's frames plus the frames lost
	// before it.
	uint64_t m_position = 0;

public:
	// Counting creations here and destructions in the destructor lets a test compare the two for
	// endpoints still open.
	FakeEndpoint(std::shared_ptr<FakeAudioSystem> system, FakeDevice device) : m_system(std::move(system)), m_device(std::move(device)) {
		auto lock = m_system->Lock();
		++m_system->RecordsLocked().endpoints_created;
		m_system->RecordsLocked().opened.push_back(m_device.name);
	}
	~FakeEndpoint() override {
		auto lock = m_system->Lock();
		++m_system->RecordsLocked().endpoints_destroyed;
	}

	bool Activate() override { return m_system->fail_step != FailStep::ACTIVATE; }

	bool GetMixFormat(AudioMixFormat* format) override {
		if(m_system->fail_step == FailStep::GET_MIX_FORMAT)
			return false;
		*format = m_device.format;
		return true;
	}

	// The requested format is not looked at; a failure returns the configured initialize_error
	// before anything is recorded.
	uint32_t InitializeStream(const AudioMixFormat&, bool loopback, int64_t buffer_duration_us) override {
		if(m_system->fail_step == FailStep::INITIALIZE_STREAM)
			return m_system->initialize_error;
		auto lock = m_system->Lock();
		m_system->RecordsLocked().loopback_flag = loopback;
		m_system->RecordsLocked().buffer_duration_us = buffer_duration_us;
		return 0;
	}

	bool OpenCaptureClient() override { return m_system->fail_step != FailStep::OPEN_CAPTURE_CLIENT; }

	bool MayStallWhileSilent() const override { return m_system->stalls_while_silent; }

	// Opened as the default capture endpoint when the default had changed `changes` times.
	void WatchDefault(int changes) { m_default_changes = changes; }
	// Only an endpoint opened as the default (changes >= 0) can report a change, and it does once
	// the system's count differs from the one it was opened with.
	bool DefaultHasChanged() const override {
		auto lock = m_system->Lock();
		return m_default_changes >= 0 && m_system->RecordsLocked().default_capture_changes != m_default_changes;
	}

	bool StartStream() override {
		if(m_system->fail_step == FailStep::START_STREAM)
			return false;
		auto lock = m_system->Lock();
		// This is the zero point for every packet's available_at_us and captured_at_us.
		m_system->RecordsLocked().start_time = hrt_time_micro();
		m_system->RecordsLocked().started = true;
		return true;
	}

	void StopStream() override {
		auto lock = m_system->Lock();
		m_system->RecordsLocked().stopped = true;
	}

	bool GetNextPacketSize(uint32_t* frames) override {
		if(m_system->fail_step == FailStep::GET_NEXT_PACKET_SIZE)
			return false;
		*frames = Ready()? Packets()[m_next].frames : 0;
		return true;
	}

	bool GetPacket(Platform::AudioPacket* packet) override {
		if(m_system->fail_step == FailStep::GET_PACKET)
			return false;
		*packet = Platform::AudioPacket();
		if(!Ready())
			return true;
		const FakePacket& p = Packets()[m_next];
		packet->data = p.data.empty()? nullptr : p.data.data();
		packet->frames = p.frames;
		packet->flags = p.flags;
		// Example: after two 480-frame packets are released, a packet with frames_lost_before 100
		// reports position 1060.
		packet->position = m_position + p.frames_lost_before;
		auto lock = m_system->Lock();
		// A captured_at_us of INT64_MIN leaves the time unset.
		if(p.captured_at_us != INT64_MIN)
			packet->time = m_system->RecordsLocked().start_time + p.captured_at_us;
		// Each GetPacket call appends a time, so taking the same packet twice before releasing it
		// logs two reads.
		m_system->RecordsLocked().read_times.push_back(hrt_time_micro());
		return true;
	}

	bool ReleasePacket(uint32_t frames) override {
		if(m_system->fail_step == FailStep::RELEASE_PACKET)
			return false;
		// Releasing zero frames succeeds without moving on.
		if(frames == 0)
			return true;
		// Only the whole current packet can be released; a partial count, or a release past the
		// end of the script, fails and changes nothing.
		if(m_next >= Packets().size() || frames != Packets()[m_next].frames)
			return false;
		m_position += Packets()[m_next].frames_lost_before + frames;
		++m_next;
		auto lock = m_system->Lock();
		++m_system->RecordsLocked().packets_released;
		return true;
	}

private:
	// A device with its own entry in device_packets replays that; every other device replays the
	// shared packets list. The lock is not taken here.
	const std::vector<FakePacket>& Packets() const {
		auto it = m_system->device_packets.find(m_device.name);
		return (it != m_system->device_packets.end())? it->second : m_system->packets;
	}

	bool Ready() {
		if(m_next >= Packets().size())
			return false;
		int64_t start;
		{
			auto lock = m_system->Lock();
			start = m_system->RecordsLocked().start_time;
		}
		return hrt_time_micro() >= start + Packets()[m_next].available_at_us;
	}

};

class FakeEnumerator : public Platform::AudioEnumerator {

private:
	std::shared_ptr<FakeAudioSystem> m_system;

public:
	explicit FakeEnumerator(std::shared_ptr<FakeAudioSystem> system) : m_system(std::move(system)) {}

	std::vector<Platform::AudioEndpointInfo> ListCaptureEndpoints() override {
		std::vector<Platform::AudioEndpointInfo> list;
		// Unlisted devices stay out of the list, but MakeEndpoint still opens them by name.
		for(const FakeDevice& d : m_system->devices) {
			if(d.listed)
				list.push_back(Platform::AudioEndpointInfo{d.name, d.description});
		}
		return list;
	}

	std::unique_ptr<Platform::AudioEndpoint> GetDefaultEndpoint(Flow flow) override {
		std::string name;
		int changes;
		{
			auto lock = m_system->Lock();
			changes = m_system->RecordsLocked().default_capture_changes;
			// Capture uses default_capture until ChangeDefaultCapture has run, then the latest
			// name it set.
			name = (flow == FLOW_PLAYBACK)? m_system->default_playback
					: (changes != 0)? m_system->RecordsLocked().new_default_capture : m_system->default_capture;
		}
		std::unique_ptr<FakeEndpoint> endpoint = MakeEndpoint(name);
		// The change count was read under the same lock as the name, so any later
		// ChangeDefaultCapture makes DefaultHasChanged true.
		if(endpoint != nullptr && flow == FLOW_CAPTURE)
			endpoint->WatchDefault(changes);
		return endpoint;
	}

	std::unique_ptr<Platform::AudioEndpoint> GetEndpoint(const std::string& name) override {
		return MakeEndpoint(name);
	}

private:
	// An empty or unknown name gives nullptr; otherwise the endpoint gets its own copy of the
	// matching FakeDevice.
	std::unique_ptr<FakeEndpoint> MakeEndpoint(const std::string& name) {
		if(name.empty())
			return nullptr;
		for(const FakeDevice& d : m_system->devices) {
			if(d.name == name)
				return std::make_unique<FakeEndpoint>(m_system, d);
		}
		return nullptr;
	}

};

}

Platform::AudioSystem::ThreadInit FakeAudioSystem::InitializeThread() {
	std::lock_guard<std::mutex> lock(m_mutex);
	++m_records.thread_inits;
	// Each call is counted and returns the configured thread_init.
	return thread_init;
}

void FakeAudioSystem::UninitializeThread() {
	std::lock_guard<std::mutex> lock(m_mutex);
	++m_records.thread_uninits;
}

std::unique_ptr<Platform::AudioEnumerator> FakeAudioSystem::CreateEnumerator() {
	if(fail_step == FailStep::CREATE_ENUMERATOR)
		return nullptr;
	// shared_from_this requires the system itself to be owned by a shared_ptr.
	return std::make_unique<FakeEnumerator>(shared_from_this());
}

void FakeAudioSystem::ChangeDefaultCapture(const std::string& name) {
	std::lock_guard<std::mutex> lock(m_mutex);
	m_records.new_default_capture = name;
	++m_records.default_capture_changes;
}

FakeAudioSystem::Records FakeAudioSystem::GetRecords() const {
	std::lock_guard<std::mutex> lock(m_mutex);
	// Returns a copy, so callers can read it without holding the lock.
	return m_records;
}

}
