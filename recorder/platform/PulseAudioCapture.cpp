#include "platform/PulseAudioCapture.h"

#include "platform/Clock.h"
#include "platform/TimingEpochs.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <vector>

namespace Platform {

namespace {

// A context on its own threaded main loop. Every use of the context, and of streams made from it,
// happens with the main loop locked; callbacks run on the main loop's thread with the lock held.
class PulseConnection {

private:
	pa_threaded_mainloop* m_mainloop = nullptr;
	pa_context* m_context = nullptr;

public:
	PulseConnection() = default;
	PulseConnection(const PulseConnection&) = delete;
	PulseConnection& operator=(const PulseConnection&) = delete;

	~PulseConnection() {
		if(m_mainloop == nullptr)
			return;
		pa_threaded_mainloop_lock(m_mainloop);
		if(m_context != nullptr) {
			pa_context_disconnect(m_context);
			pa_context_unref(m_context);
		}
		pa_threaded_mainloop_unlock(m_mainloop);
		pa_threaded_mainloop_stop(m_mainloop);
		pa_threaded_mainloop_free(m_mainloop);
	}

	bool Connect() {
		m_mainloop = pa_threaded_mainloop_new();
		if(m_mainloop == nullptr)
			return false;
		m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Vistrel");
		if(m_context == nullptr)
			return false;
		pa_context_set_state_callback(m_context, SignalCallback, m_mainloop);
		if(pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
			return false;
		if(pa_threaded_mainloop_start(m_mainloop) < 0)
			return false;
		Lock lock(this);
		for( ; ; ) {
			pa_context_state_t state = pa_context_get_state(m_context);
			if(state == PA_CONTEXT_READY)
				return true;
			if(!PA_CONTEXT_IS_GOOD(state))
				return false;
			pa_threaded_mainloop_wait(m_mainloop);
		}
	}

	pa_threaded_mainloop* GetMainLoop() { return m_mainloop; }
	pa_context* GetContext() { return m_context; }

	// With the lock held: waits until the operation has ended. False if it failed or was cancelled
	// (for example because the connection broke).
	bool Wait(pa_operation* operation) {
		if(operation == nullptr)
			return false;
		pa_operation_state_t state;
		while((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING)
			pa_threaded_mainloop_wait(m_mainloop);
		pa_operation_unref(operation);
		return state == PA_OPERATION_DONE;
	}

	bool IsReady() { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }
	// False once the connection has broken for good (the server went away).
	bool IsGood() { return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }

	uint32_t ErrorCode() {
		int error = pa_context_errno(m_context);
		return (error == 0)? uint32_t(PA_ERR_UNKNOWN) : uint32_t(error);
	}

	// A callback for any state change or finished request: wakes whoever waits.
	static void SignalCallback(pa_context*, void* userdata) {
		pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
	}
	static void SignalCallback(pa_stream*, void* userdata) {
		pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
	}
	static void SignalCallback(pa_stream*, int, void* userdata) {
		pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
	}

	class Lock {
	private:
		pa_threaded_mainloop* m_mainloop;
	public:
		explicit Lock(PulseConnection* connection) : m_mainloop(connection->m_mainloop) { pa_threaded_mainloop_lock(m_mainloop); }
		~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }
		Lock(const Lock&) = delete;
		Lock& operator=(const Lock&) = delete;
	};

};

struct SourceInfo {
	std::string name, description;
	pa_sample_spec spec;
	pa_channel_map channel_map;
	bool monitor;
};

// Collects the entries of an info request. A failed request (no such entity) just ends with what it has.
template<typename T>
struct InfoRequest {
	pa_threaded_mainloop* mainloop;
	std::vector<T> results;
};

void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* userdata) {
	InfoRequest<SourceInfo>* request = static_cast<InfoRequest<SourceInfo>*>(userdata);
	if(eol != 0) {
		pa_threaded_mainloop_signal(request->mainloop, 0);
		return;
	}
	SourceInfo source;
	source.name = (info->name == nullptr)? std::string() : std::string(info->name);
	source.description = (info->description == nullptr)? std::string() : std::string(info->description);
	source.spec = info->sample_spec;
	source.channel_map = info->channel_map;
	source.monitor = (info->monitor_of_sink != PA_INVALID_INDEX);
	request->results.push_back(std::move(source));
}

void SinkMonitorCallback(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
	InfoRequest<std::string>* request = static_cast<InfoRequest<std::string>*>(userdata);
	if(eol != 0) {
		pa_threaded_mainloop_signal(request->mainloop, 0);
		return;
	}
	request->results.push_back((info->monitor_source_name == nullptr)? std::string() : std::string(info->monitor_source_name));
}

struct ServerDefaults {
	pa_threaded_mainloop* mainloop;
	std::string sink, source;
};

void ServerInfoCallback(pa_context*, const pa_server_info* info, void* userdata) {
	ServerDefaults* defaults = static_cast<ServerDefaults*>(userdata);
	if(info != nullptr) {
		defaults->sink = (info->default_sink_name == nullptr)? std::string() : std::string(info->default_sink_name);
		defaults->source = (info->default_source_name == nullptr)? std::string() : std::string(info->default_source_name);
	}
	pa_threaded_mainloop_signal(defaults->mainloop, 0);
}

void OverflowCallback(pa_stream*, void* userdata);
void TimingCallback(pa_stream*, void* userdata);
void SuspendedCallback(pa_stream*, void* userdata);
void MovedCallback(pa_stream*, void* userdata);

AudioMixFormat MixFormatFromSpec(const pa_sample_spec& spec) {
	AudioMixFormat format;
	format.channels = spec.channels;
	format.sample_rate = spec.rate;
	switch(spec.format) {
		case PA_SAMPLE_S16NE: format.format_tag = AudioMixFormat::TAG_PCM; format.bits_per_sample = 16; break;
		case PA_SAMPLE_S32NE: format.format_tag = AudioMixFormat::TAG_PCM; format.bits_per_sample = 32; break;
		case PA_SAMPLE_FLOAT32NE: format.format_tag = AudioMixFormat::TAG_IEEE_FLOAT; format.bits_per_sample = 32; break;
		default: break;
	}
	return format;
}

// The sample spec to record in: the source's rate and channels, in a sample format the audio input reads, in the
// machine's byte order. The server converts, so every source records: 16 and 32 bits and float stay as they are
// (nothing is lost), 24-bit samples (packed or in 32-bit words, where PulseAudio keeps them in the low bits) come
// as 32-bit samples aligned to the top, and everything else (8-bit, A-law, mu-law) as float, which holds those
// values exactly.
pa_sample_spec StreamSpecFromSource(const pa_sample_spec& source) {
	pa_sample_spec spec = source;
	switch(source.format) {
		case PA_SAMPLE_S16LE: case PA_SAMPLE_S16BE: spec.format = PA_SAMPLE_S16NE; break;
		case PA_SAMPLE_S32LE: case PA_SAMPLE_S32BE: spec.format = PA_SAMPLE_S32NE; break;
		case PA_SAMPLE_S24LE: case PA_SAMPLE_S24BE: spec.format = PA_SAMPLE_S32NE; break;
		case PA_SAMPLE_S24_32LE: case PA_SAMPLE_S24_32BE: spec.format = PA_SAMPLE_S32NE; break;
		default: spec.format = PA_SAMPLE_FLOAT32NE; break;
	}
	return spec;
}

class PulseAudioEndpoint : public AudioEndpoint {

private:
	// Immutable.
	std::shared_ptr<PulseConnection> m_connection;
	SourceInfo m_source;

	// --- Set-up thread until StartStream, then the capture thread; the main loop's lock guards the calls
	// into libpulse, and m_overflow, m_epochs and m_need_reading, which the main loop's thread changes.
	pa_stream* m_stream = nullptr;
	size_t m_frame_size = 0;
	uint32_t m_sample_rate = 0;
	size_t m_max_queued_bytes = 0;
	int64_t m_buffer_duration_us = 0;
	// When the reader last looked for packets (Platform::MonotonicMicroseconds), INT64_MIN before the start.
	int64_t m_last_poll_us = INT64_MIN;
	bool m_overflow = false;
	// The server moved the stream to another source (see PeekLocked).
	bool m_moved = false;
	// What the timing updates say about when the stream's time 0 was, on the clock of
	// Platform::MonotonicMicroseconds (see OnTimingUpdate); whether an update was asked for since there was
	// none left.
	TimingEpochs m_epochs;
	bool m_timing_asked = false;
	bool m_discontinuity = false;
	uint64_t m_position = 0;
	// The next fragment gets a new timing reading (it starts what is read in one go); m_reading_position is
	// where the last reading was taken.
	bool m_need_reading = true;
	uint64_t m_reading_position = 0;
	// The fragment pa_stream_peek returned and that is not yet dropped, and the capture time of its first
	// frame (INT64_MIN if it continues the last reading).
	const uint8_t* m_peek_data = nullptr;
	size_t m_peek_bytes = 0;
	int64_t m_peek_time = INT64_MIN;

public:
	PulseAudioEndpoint(std::shared_ptr<PulseConnection> connection, SourceInfo source)
		: m_connection(std::move(connection)), m_source(std::move(source)) {}

	~PulseAudioEndpoint() override {
		PulseConnection::Lock lock(m_connection.get());
		if(m_stream != nullptr) {
			pa_stream_set_state_callback(m_stream, nullptr, nullptr);
			pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
			pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
			pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
			pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
			pa_stream_disconnect(m_stream);
			pa_stream_unref(m_stream);
		}
	}

	bool Activate() override {
		PulseConnection::Lock lock(m_connection.get());
		return m_connection->IsReady();
	}

	bool GetMixFormat(AudioMixFormat* format) override {
		*format = MixFormatFromSpec(StreamSpecFromSource(m_source.spec));
		return true;
	}

	uint32_t InitializeStream(const AudioMixFormat&, bool, int64_t buffer_duration_us) override {
		// The loopback endpoint already is the monitor source: it is recorded like any other.
		pa_sample_spec spec = StreamSpecFromSource(m_source.spec);
		if(!pa_sample_spec_valid(&spec))
			return PA_ERR_NOTSUPPORTED;
		m_frame_size = pa_frame_size(&spec);
		m_sample_rate = spec.rate;
		m_buffer_duration_us = std::max<int64_t>(buffer_duration_us, 1000);
		size_t buffer_bytes = std::max(pa_usec_to_bytes(pa_usec_t(std::max<int64_t>(buffer_duration_us, 1000)), &spec), m_frame_size);

		PulseConnection::Lock lock(m_connection.get());
		pa_channel_map* map = pa_channel_map_valid(&m_source.channel_map)? &m_source.channel_map : nullptr;
		m_stream = pa_stream_new(m_connection->GetContext(), "Vistrel audio input", &spec, map);
		if(m_stream == nullptr)
			return m_connection->ErrorCode();
		pa_stream_set_state_callback(m_stream, PulseConnection::SignalCallback, m_connection->GetMainLoop());
		pa_stream_set_overflow_callback(m_stream, OverflowCallback, this);
		pa_stream_set_latency_update_callback(m_stream, TimingCallback, this);
		pa_stream_set_suspended_callback(m_stream, SuspendedCallback, this);
		pa_stream_set_moved_callback(m_stream, MovedCallback, this);

		// Fragments of a tenth of the buffer keep the latency low without waking up too often.
		pa_buffer_attr attr;
		attr.maxlength = uint32_t(-1);
		attr.tlength = uint32_t(-1);
		attr.prebuf = uint32_t(-1);
		attr.minreq = uint32_t(-1);
		attr.fragsize = uint32_t(std::max(buffer_bytes / 10 / m_frame_size, size_t(1)) * m_frame_size);
		// The stream's timing information, kept up to date, says how long the audio waited in the device and the
		// server before it reached us. Each update is used as it is, at the moment it arrived: libpulse's
		// interpolation would smooth a wrong first update (see OnTimingUpdate) over a second or more, and its
		// monotonic clamp would hold on to it.
		pa_stream_flags_t flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY
													| PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
		if(pa_stream_connect_record(m_stream, m_source.name.c_str(), &attr, flags) < 0)
			return m_connection->ErrorCode();
		for( ; ; ) {
			pa_stream_state_t state = pa_stream_get_state(m_stream);
			if(state == PA_STREAM_READY)
				break;
			if(!PA_STREAM_IS_GOOD(state))
				return m_connection->ErrorCode();
			pa_threaded_mainloop_wait(m_connection->GetMainLoop());
		}

		// Sources that can't lower their latency deliver in larger bursts than asked for (up to seconds):
		// a burst alone must not count as an overflow.
		const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream);
		size_t burst = (granted == nullptr || granted->fragsize == uint32_t(-1))? 0 : size_t(granted->fragsize);
		m_max_queued_bytes = std::max(buffer_bytes, 2 * burst);
		m_last_poll_us = INT64_MIN;
		m_need_reading = true;
		m_epochs.Clear();
		m_timing_asked = false;
		return 0;
	}

	bool OpenCaptureClient() override {
		PulseConnection::Lock lock(m_connection.get());
		return m_stream != nullptr && pa_stream_get_state(m_stream) == PA_STREAM_READY;
	}

	bool StartStream() override {
		PulseConnection::Lock lock(m_connection.get());
		if(m_stream == nullptr)
			return false;
		return m_connection->Wait(pa_stream_cork(m_stream, 0, PulseConnection::SignalCallback, m_connection->GetMainLoop()));
	}

	void StopStream() override {
		PulseConnection::Lock lock(m_connection.get());
		if(m_stream != nullptr && pa_stream_get_state(m_stream) == PA_STREAM_READY)
			m_connection->Wait(pa_stream_cork(m_stream, 1, PulseConnection::SignalCallback, m_connection->GetMainLoop()));
	}

	bool GetNextPacketSize(uint32_t* frames) override {
		PulseConnection::Lock lock(m_connection.get());
		if(!PeekLocked())
			return false;
		*frames = uint32_t(m_peek_bytes / m_frame_size);
		return true;
	}

	bool GetPacket(AudioPacket* packet) override {
		PulseConnection::Lock lock(m_connection.get());
		if(!PeekLocked())
			return false;
		packet->data = m_peek_data;
		packet->frames = uint32_t(m_peek_bytes / m_frame_size);
		packet->flags = 0;
		packet->position = m_position;
		packet->time = m_peek_time;
		if(packet->frames != 0 && m_discontinuity) {
			packet->flags |= AudioPacket::FLAG_DISCONTINUITY;
			m_discontinuity = false;
		}
		return true;
	}

	bool MayStallWhileSilent() const override {
		// A suspended device (suspended by the user, or by the server when it found it idle) is still there and
		// delivers nothing until it resumes: silence, not a stall.
		PulseConnection::Lock lock(m_connection.get());
		return m_stream != nullptr && pa_stream_get_state(m_stream) == PA_STREAM_READY && pa_stream_is_suspended(m_stream) == 1;
	}

	bool ReleasePacket(uint32_t frames) override {
		PulseConnection::Lock lock(m_connection.get());
		if(frames == 0)
			return true;
		if(m_peek_data == nullptr || size_t(frames) * m_frame_size != m_peek_bytes)
			return false;
		if(pa_stream_drop(m_stream) < 0)
			return false;
		m_position += frames;
		m_peek_data = nullptr;
		m_peek_bytes = 0;
		m_peek_time = INT64_MIN;
		return true;
	}

	void OnMoved() {
		m_moved = true;
	}

	void OnOverflow() {
		m_overflow = true;
		// The server dropped audio that our read index still counts: start again from its next figures.
		m_epochs.Clear();
		m_timing_asked = false;
	}

	// A timing update arrived. The stream's time at the moment it arrived (how much audio the source has
	// captured for the stream, device and transport included) gives the stream's epoch: when its time 0 was.
	// Updates are taken as they come, not interpolated: libpulse's smoothing spreads a wrong update over a
	// second or more. An update that the main loop's thread noticed late makes the epoch late, never early.
	// The time is worked out here rather than with pa_stream_get_time, which clamps it at 0: a sink's monitor
	// hands its audio over when the sink takes it, ahead of when it is heard by the sink's latency, and at the
	// start that latency is more than the stream has received. Clamped, those updates would be unusable until
	// the stream caught up, and the audio stamped without them would jump by the sink's latency afterwards.
	// Until audio has flowed into the stream the server's figures describe the source as it was before (the
	// monitor of a sink counts audio the sink had queued before the stream existed, up to seconds, which never
	// reaches the stream), and while the stream is corked they leave out the latencies: neither is used.
	void OnTimingUpdate() {
		const pa_timing_info* info = pa_stream_get_timing_info(m_stream);
		if(info == nullptr || info->read_index_corrupt || info->write_index_corrupt || info->write_index <= 0
		   || pa_stream_is_corked(m_stream) != 0)
			return;
		int64_t time = IndexMicroseconds(info->write_index) + int64_t(info->transport_usec) + int64_t(info->source_usec)
					   - int64_t(info->sink_usec);
		m_epochs.Add(MonotonicMicroseconds() - time);
	}

	// The device was suspended or resumed: the updates taken before tell nothing about the time after,
	// and the first fragment after a resume gets a reading of its own.
	void OnSuspendedChange() {
		m_epochs.SetSuspended(pa_stream_is_suspended(m_stream) == 1);
		if(m_epochs.Empty())
			m_timing_asked = false;
		m_need_reading = true;
	}

private:
	// With the lock held: makes m_peek_data/m_peek_bytes the next fragment with audio, or empty if none is
	// ready. Skips holes, and when the reader has been away for longer than the buffer duration, drops
	// what exceeds the buffer; both are remembered as a discontinuity. (A reader that keeps polling may
	// still find a long burst waiting: the server was late, not the reader, and the audio is kept.)
	// The first fragment of what is read in one go, after a discontinuity, and after a buffer's worth of
	// audio read without a pause gets a timing reading (m_peek_time); the others continue it by position,
	// so fragments that arrived together are stamped apart by exactly their lengths.
	bool PeekLocked() {
		if(m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
			return false;
		int64_t now = MonotonicMicroseconds();
		bool reader_late = (m_last_poll_us != INT64_MIN && now - m_last_poll_us > m_buffer_duration_us);
		m_last_poll_us = now;
		if(m_peek_data != nullptr)
			return true;
		if(m_moved) {
			m_moved = false;
			// The server moves a stream away from a source that is removed (a device unplugged), to whatever it
			// finds: for the reader that source has stopped working, and it is opened again when it returns.
			// Moved by the user while the source is still there, the stream goes on from the new source.
			if(!SourceExistsLocked())
				return false;
			m_discontinuity = true;
			m_need_reading = true;
			m_epochs.Clear();
			m_timing_asked = false;
		}
		if(m_overflow) {
			m_overflow = false;
			m_discontinuity = true;
		}
		for( ; ; ) {
			size_t queued = pa_stream_readable_size(m_stream);
			if(queued == size_t(-1))
				return false;
			const void* data;
			size_t bytes;
			if(pa_stream_peek(m_stream, &data, &bytes) < 0)
				return false;
			if(bytes == 0) {
				m_peek_bytes = 0;
				m_need_reading = true;
				return true;
			}
			bool hole = (data == nullptr), overflow = (reader_late && queued > m_max_queued_bytes), partial = (bytes < m_frame_size);
			if(!hole && !overflow && !partial) {
				m_peek_data = static_cast<const uint8_t*>(data);
				m_peek_bytes = bytes / m_frame_size * m_frame_size;
				m_peek_time = INT64_MIN;
				uint64_t max_unread = uint64_t(m_buffer_duration_us) * m_sample_rate / 1000000;
				if(m_need_reading || m_discontinuity || m_position - m_reading_position >= max_unread) {
					m_peek_time = CaptureTimeLocked();
					// Without timing information yet (just after the start), try again with the next fragment.
					if(m_peek_time != INT64_MIN) {
						m_need_reading = false;
						m_reading_position = m_position;
					}
				}
				return true;
			}
			if(pa_stream_drop(m_stream) < 0)
				return false;
			m_position += bytes / m_frame_size;
			if(hole || overflow)
				m_discontinuity = true;
		}
	}

	// With the lock held: whether the source the stream was opened for is still there. False also when the
	// server cannot be asked.
	bool SourceExistsLocked() {
		InfoRequest<SourceInfo> request{m_connection->GetMainLoop(), {}};
		return m_connection->Wait(pa_context_get_source_info_by_name(m_connection->GetContext(), m_source.name.c_str(),
																	 SourceInfoCallback, &request)) && !request.results.empty();
	}

	// With the lock held and a fragment peeked: when its first frame was captured, or INT64_MIN if the stream has
	// no usable timing information. That is the stream's epoch plus the time of the read index (the fragment's
	// first frame, as peeking does not move it); the read index advances here as fragments are dropped, so the
	// stream's latency (epoch to read index, against now) needs no new update. The epoch is the median of the
	// last three updates (the lower of two), so one update noticed late does not shift the timeline, while a real
	// change (audio the device lost) is followed two updates later. Without any update yet (audio has just started
	// to flow, or the server dropped some), one is asked for and waited for: a round trip to the server, once.
	int64_t CaptureTimeLocked() {
		if(m_epochs.Empty() && !m_timing_asked) {
			m_timing_asked = true;
			m_connection->Wait(pa_stream_update_timing_info(m_stream, PulseConnection::SignalCallback, m_connection->GetMainLoop()));
		}
		const pa_timing_info* info = pa_stream_get_timing_info(m_stream);
		if(m_epochs.Empty() || info == nullptr || info->read_index_corrupt)
			return INT64_MIN;
		int64_t epoch = m_epochs.Get();
		return epoch + IndexMicroseconds(info->read_index);
	}

	// The stream's time at a read or write index (bytes), to the nearest microsecond.
	int64_t IndexMicroseconds(int64_t index) const {
		int64_t frames = index / int64_t(m_frame_size);
		return (frames * 1000000 + int64_t(m_sample_rate / 2)) / int64_t(m_sample_rate);
	}

};

void OverflowCallback(pa_stream*, void* userdata) {
	static_cast<PulseAudioEndpoint*>(userdata)->OnOverflow();
}

void TimingCallback(pa_stream*, void* userdata) {
	static_cast<PulseAudioEndpoint*>(userdata)->OnTimingUpdate();
}

void SuspendedCallback(pa_stream*, void* userdata) {
	static_cast<PulseAudioEndpoint*>(userdata)->OnSuspendedChange();
}

void MovedCallback(pa_stream*, void* userdata) {
	static_cast<PulseAudioEndpoint*>(userdata)->OnMoved();
}

class PulseAudioEnumerator : public AudioEnumerator {

private:
	std::shared_ptr<PulseConnection> m_connection;

public:
	explicit PulseAudioEnumerator(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection)) {}

	std::vector<AudioEndpointInfo> ListCaptureEndpoints() override {
		std::vector<AudioEndpointInfo> list;
		std::shared_ptr<PulseConnection> connection = Connection();
		if(connection == nullptr)
			return list;
		PulseConnection::Lock lock(connection.get());
		InfoRequest<SourceInfo> request{connection->GetMainLoop(), {}};
		connection->Wait(pa_context_get_source_info_list(connection->GetContext(), SourceInfoCallback, &request));
		for(SourceInfo& source : request.results) {
			if(!source.monitor)
				list.push_back(AudioEndpointInfo{source.name, source.description});
		}
		return list;
	}

	std::unique_ptr<AudioEndpoint> GetDefaultEndpoint(Flow flow) override {
		std::shared_ptr<PulseConnection> connection = Connection();
		if(connection == nullptr)
			return nullptr;
		std::string source;
		{
			PulseConnection::Lock lock(connection.get());
			ServerDefaults defaults{connection->GetMainLoop(), {}, {}};
			if(!connection->Wait(pa_context_get_server_info(connection->GetContext(), ServerInfoCallback, &defaults)))
				return nullptr;
			if(flow == FLOW_CAPTURE) {
				source = defaults.source;
			} else {
				if(defaults.sink.empty())
					return nullptr;
				InfoRequest<std::string> request{connection->GetMainLoop(), {}};
				if(!connection->Wait(pa_context_get_sink_info_by_name(connection->GetContext(), defaults.sink.c_str(),
																	  SinkMonitorCallback, &request)) || request.results.empty())
					return nullptr;
				source = request.results.front();
			}
		}
		return GetEndpoint(source);
	}

	std::unique_ptr<AudioEndpoint> GetEndpoint(const std::string& name) override {
		if(name.empty())
			return nullptr;
		std::shared_ptr<PulseConnection> connection = Connection();
		if(connection == nullptr)
			return nullptr;
		PulseConnection::Lock lock(connection.get());
		InfoRequest<SourceInfo> request{connection->GetMainLoop(), {}};
		if(!connection->Wait(pa_context_get_source_info_by_name(connection->GetContext(), name.c_str(), SourceInfoCallback, &request))
				|| request.results.empty())
			return nullptr;
		return std::make_unique<PulseAudioEndpoint>(connection, std::move(request.results.front()));
	}

private:
	// The connection, made anew when the old one broke: a context whose server went away (killed, or restarted
	// with the desktop session's sound service) never works again, and a new server may be listening by now.
	// Endpoints of the old connection keep it until they are gone. Null while no server can be reached.
	std::shared_ptr<PulseConnection> Connection() {
		{
			PulseConnection::Lock lock(m_connection.get());
			if(m_connection->IsGood())
				return m_connection;
		}
		std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
		if(!connection->Connect())
			return nullptr;
		m_connection = std::move(connection);
		return m_connection;
	}

};

}

AudioSystem::ThreadInit PulseAudioSystem::InitializeThread() {
	return THREAD_INIT_NOT_NEEDED;
}

void PulseAudioSystem::UninitializeThread() {
}

std::unique_ptr<AudioEnumerator> PulseAudioSystem::CreateEnumerator() {
	std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
	if(!connection->Connect())
		return nullptr;
	return std::make_unique<PulseAudioEnumerator>(std::move(connection));
}

std::shared_ptr<AudioSystem> CreateAudioSystem() {
	return std::make_shared<PulseAudioSystem>();
}

}
