// WASAPI capture against the audio server that the test script starts (a null sink whose monitor is
// the default source): the test plays a tone through WASAPI render and finds it in what the capture
// endpoints deliver, read on a thread that never initialised COM, as the recorder's input thread does.
#include "platform/AudioCapture.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <mmreg.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <numbers>
#include <thread>

namespace {

using Platform::AudioEndpoint;
using Platform::AudioEnumerator;
using Platform::AudioMixFormat;
using Platform::AudioPacket;
using Platform::AudioSystem;

// What scripts/test-windows.sh names its null sink; its monitor is described after it.
constexpr const char* SINK_DESCRIPTION = "Vistrel_test_sink";
constexpr int64_t BUFFER_DURATION_US = 100000;

bool HaveAudioServer() {
	char value[512];
	DWORD size = GetEnvironmentVariableA("PULSE_SERVER", value, sizeof(value));
	return size > 0 && size < sizeof(value);
}

#define REQUIRE_AUDIO_SERVER() \
	do { \
		if(!HaveAudioServer()) \
			GTEST_SKIP() << "no private audio server (PULSE_SERVER is not set): run through scripts/test-windows.sh"; \
	} while(false)

template<typename T>
struct Released {
	T* ptr = nullptr;
	~Released() {
		if(ptr != nullptr)
			ptr->Release();
	}
	T** Out() { return &ptr; }
	T* operator->() const { return ptr; }
};

std::string Utf8(const wchar_t* text) {
	int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
	std::string result(size_t(std::max(size, 1)), '\0');
	WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
	result.resize(result.size() - 1);
	return result;
}

// The identifier and friendly name of a default endpoint, read from the MMDevice API directly.
// Called on a thread with COM initialised.
bool DefaultEndpointIdentity(EDataFlow flow, std::string* id, std::string* name) {
	Released<IMMDeviceEnumerator> enumerator;
	Released<IMMDevice> device;
	Released<IPropertyStore> properties;
	if(FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
							   reinterpret_cast<void**>(enumerator.Out())))
			|| FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.Out())))
		return false;
	LPWSTR wide_id = nullptr;
	if(FAILED(device->GetId(&wide_id)))
		return false;
	*id = Utf8(wide_id);
	CoTaskMemFree(wide_id);
	const PROPERTYKEY friendly_name = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
	PROPVARIANT value;
	PropVariantInit(&value);
	if(FAILED(device->OpenPropertyStore(STGM_READ, properties.Out())) || FAILED(properties->GetValue(friendly_name, &value))
			|| value.vt != VT_LPWSTR)
		return false;
	*name = Utf8(value.pwszVal);
	PropVariantClear(&value);
	return true;
}

// Sample encodings the tests read and write.
enum class Encoding { FLOAT32, INT16, INT32, OTHER };

Encoding EncodingOf(const AudioMixFormat& format) {
	bool extensible = (format.format_tag == AudioMixFormat::TAG_EXTENSIBLE);
	if(format.format_tag == AudioMixFormat::TAG_IEEE_FLOAT || (extensible && format.sub_format == AudioMixFormat::SUBFORMAT_IEEE_FLOAT))
		return (format.bits_per_sample == 32)? Encoding::FLOAT32 : Encoding::OTHER;
	if(format.format_tag == AudioMixFormat::TAG_PCM || (extensible && format.sub_format == AudioMixFormat::SUBFORMAT_PCM)) {
		if(format.bits_per_sample == 16)
			return Encoding::INT16;
		if(format.bits_per_sample == 32)
			return Encoding::INT32;
	}
	return Encoding::OTHER;
}

Encoding EncodingOf(const WAVEFORMATEX& wave) {
	AudioMixFormat format;
	format.format_tag = wave.wFormatTag;
	format.bits_per_sample = wave.wBitsPerSample;
	if(wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= 22) {
		const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave).SubFormat;
		format.sub_format = (sub.Data1 == 3)? AudioMixFormat::SUBFORMAT_IEEE_FLOAT : (sub.Data1 == 1)? AudioMixFormat::SUBFORMAT_PCM
																									   : AudioMixFormat::SUBFORMAT_OTHER;
	}
	return EncodingOf(format);
}

// Plays a sine on the default render endpoint through WASAPI in shared mode, on a thread of its own,
// until it is destroyed.
class TonePlayer {
private:
	std::thread m_thread;
	std::atomic<bool> m_stop{false};
	std::atomic<int> m_state{0}; // 0 starting, 1 playing, -1 failed
	std::string m_error;

public:
	explicit TonePlayer(double frequency) {
		m_thread = std::thread([this, frequency]() { Run(frequency); });
		while(m_state == 0)
			Sleep(5);
	}
	~TonePlayer() {
		m_stop = true;
		m_thread.join();
	}
	bool Playing() const { return m_state == 1; }
	const std::string& Error() const { return m_error; }

private:
	void Fail(const char* step, HRESULT result) {
		char code[16];
		snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
		m_error = std::string(step) + " failed with " + code;
		m_state = -1;
	}

	void Run(double frequency) {
		CoInitializeEx(nullptr, COINIT_MULTITHREADED);
		Play(frequency);
		CoUninitialize();
	}

	void Play(double frequency) {
		Released<IMMDeviceEnumerator> enumerator;
		Released<IMMDevice> device;
		Released<IAudioClient> client;
		Released<IAudioRenderClient> render;
		HRESULT result;
		if(FAILED(result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
											reinterpret_cast<void**>(enumerator.Out()))))
			return Fail("CoCreateInstance", result);
		if(FAILED(result = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Out())))
			return Fail("GetDefaultAudioEndpoint(eRender)", result);
		if(FAILED(result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.Out()))))
			return Fail("Activate", result);
		WAVEFORMATEX* wave = nullptr;
		if(FAILED(result = client->GetMixFormat(&wave)))
			return Fail("GetMixFormat", result);
		Encoding encoding = EncodingOf(*wave);
		unsigned int channels = wave->nChannels, rate = wave->nSamplesPerSec;
		result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, wave, nullptr);
		CoTaskMemFree(wave);
		if(encoding == Encoding::OTHER)
			return Fail("the render mix format", E_NOTIMPL);
		if(FAILED(result))
			return Fail("Initialize", result);
		UINT32 buffer_frames = 0;
		if(FAILED(result = client->GetBufferSize(&buffer_frames)))
			return Fail("GetBufferSize", result);
		if(FAILED(result = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(render.Out()))))
			return Fail("GetService(IAudioRenderClient)", result);
		uint64_t frame = 0;
		auto fill = [&]() -> HRESULT {
			UINT32 padding = 0;
			HRESULT r = client->GetCurrentPadding(&padding);
			if(FAILED(r))
				return r;
			UINT32 frames = buffer_frames - padding;
			if(frames == 0)
				return S_OK;
			BYTE* data = nullptr;
			if(FAILED(r = render->GetBuffer(frames, &data)))
				return r;
			for(UINT32 i = 0; i < frames; ++i, ++frame) {
				double value = 0.5 * std::sin(2.0 * std::numbers::pi * frequency * double(frame) / double(rate));
				for(unsigned int c = 0; c < channels; ++c) {
					size_t index = size_t(i) * channels + c;
					if(encoding == Encoding::FLOAT32)
						reinterpret_cast<float*>(data)[index] = float(value);
					else if(encoding == Encoding::INT16)
						reinterpret_cast<int16_t*>(data)[index] = int16_t(std::lround(value * 32767.0));
					else
						reinterpret_cast<int32_t*>(data)[index] = int32_t(std::lround(value * 2147483647.0));
				}
			}
			return render->ReleaseBuffer(frames, 0);
		};
		if(FAILED(result = fill()))
			return Fail("filling the buffer", result);
		if(FAILED(result = client->Start()))
			return Fail("Start", result);
		m_state = 1;
		while(!m_stop) {
			Sleep(10);
			if(FAILED(fill()))
				break;
		}
		client->Stop();
	}
};

// The amplitude of the component at `frequency` in `samples` (Goertzel).
double AmplitudeAt(const std::vector<float>& samples, size_t begin, size_t count, double frequency, double rate) {
	double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
	double s1 = 0.0, s2 = 0.0;
	for(size_t i = begin; i < begin + count; ++i) {
		double s0 = samples[i] + coefficient * s1 - s2;
		s2 = s1;
		s1 = s0;
	}
	double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
	return 2.0 * std::sqrt(std::max(power, 0.0)) / double(count);
}

struct PacketRecord {
	uint32_t frames, flags;
	uint64_t position;
	int64_t time;
	// MonotonicMicroseconds just before and just after GetPacket.
	int64_t asked, returned;
};

struct Captured {
	std::vector<float> first_channel;
	std::vector<PacketRecord> packets;
	std::string error;
};

// Reads a started endpoint on a new thread that does not initialise COM, for `duration_ms` from the first
// packet (a stream may take a while to deliver: up to half a second under Wine), with a pause of `pause_ms`
// after the first `pause_after_ms`.
Captured ReadEndpoint(AudioEndpoint& endpoint, const AudioMixFormat& format, int duration_ms, int pause_after_ms = -1, int pause_ms = 0) {
	constexpr int64_t FIRST_PACKET_TIMEOUT_US = 10000000;
	Captured captured;
	std::thread reader([&]() {
		Encoding encoding = EncodingOf(format);
		int64_t start = Platform::MonotonicMicroseconds();
		bool flowing = false, paused = false;
		for( ; ; ) {
			int64_t elapsed = Platform::MonotonicMicroseconds() - start;
			if(flowing? elapsed >= int64_t(duration_ms) * 1000 : elapsed >= FIRST_PACKET_TIMEOUT_US)
				break;
			if(flowing && !paused && pause_after_ms >= 0 && Platform::MonotonicMicroseconds() - start >= int64_t(pause_after_ms) * 1000) {
				paused = true;
				Sleep(DWORD(pause_ms));
			}
			uint32_t size;
			if(!endpoint.GetNextPacketSize(&size)) {
				captured.error = "GetNextPacketSize failed";
				return;
			}
			if(size == 0) {
				Sleep(5);
				continue;
			}
			if(!flowing) {
				flowing = true;
				start = Platform::MonotonicMicroseconds();
			}
			AudioPacket packet;
			int64_t asked = Platform::MonotonicMicroseconds();
			if(!endpoint.GetPacket(&packet)) {
				captured.error = "GetPacket failed";
				return;
			}
			int64_t returned = Platform::MonotonicMicroseconds();
			captured.packets.push_back(PacketRecord{packet.frames, packet.flags, packet.position, packet.time, asked, returned});
			for(uint32_t i = 0; i < packet.frames; ++i) {
				float value = 0.0f;
				if(!(packet.flags & AudioPacket::FLAG_SILENT) && packet.data != nullptr) {
					size_t index = size_t(i) * format.channels;
					if(encoding == Encoding::FLOAT32) {
						std::memcpy(&value, packet.data + index * 4, 4);
					} else if(encoding == Encoding::INT16) {
						int16_t v;
						std::memcpy(&v, packet.data + index * 2, 2);
						value = float(v) / 32768.0f;
					} else {
						int32_t v;
						std::memcpy(&v, packet.data + index * 4, 4);
						value = float(double(v) / 2147483648.0);
					}
				}
				captured.first_channel.push_back(value);
			}
			if(!endpoint.ReleasePacket(packet.frames)) {
				captured.error = "ReleasePacket failed";
				return;
			}
		}
	});
	reader.join();
	return captured;
}

// Runs `function` on a new thread in the given COM apartment (the set-up thread of a recording: the GUI
// thread is in a single-threaded one).
template<typename Function>
void OnThreadInApartment(DWORD apartment, Function function) {
	std::thread thread([&]() {
		HRESULT result = CoInitializeEx(nullptr, apartment);
		function();
		if(SUCCEEDED(result))
			CoUninitialize();
	});
	thread.join();
}

// Sets up `endpoint` step by step for a stream of BUFFER_DURATION_US and starts it; the failing step in `error`.
bool SetUpStream(AudioEndpoint& endpoint, bool loopback, AudioMixFormat* format, uint32_t* init_error, std::string* error) {
	*init_error = 0;
	if(!endpoint.Activate()) {
		*error = "Activate failed";
		return false;
	}
	if(!endpoint.GetMixFormat(format)) {
		*error = "GetMixFormat failed";
		return false;
	}
	if(EncodingOf(*format) == Encoding::OTHER || format->channels == 0 || format->sample_rate == 0) {
		*error = "unexpected mix format, tag " + std::to_string(format->format_tag) + ", " + std::to_string(format->bits_per_sample) + " bits";
		return false;
	}
	*init_error = endpoint.InitializeStream(*format, loopback, BUFFER_DURATION_US);
	if(*init_error != 0) {
		*error = "InitializeStream failed";
		return false;
	}
	if(!endpoint.OpenCaptureClient()) {
		*error = "OpenCaptureClient failed";
		return false;
	}
	if(!endpoint.StartStream()) {
		*error = "StartStream failed";
		return false;
	}
	return true;
}

// The tone is in the second half of the capture (the first may hold silence from before it reached the
// sink), far above a frequency beside it. It is looked for in short windows, most of which must hold it:
// a moment of audio lost by the player or the capture under load spoils one window, not the verdict.
void ExpectTone(const Captured& captured, double frequency, double rate) {
	size_t window = size_t(rate / 20);
	ASSERT_GE(captured.first_channel.size(), 8 * window) << "too little audio captured";
	size_t windows = 0, good = 0;
	std::string amplitudes;
	for(size_t begin = captured.first_channel.size() / 2; begin + window <= captured.first_channel.size(); begin += window) {
		double tone = AmplitudeAt(captured.first_channel, begin, window, frequency, rate);
		double beside = AmplitudeAt(captured.first_channel, begin, window, frequency * 1.37, rate);
		++windows;
		if(tone > 0.2 && beside < tone / 10)
			++good;
		amplitudes += " " + std::to_string(tone).substr(0, 5) + "/" + std::to_string(beside).substr(0, 5);
	}
	EXPECT_GE(good * 10, windows * 7) << "the tone (" << frequency << " Hz) is missing; amplitude at it / beside it per 50 ms:" << amplitudes;
}

constexpr double TONE_HZ = 1000.0;

struct ToneCase {
	const char* what;
	// Which endpoint: the default of a flow, or the default capture endpoint by its identifier.
	bool by_identifier;
	AudioEnumerator::Flow flow;
	// The set-up thread's apartment.
	DWORD apartment;
	// The endpoint is found and set up again on a thread that never initialised COM, with the enumerator of the
	// set-up thread (as the audio input does when it reopens a source that went away).
	bool reopened_elsewhere;
};

TEST(Win32AudioCapture, CapturesTonePlayedThroughRender) {
	REQUIRE_AUDIO_SERVER();
	const ToneCase cases[] = {
		{"default capture endpoint, set up in the multithreaded apartment", false, AudioEnumerator::FLOW_CAPTURE, COINIT_MULTITHREADED, false},
		{"default capture endpoint, set up on a single-threaded apartment thread", false, AudioEnumerator::FLOW_CAPTURE, COINIT_APARTMENTTHREADED, false},
		{"default capture endpoint, reopened on a thread without COM", false, AudioEnumerator::FLOW_CAPTURE, COINIT_APARTMENTTHREADED, true},
		{"capture endpoint by identifier", true, AudioEnumerator::FLOW_CAPTURE, COINIT_MULTITHREADED, false},
	};
	TonePlayer player(TONE_HZ);
	ASSERT_TRUE(player.Playing()) << player.Error();
	std::shared_ptr<AudioSystem> system = Platform::CreateAudioSystem();
	for(const ToneCase& c : cases) {
		SCOPED_TRACE(c.what);
		std::unique_ptr<AudioEnumerator> enumerator;
		std::unique_ptr<AudioEndpoint> endpoint;
		AudioMixFormat format;
		uint32_t init_error;
		std::string error;
		bool ok = false;
		OnThreadInApartment(c.apartment, [&]() {
			AudioSystem::ThreadInit init = system->InitializeThread();
			EXPECT_EQ(init, (c.apartment == COINIT_MULTITHREADED)? AudioSystem::THREAD_INIT_DONE : AudioSystem::THREAD_INIT_NOT_NEEDED);
			enumerator = system->CreateEnumerator();
			if(enumerator == nullptr) {
				error = "CreateEnumerator failed";
			} else {
				if(c.by_identifier) {
					std::string id, name;
					if(DefaultEndpointIdentity(eCapture, &id, &name))
						endpoint = enumerator->GetEndpoint(id);
				} else {
					endpoint = enumerator->GetDefaultEndpoint(c.flow);
				}
				if(endpoint == nullptr)
					error = "no endpoint";
				else
					ok = SetUpStream(*endpoint, false, &format, &init_error, &error);
			}
			if(init == AudioSystem::THREAD_INIT_DONE)
				system->UninitializeThread();
		});
		ASSERT_TRUE(ok) << error << " (0x" << std::hex << init_error << ")";
		if(c.reopened_elsewhere) {
			endpoint->StopStream();
			endpoint.reset();
			std::thread reopen([&]() {
				endpoint = enumerator->GetDefaultEndpoint(c.flow);
				ok = (endpoint != nullptr) && SetUpStream(*endpoint, false, &format, &init_error, &error);
			});
			reopen.join();
			ASSERT_TRUE(ok) << "reopening: " << error << " (0x" << std::hex << init_error << ")";
		}
		Captured captured = ReadEndpoint(*endpoint, format, 1000);
		EXPECT_EQ(captured.error, "");
		ExpectTone(captured, TONE_HZ, format.sample_rate);
		endpoint->StopStream();
		endpoint.reset();
		enumerator.reset();
	}
}

// Loopback of the default render endpoint: the tone played is captured as it is played. Where this Wine
// has no loopback, the stream is refused with an error code for the log, and nothing can be read.
TEST(Win32AudioCapture, LoopbackOfDefaultRenderEndpoint) {
	REQUIRE_AUDIO_SERVER();
	TonePlayer player(TONE_HZ);
	ASSERT_TRUE(player.Playing()) << player.Error();
	std::shared_ptr<AudioSystem> system = Platform::CreateAudioSystem();
	ASSERT_EQ(system->InitializeThread(), AudioSystem::THREAD_INIT_DONE);
	{
		std::unique_ptr<AudioEnumerator> enumerator = system->CreateEnumerator();
		ASSERT_NE(enumerator, nullptr);
		std::unique_ptr<AudioEndpoint> endpoint = enumerator->GetDefaultEndpoint(AudioEnumerator::FLOW_PLAYBACK);
		ASSERT_NE(endpoint, nullptr);
		AudioMixFormat format;
		uint32_t init_error;
		std::string error;
		if(SetUpStream(*endpoint, true, &format, &init_error, &error)) {
			std::cout << "[ path     ] loopback capture is supported here" << std::endl;
			RecordProperty("loopback", "supported");
			Captured captured = ReadEndpoint(*endpoint, format, 1000);
			EXPECT_EQ(captured.error, "");
			ExpectTone(captured, TONE_HZ, format.sample_rate);
		} else {
			std::cout << "[ path     ] loopback capture is refused here: " << error << ", error 0x" << std::hex << init_error << std::dec << std::endl;
			RecordProperty("loopback", "refused");
			// Refused at the stream's creation, with the system's error code for the log, or when the capture
			// client is asked for; either way nothing starts and nothing can be read.
			if(error == "InitializeStream failed")
				EXPECT_NE(init_error, 0u);
			else
				EXPECT_EQ(error, "OpenCaptureClient failed");
			EXPECT_FALSE(endpoint->OpenCaptureClient());
			EXPECT_FALSE(endpoint->StartStream());
			uint32_t frames;
			EXPECT_FALSE(endpoint->GetNextPacketSize(&frames));
		}
	}
	system->UninitializeThread();
}

}

// Sets up the default capture endpoint on this thread (in the multithreaded apartment).
struct DefaultCaptureStream {
	std::shared_ptr<AudioSystem> system = Platform::CreateAudioSystem();
	AudioSystem::ThreadInit init = system->InitializeThread();
	std::unique_ptr<AudioEnumerator> enumerator;
	std::unique_ptr<AudioEndpoint> endpoint;
	AudioMixFormat format;
	uint32_t init_error = 0;
	std::string error;
	bool ok = false;

	DefaultCaptureStream() {
		enumerator = system->CreateEnumerator();
		if(enumerator != nullptr)
			endpoint = enumerator->GetDefaultEndpoint(AudioEnumerator::FLOW_CAPTURE);
		if(endpoint != nullptr)
			ok = SetUpStream(*endpoint, false, &format, &init_error, &error);
		else
			error = "no default capture endpoint";
	}
	~DefaultCaptureStream() {
		endpoint.reset();
		enumerator.reset();
		if(init == AudioSystem::THREAD_INIT_DONE)
			system->UninitializeThread();
	}
};

// Packet times are on the clock of MonotonicMicroseconds: before the moment the packet was handed out, by
// no more than the buffering in between, and apart as the positions say; positions count frames without gaps.
TEST(Win32AudioCapture, PacketTimesAndPositions) {
	REQUIRE_AUDIO_SERVER();
	DefaultCaptureStream stream;
	ASSERT_TRUE(stream.ok) << stream.error;
	Captured captured = ReadEndpoint(*stream.endpoint, stream.format, 1500);
	ASSERT_EQ(captured.error, "");
	ASSERT_GE(captured.packets.size(), 20u);
	double rate = stream.format.sample_rate;
	size_t timed = 0;
	const PacketRecord* first_timed = nullptr;
	const PacketRecord* last_timed = nullptr;
	for(size_t i = 0; i < captured.packets.size(); ++i) {
		const PacketRecord& p = captured.packets[i];
		SCOPED_TRACE("packet " + std::to_string(i));
		if(i != 0 && !(p.flags & AudioPacket::FLAG_DISCONTINUITY)) {
			const PacketRecord& previous = captured.packets[i - 1];
			EXPECT_EQ(p.position, previous.position + previous.frames);
		}
		if(p.time == INT64_MIN)
			continue;
		++timed;
		EXPECT_LE(p.time, p.returned);
		EXPECT_GE(p.time, p.asked - 1000000) << "more than a second old";
		if(first_timed == nullptr)
			first_timed = &p;
		last_timed = &p;
	}
	EXPECT_GE(timed, captured.packets.size() * 9 / 10) << "most packets carry a time";
	ASSERT_NE(first_timed, nullptr);
	// Over more than a second the times follow the positions at the nominal rate; what the system adds is jitter
	// in when it noticed each packet.
	double by_position = double(last_timed->position - first_timed->position) * 1000000.0 / rate;
	double by_time = double(last_timed->time - first_timed->time);
	EXPECT_GT(by_position, 1000000.0);
	EXPECT_NEAR(by_time, by_position, 50000.0);
}

// A reader that stays away longer than the buffer loses audio: the next packet says so, and its position
// has moved on by what was lost.
TEST(Win32AudioCapture, LostAudioIsADiscontinuity) {
	REQUIRE_AUDIO_SERVER();
	DefaultCaptureStream stream;
	ASSERT_TRUE(stream.ok) << stream.error;
	Captured captured = ReadEndpoint(*stream.endpoint, stream.format, 1200, 300, 5 * int(BUFFER_DURATION_US / 1000));
	ASSERT_EQ(captured.error, "");
	bool found = false;
	for(size_t i = 1; i < captured.packets.size(); ++i) {
		const PacketRecord& p = captured.packets[i];
		const PacketRecord& previous = captured.packets[i - 1];
		if(p.flags & AudioPacket::FLAG_DISCONTINUITY) {
			found = true;
			EXPECT_GT(p.position, previous.position + previous.frames) << "packet " << i;
		}
	}
	EXPECT_TRUE(found) << "no packet was marked as a discontinuity";
}

// The list holds the active capture endpoints with identifiers that open them and friendly names: the
// default capture endpoint among them, and the test sink's monitor.
TEST(Win32AudioCapture, ListsCaptureEndpoints) {
	REQUIRE_AUDIO_SERVER();
	std::shared_ptr<AudioSystem> system = Platform::CreateAudioSystem();
	ASSERT_EQ(system->InitializeThread(), AudioSystem::THREAD_INIT_DONE);
	{
		std::unique_ptr<AudioEnumerator> enumerator = system->CreateEnumerator();
		ASSERT_NE(enumerator, nullptr);
		std::vector<Platform::AudioEndpointInfo> list = enumerator->ListCaptureEndpoints();
		ASSERT_FALSE(list.empty());
		std::string default_id, default_name;
		ASSERT_TRUE(DefaultEndpointIdentity(eCapture, &default_id, &default_name));
		bool default_listed = false, monitor_listed = false;
		for(const Platform::AudioEndpointInfo& info : list) {
			std::cout << "[ endpoint ] " << info.name << " \"" << info.description << "\"" << std::endl;
			EXPECT_FALSE(info.name.empty());
			EXPECT_FALSE(info.description.empty()) << info.name;
			if(info.name == default_id) {
				default_listed = true;
				EXPECT_EQ(info.description, default_name);
			}
			if(info.description.find(SINK_DESCRIPTION) != std::string::npos)
				monitor_listed = true;
			std::unique_ptr<AudioEndpoint> endpoint = enumerator->GetEndpoint(info.name);
			ASSERT_NE(endpoint, nullptr) << info.name;
			EXPECT_TRUE(endpoint->Activate()) << info.name;
		}
		EXPECT_TRUE(default_listed) << "the default capture endpoint " << default_id << " is not listed";
		EXPECT_TRUE(monitor_listed) << "no endpoint names " << SINK_DESCRIPTION;

		// Names that open nothing: empty, not UTF-8, well-formed but unknown, and the audio input's word for
		// loopback (which is no endpoint identifier).
		const char* unknown[] = {"", "\xff\xfe", "{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}", "loopback"};
		for(const char* name : unknown)
			EXPECT_EQ(enumerator->GetEndpoint(name), nullptr) << name;
	}
	system->UninitializeThread();
}

// Runs a Linux shell command (Wine starts native programs as well) with its output discarded, and waits
// for it; its exit code, or -1 if it did not run or took longer than ten seconds. Wine gives no handle of
// a native process to wait on, so the command leaves its exit code in a file in /tmp when it ends.
int RunLinuxCommand(const std::string& command) {
	static int counter = 0;
	std::string marker = "/tmp/vistrel-wine-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
	std::string windows_marker = "Z:" + marker;
	for(char& c : windows_marker) {
		if(c == '/')
			c = '\\';
	}
	std::string command_line = "Z:\\bin\\sh -c \"" + command + " >/dev/null 2>&1; echo $? >" + marker + ".tmp && mv " + marker + ".tmp " + marker + "\"";
	STARTUPINFOA startup = {};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION process = {};
	if(!CreateProcessA("Z:\\bin\\sh", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
		return -1;
	if(process.hThread != nullptr)
		CloseHandle(process.hThread);
	if(process.hProcess != nullptr)
		CloseHandle(process.hProcess);
	for(int i = 0; i < 1000; ++i) {
		FILE* file = fopen(windows_marker.c_str(), "r");
		if(file != nullptr) {
			int code = -1;
			if(fscanf(file, "%d", &code) != 1)
				code = -1;
			fclose(file);
			DeleteFileA(windows_marker.c_str());
			return code;
		}
		Sleep(10);
	}
	return -1;
}

constexpr const wchar_t* PACTL = L"Z:\\usr\\bin\\pactl";

// A source whose device goes away (the sink is unloaded, as when a device is unplugged) makes the reader's
// calls fail, so the audio input records silence and looks for it; once the device is back, the default
// endpoint opens again and delivers the tone.
TEST(Win32AudioCapture, DeviceThatGoesAwayFailsTheReader) {
	REQUIRE_AUDIO_SERVER();
	if(GetFileAttributesW(PACTL) == INVALID_FILE_ATTRIBUTES)
		GTEST_SKIP() << "pactl is not installed (scripts/install-deps.sh installs it)";
	{
		DefaultCaptureStream stream;
		ASSERT_TRUE(stream.ok) << stream.error;
		Captured before = ReadEndpoint(*stream.endpoint, stream.format, 300);
		ASSERT_EQ(before.error, "");
		ASSERT_EQ(RunLinuxCommand("/usr/bin/pactl unload-module module-null-sink"), 0);
		Captured after = ReadEndpoint(*stream.endpoint, stream.format, 3000);
		EXPECT_NE(after.error, "") << "the reader was not told that the device went away";
	}
	// The same sink as the test script's, back under the same name, and the defaults as they were.
	ASSERT_EQ(RunLinuxCommand("/usr/bin/pactl load-module module-null-sink sink_name=vistrel_sink rate=48000 channels=2 "
							  "sink_properties=device.description=Vistrel_test_sink"), 0);
	ASSERT_EQ(RunLinuxCommand("/usr/bin/pactl set-default-sink vistrel_sink"), 0);
	ASSERT_EQ(RunLinuxCommand("/usr/bin/pactl set-default-source vistrel_sink.monitor"), 0);
	TonePlayer player(TONE_HZ);
	ASSERT_TRUE(player.Playing()) << player.Error();
	DefaultCaptureStream stream;
	ASSERT_TRUE(stream.ok) << stream.error;
	Captured captured = ReadEndpoint(*stream.endpoint, stream.format, 1000);
	EXPECT_EQ(captured.error, "");
	ExpectTone(captured, TONE_HZ, stream.format.sample_rate);
}
