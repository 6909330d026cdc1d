#include "input/AudioInput.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "main/Logger.h"
#include "platform/AudioCapture.h"

#include <algorithm>
#include <chrono>

const char* const AudioInput::SOURCE_LOOPBACK = "loopback";
const char* const AudioInput::SOURCE_DEFAULT = "default";

namespace {

// How much audio the system buffers for the input thread.
constexpr int64_t BUFFER_DURATION_US = 100000;
constexpr auto EMPTY_SLEEP = std::chrono::milliseconds(5);
// While an endpoint is gone: how often it is looked for, and how much silence goes out at a time.
constexpr int64_t REOPEN_INTERVAL_US = 1000000;
constexpr int64_t SILENCE_BLOCK_US = 10000;
// A loopback stream may deliver nothing while nothing plays, a suspended device nothing at all
// (MayStallWhileSilent). Once the timeline is this far behind, it is filled with silence up to
// SILENT_FILL_MARGIN_US before now: a packet still on its way was captured later than that.
constexpr int64_t SILENT_GAP_US = 200000;
constexpr int64_t SILENT_FILL_MARGIN_US = 100000;

// The sample format of a mix format, or AV_SAMPLE_FMT_NONE if it is not supported.
AVSampleFormat SampleFormatFromMixFormat(const Platform::AudioMixFormat& format) {
	using Platform::AudioMixFormat;
	switch(format.format_tag) {
		case AudioMixFormat::TAG_IEEE_FLOAT: {
			return AV_SAMPLE_FMT_FLT;
		}
		case AudioMixFormat::TAG_PCM: {
			if(format.bits_per_sample == 16)
				return AV_SAMPLE_FMT_S16;
			if(format.bits_per_sample == 32)
				return AV_SAMPLE_FMT_S32;
			return AV_SAMPLE_FMT_NONE;
		}
		case AudioMixFormat::TAG_EXTENSIBLE: {
			if(format.extension_size < AudioMixFormat::EXTENSIBLE_SIZE)
				return AV_SAMPLE_FMT_NONE;
			if(format.sub_format == AudioMixFormat::SUBFORMAT_IEEE_FLOAT)
				return AV_SAMPLE_FMT_FLT;
			if(format.sub_format == AudioMixFormat::SUBFORMAT_PCM) {
				// 24 valid bits in a 32-bit container sit in the high bits and read as 32-bit samples.
				if(format.valid_bits == 16 || format.bits_per_sample == 16)
					return AV_SAMPLE_FMT_S16;
				if(format.valid_bits == 32 || format.bits_per_sample == 32)
					return AV_SAMPLE_FMT_S32;
			}
			return AV_SAMPLE_FMT_NONE;
		}
		default: {
			return AV_SAMPLE_FMT_NONE;
		}
	}
}

// The format in which the audio input reads a mix format; false if it can't read it.
bool DeviceFormatFromMixFormat(const Platform::AudioMixFormat& mix, AudioConverter::Format* format) {
	format->sample_format = SampleFormatFromMixFormat(mix);
	format->sample_rate = mix.sample_rate;
	format->channels = mix.channels;
	return format->sample_format != AV_SAMPLE_FMT_NONE && format->sample_rate != 0 && format->channels != 0;
}

size_t SampleSize(AVSampleFormat format) {
	return (format == AV_SAMPLE_FMT_S16)? 2 : 4;
}

[[noreturn]] void InitError(const QString& message) {
	Logger::LogError("[AudioInput::Init] " + message);
	throw WASAPIException();
}

}

AudioInput::AudioInput(const QString& source_name, unsigned int sample_rate, std::shared_ptr<Platform::AudioSystem> system) {
	Q_UNUSED(sample_rate);
	m_source_name = source_name;
	m_is_loopback = (source_name == SOURCE_LOOPBACK);
	m_system = (system != nullptr)? std::move(system) : Platform::CreateAudioSystem();
	m_thread_initialized_here = false;
	m_sample_rate = 0;
	m_channels = 0;
	m_sample_format = AV_SAMPLE_FMT_NONE;
	m_should_stop = false;
	m_source_missing = false;
	m_last_reopen_time = INT64_MIN;
	try {
		Init();
	} catch(...) {
		Free();
		throw;
	}
}

AudioInput::~AudioInput() {
	if(m_thread.joinable()) {
		Logger::LogInfo("[AudioInput::~AudioInput] " + tr("Stopping input thread ..."));
		m_should_stop = true;
		m_thread.join();
	}
	Free();
}

std::vector<AudioInput::Source> AudioInput::GetSourceList() {
	std::shared_ptr<Platform::AudioSystem> system = Platform::CreateAudioSystem();
	return GetSourceList(*system);
}

std::vector<AudioInput::Source> AudioInput::GetSourceList(Platform::AudioSystem& system) {
	std::vector<Source> list;
	list.push_back(Source{SOURCE_LOOPBACK, tr("System audio (what you hear)").toStdString()});
	list.push_back(Source{SOURCE_DEFAULT, tr("Default microphone").toStdString()});

	Platform::AudioSystem::ThreadInit init = system.InitializeThread();
	if(init == Platform::AudioSystem::THREAD_INIT_FAILED)
		return list;
	{
		std::unique_ptr<Platform::AudioEnumerator> enumerator = system.CreateEnumerator();
		if(enumerator != nullptr) {
			for(Platform::AudioEndpointInfo& endpoint : enumerator->ListCaptureEndpoints()) {
				if(endpoint.name.empty())
					continue;
				std::string description = endpoint.description.empty()? endpoint.name : endpoint.description;
				list.push_back(Source{std::move(endpoint.name), std::move(description)});
			}
		}
	}
	if(init == Platform::AudioSystem::THREAD_INIT_DONE)
		system.UninitializeThread();
	return list;
}

void AudioInput::Init() {

	switch(m_system->InitializeThread()) {
		case Platform::AudioSystem::THREAD_INIT_DONE: m_thread_initialized_here = true; break;
		case Platform::AudioSystem::THREAD_INIT_NOT_NEEDED: break;
		case Platform::AudioSystem::THREAD_INIT_FAILED: InitError(tr("Error: Can't initialize COM!"));
	}

	m_enumerator = m_system->CreateEnumerator();
	if(m_enumerator == nullptr)
		InitError(tr("Error: Can't create audio device enumerator!"));

	m_endpoint = FindEndpoint();
	if(m_endpoint == nullptr && !m_is_loopback && m_source_name != SOURCE_DEFAULT) {
		Logger::LogWarning("[AudioInput::Init] " + tr("Warning: Audio device '%1' not found, using the default device instead.")
						   .arg(m_source_name));
		m_endpoint = m_enumerator->GetDefaultEndpoint(Platform::AudioEnumerator::FLOW_CAPTURE);
	}
	if(m_endpoint == nullptr)
		InitError(tr("Error: No audio device available!"));

	if(!m_endpoint->Activate())
		InitError(tr("Error: Can't open the audio client!"));
	Platform::AudioMixFormat format;
	if(!m_endpoint->GetMixFormat(&format))
		InitError(tr("Error: Can't query the audio device format!"));

	bool supported = DeviceFormatFromMixFormat(format, &m_device_format);
	m_sample_format = m_device_format.sample_format;
	m_sample_rate = m_device_format.sample_rate;
	m_channels = m_device_format.channels;
	if(!supported) {
		InitError(tr("Error: Unsupported audio device format!") + "\n    format tag = " + QString::number(format.format_tag)
				  + ", bits per sample = " + QString::number(format.bits_per_sample) + ", channels = " + QString::number(format.channels)
				  + ", sample rate = " + QString::number(format.sample_rate));
	}

	uint32_t error = m_endpoint->InitializeStream(format, m_is_loopback, BUFFER_DURATION_US);
	if(error != 0) {
		InitError(tr("Error: Can't initialize the audio stream! (error 0x%1)")
				  .arg(QString::number(error, 16).toUpper().rightJustified(8, '0')));
	}

	if(!m_endpoint->OpenCaptureClient())
		InitError(tr("Error: Can't get the audio capture client!"));

	QString line = tr("Audio device: %1 channel(s) at %2 Hz.").arg(m_channels).arg(m_sample_rate);
	if(m_is_loopback)
		line += " (" + tr("loopback") + ")";
	Logger::LogInfo("[AudioInput::Init] " + line);

	if(!m_endpoint->StartStream())
		InitError(tr("Error: Can't start the audio stream!"));

	m_should_stop = false;
	m_thread = std::thread(&AudioInput::InputThread, this);

}

void AudioInput::Free() {
	if(m_endpoint != nullptr) {
		m_endpoint->StopStream();
		m_endpoint.reset();
	}
	m_enumerator.reset();
	if(m_thread_initialized_here) {
		m_system->UninitializeThread();
		m_thread_initialized_here = false;
	}
}

std::unique_ptr<Platform::AudioEndpoint> AudioInput::FindEndpoint() {
	if(m_is_loopback)
		return m_enumerator->GetDefaultEndpoint(Platform::AudioEnumerator::FLOW_PLAYBACK);
	if(m_source_name == SOURCE_DEFAULT)
		return m_enumerator->GetDefaultEndpoint(Platform::AudioEnumerator::FLOW_CAPTURE);
	return m_enumerator->GetEndpoint(m_source_name.toStdString());
}

std::unique_ptr<Platform::AudioEndpoint> AudioInput::Reopen(AudioConverter::Format* format) {
	std::unique_ptr<Platform::AudioEndpoint> endpoint = FindEndpoint();
	Platform::AudioMixFormat mix;
	if(endpoint == nullptr || !endpoint->Activate() || !endpoint->GetMixFormat(&mix) || !DeviceFormatFromMixFormat(mix, format))
		return nullptr;
	if(endpoint->InitializeStream(mix, m_is_loopback, BUFFER_DURATION_US) != 0 || !endpoint->OpenCaptureClient() || !endpoint->StartStream())
		return nullptr;
	return endpoint;
}

AudioConverter::Format AudioInput::RecordingFormat() const {
	return AudioConverter::Format{m_channels, m_sample_rate, m_sample_format};
}

void AudioInput::UseDeviceFormat(const AudioConverter::Format& format) {
	m_device_format = format;
	if(format == RecordingFormat()) {
		m_converter.reset();
		return;
	}
	m_converter = std::make_unique<AudioConverter>(format, RecordingFormat());
	Logger::LogInfo("[AudioInput::InputThread] " + tr("Audio device: %1 channel(s) at %2 Hz (%3), converted to the recording's %4 channel(s) at %5 Hz (%6).")
					.arg(format.channels).arg(format.sample_rate).arg(av_get_sample_fmt_name(format.sample_format))
					.arg(m_channels).arg(m_sample_rate).arg(av_get_sample_fmt_name(m_sample_format)));
}

void AudioInput::PushDeviceSamples(unsigned int frames, const uint8_t* data, int64_t timestamp) {
	if(m_converter == nullptr) {
		PushAudioSamples(m_channels, m_sample_rate, m_sample_format, frames, data, timestamp);
		return;
	}
	int64_t converted_time;
	unsigned int converted = m_converter->Convert(data, frames, timestamp, &converted_time);
	if(converted != 0)
		PushAudioSamples(m_channels, m_sample_rate, m_sample_format, converted, m_converter->GetData(), converted_time);
}

void AudioInput::EndDeviceTimeline() {
	if(m_converter == nullptr)
		return;
	int64_t converted_time;
	unsigned int converted = m_converter->Flush(&converted_time);
	if(converted != 0)
		PushAudioSamples(m_channels, m_sample_rate, m_sample_format, converted, m_converter->GetData(), converted_time);
}

void AudioInput::PushSilence(unsigned int frames, int64_t timestamp) {
	EndDeviceTimeline();
	m_silence.assign(size_t(frames) * m_channels * SampleSize(m_sample_format), 0);
	PushAudioSamples(m_channels, m_sample_rate, m_sample_format, frames, m_silence.data(), timestamp);
}

QString AudioInput::GetSourceMissingText() const {
	return tr("Warning: The audio source '%1' stopped working, recording silence until it comes back ...").arg(m_source_name);
}

void AudioInput::WaitForEndpoint(int64_t next_time, bool default_changed) {
	if(default_changed) {
		Logger::LogInfo("[AudioInput::InputThread] " + tr("The default audio device has changed, recording from the new one ..."));
	} else {
		Logger::LogWarning("[AudioInput::InputThread] " + GetSourceMissingText());
		m_source_missing = true;
	}
	m_endpoint->StopStream();
	m_endpoint.reset();
	EndDeviceTimeline();
	int64_t silence_time = (next_time != INT64_MIN)? next_time : hrt_time_micro();
	// The first try comes at once (the default device may just have changed), unless the endpoint came back
	// only a moment ago: one that opens and then fails at once must not be opened in a busy loop.
	int64_t next_try = (m_last_reopen_time == INT64_MIN)? hrt_time_micro() : std::max(hrt_time_micro(), m_last_reopen_time + REOPEN_INTERVAL_US);
	// Opened again, but not delivering yet: a device that has just appeared may take seconds to start, and the
	// silence goes on until it does, so the picture never waits for sound.
	std::unique_ptr<Platform::AudioEndpoint> candidate;
	AudioConverter::Format candidate_format;
	int64_t wait_start = hrt_time_micro();
	while(!m_should_stop) {
		int64_t now = hrt_time_micro();
		// A new default that can't be had (one that fails to start, say) is a missing source like any other.
		if(!m_source_missing && now >= wait_start + REOPEN_INTERVAL_US) {
			Logger::LogWarning("[AudioInput::InputThread] " + GetSourceMissingText());
			m_source_missing = true;
		}
		// The timeline goes on with silence, so sound and picture stay together.
		int64_t frames = (now - silence_time) * int64_t(m_sample_rate) / 1000000;
		if(frames * 1000000 >= SILENCE_BLOCK_US * int64_t(m_sample_rate)) {
			PushSilence(unsigned(frames), silence_time);
			silence_time += frames * 1000000 / int64_t(m_sample_rate);
		}
		if(candidate != nullptr) {
			uint32_t ready;
			if(!candidate->GetNextPacketSize(&ready)) {
				candidate->StopStream();
				candidate.reset();
				next_try = now + REOPEN_INTERVAL_US;
			} else if(ready != 0) {
				// Cleared before it is said: whoever reads the line finds the source working.
				if(m_source_missing.exchange(false))
					Logger::LogInfo("[AudioInput::InputThread] " + tr("The audio source '%1' works again.").arg(m_source_name));
				m_endpoint = std::move(candidate);
				UseDeviceFormat(candidate_format);
				m_last_reopen_time = now;
				// Its timeline is a new one.
				PushAudioHole();
				return;
			}
		} else if(now >= next_try) {
			candidate = Reopen(&candidate_format);
			if(candidate == nullptr)
				next_try = now + REOPEN_INTERVAL_US;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(SILENCE_BLOCK_US / 1000));
	}
	if(candidate != nullptr)
		candidate->StopStream();
}

void AudioInput::FillSilentGap(Timeline* timeline) {
	int64_t now = hrt_time_micro();
	if(!timeline->started) {
		timeline->started = true;
		timeline->start_time = now;
		return;
	}
	int64_t from = (timeline->next_time != INT64_MIN)? timeline->next_time : timeline->start_time + START_DELAY;
	int64_t until = now - SILENT_FILL_MARGIN_US;
	if(until - from < SILENT_GAP_US)
		return;
	int64_t frames = (until - from) * int64_t(m_sample_rate) / 1000000;
	PushSilence(unsigned(frames), from);
	timeline->next_time = from + frames * 1000000 / int64_t(m_sample_rate);
	timeline->filled = true;
}

void AudioInput::InputThread() {
	try {

		Logger::LogInfo("[AudioInput::InputThread] " + tr("Input thread started."));

		Timeline timeline;
		bool& started = timeline.started;
		int64_t& start_time = timeline.start_time;
		// The last capture time the system gave, and the position it belongs to: packets without one continue
		// that timeline until the next discontinuity.
		int64_t reading_time = INT64_MIN;
		uint64_t reading_position = 0;
		// The capture time just after the last pushed sample, where silence continues if the endpoint goes.
		int64_t& next_time = timeline.next_time;
		bool endpoint_failed = false;

		while(!m_should_stop) {

			uint32_t packet_size;
			bool default_changed = !endpoint_failed && m_endpoint->DefaultHasChanged();
			if(endpoint_failed || default_changed || !m_endpoint->GetNextPacketSize(&packet_size)) {
				endpoint_failed = false;
				WaitForEndpoint(next_time, default_changed);
				if(m_endpoint == nullptr)
					break; // stopped while waiting
				started = false;
				timeline.filled = false;
				reading_time = INT64_MIN;
				continue;
			}
			if(packet_size == 0) {
				if(m_endpoint->MayStallWhileSilent())
					FillSilentGap(&timeline);
				std::this_thread::sleep_for(EMPTY_SLEEP);
				continue;
			}

			// What the endpoint delivers: the recording's format, or the one a device came back in.
			const int64_t rate = m_device_format.sample_rate;
			const size_t frame_size = size_t(m_device_format.channels) * SampleSize(m_device_format.sample_format);

			// Drain everything that is ready before sleeping again.
			while(packet_size != 0) {

				Platform::AudioPacket packet;
				if(!m_endpoint->GetPacket(&packet)) {
					endpoint_failed = true;
					break;
				}
				int64_t now = hrt_time_micro();

				int64_t timestamp;
				if(packet.time != INT64_MIN) {
					timestamp = packet.time;
					reading_time = packet.time;
					reading_position = packet.position;
				} else if(reading_time != INT64_MIN && !(packet.flags & Platform::AudioPacket::FLAG_DISCONTINUITY)
						  && packet.position >= reading_position) {
					uint64_t frames = packet.position - reading_position;
					timestamp = reading_time + int64_t((frames * 1000000 + uint64_t(rate) / 2) / uint64_t(rate));
				} else {
					// No reading to go by: 'now' is taken as the time of the last sample.
					timestamp = now - int64_t(packet.frames) * 1000000 / rate;
					reading_time = INT64_MIN;
				}

				if(!started) {
					start_time = now;
					started = true;
				} else if(now > start_time + START_DELAY && packet.frames != 0) {
					if(packet.flags & Platform::AudioPacket::FLAG_DISCONTINUITY) {
						EndDeviceTimeline();
						PushAudioHole();
					}
					// Sound after silence that was made up for a gap: the silence reaches up to it, and what the
					// silence already covers is left out, so the timeline neither breaks nor goes back.
					uint32_t skip = 0;
					if(timeline.filled && timestamp > next_time) {
						int64_t gap = (timestamp - next_time) * int64_t(m_sample_rate) / 1000000;
						if(gap != 0)
							PushSilence(unsigned(gap), next_time);
					} else if(timeline.filled && timestamp < next_time) {
						skip = uint32_t(std::min<int64_t>(packet.frames, (next_time - timestamp) * rate / 1000000));
					}
					uint32_t frames = packet.frames - skip;
					// Until sound gets through, the silence stays what the next packet is measured against.
					if(frames != 0)
						timeline.filled = false;
					int64_t first_time = timestamp + int64_t(skip) * 1000000 / rate;
					if(frames == 0) {
						// All of it lies under the silence.
					} else if((packet.flags & Platform::AudioPacket::FLAG_SILENT) || packet.data == nullptr) {
						m_silence.assign(size_t(frames) * frame_size, 0);
						PushDeviceSamples(frames, m_silence.data(), first_time);
					} else {
						PushDeviceSamples(frames, packet.data + size_t(skip) * frame_size, first_time);
					}
					if(frames != 0)
						next_time = first_time + int64_t(frames) * 1000000 / rate;
				}

				if(!m_endpoint->ReleasePacket(packet.frames) || !m_endpoint->GetNextPacketSize(&packet_size)) {
					endpoint_failed = true;
					break;
				}

			}

		}

		Logger::LogInfo("[AudioInput::InputThread] " + tr("Input thread stopped."));

	} catch(const std::exception& e) {
		Logger::LogError("[AudioInput::InputThread] " + tr("Exception '%1' in input thread.").arg(e.what()));
	} catch(...) {
		Logger::LogError("[AudioInput::InputThread] " + tr("Unknown exception in input thread."));
	}
}
