// WASAPI capture when the default capture device changes to one in another format (a USB or Bluetooth headset
// plugged in, a format changed in the sound settings), against a scripted device enumerator: Wine's audio driver
// keeps the formats it found when it started, so a real device can't show this there.
#include "FakeCom.h"

#include "platform/AudioCapture.h"
#include "platform/win/Win32AudioCapture.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <mmreg.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Platform::AudioEndpoint;
using Platform::AudioEnumerator;
using Platform::AudioMixFormat;
using Platform::AudioPacket;

// Hands out one packet, then none.
class FakeCaptureClient : public FakeCom<IAudioCaptureClient> {
public:
	std::vector<BYTE> data;
	UINT32 frames = 0;
	UINT64 position = 0, counter = 0; // the device position and the performance counter (100 ns) of its first frame
	bool taken = false;

	HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** out, UINT32* out_frames, DWORD* flags, UINT64* device_position, UINT64* counter_position) override {
		*flags = 0;
		if(taken) {
			*out = nullptr;
			*out_frames = 0;
			return AUDCLNT_S_BUFFER_EMPTY;
		}
		taken = true;
		*out = data.data();
		*out_frames = frames;
		if(device_position != nullptr)
			*device_position = position;
		if(counter_position != nullptr)
			*counter_position = counter;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override { return S_OK; }
	HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* next) override {
		*next = taken? 0 : frames;
		return S_OK;
	}
};

// A device's audio client: its mix format, and the format a stream was created in.
class FakeAudioClient : public FakeCom<IAudioClient> {
public:
	std::vector<BYTE> mix_format; // a WAVEFORMATEX and its extension
	std::vector<BYTE> stream_format; // empty until Initialize
	FakeCaptureClient capture;

	HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX* format, LPCGUID) override {
		const BYTE* bytes = reinterpret_cast<const BYTE*>(format);
		stream_format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
		*format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(mix_format.size()));
		std::memcpy(*format, mix_format.data(), mix_format.size());
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
		if(!IsEqualIID(iid, __uuidof(IAudioCaptureClient))) {
			*service = nullptr;
			return E_NOINTERFACE;
		}
		*service = static_cast<IAudioCaptureClient*>(&capture);
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
	HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
	HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
	HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
};

class FakeDevice : public FakeCom<IMMDevice> {
public:
	FakeAudioClient client;

	HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
		if(!IsEqualIID(iid, __uuidof(IAudioClient))) {
			*object = nullptr;
			return E_NOINTERFACE;
		}
		*object = static_cast<IAudioClient*>(&client);
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
		*state = DEVICE_STATE_ACTIVE;
		return S_OK;
	}
};

class FakeDeviceEnumerator : public FakeCom<IMMDeviceEnumerator> {
public:
	FakeDevice* default_capture = nullptr;
	IMMNotificationClient* notified = nullptr;

	// Makes `device` the default capture device and says so for every role, as Windows does, on a thread of the
	// system's.
	void ChangeDefaultCapture(FakeDevice* device) {
		default_capture = device;
		std::thread([this]() {
			for(ERole role : {eConsole, eMultimedia, eCommunications})
				notified->OnDefaultDeviceChanged(eCapture, role, L"{0.0.1.00000000}.{headset}");
		}).join();
	}

	HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
		*device = (flow == eCapture)? default_capture : nullptr;
		return (*device != nullptr)? S_OK : E_NOTFOUND;
	}
	HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
		notified = client;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
		if(notified == client)
			notified = nullptr;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
};

// A mix format as a device reports it: plain (without channel mask) or extensible.
std::vector<BYTE> WaveFormat(WORD tag, WORD bits, WORD channels, DWORD rate, const GUID* sub_format = nullptr, WORD valid_bits = 0,
							 DWORD channel_mask = 0) {
	WAVEFORMATEXTENSIBLE wave = {};
	wave.Format.wFormatTag = tag;
	wave.Format.nChannels = channels;
	wave.Format.nSamplesPerSec = rate;
	wave.Format.wBitsPerSample = bits;
	wave.Format.nBlockAlign = WORD(channels * bits / 8);
	wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
	if(sub_format != nullptr) {
		wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
		wave.Samples.wValidBitsPerSample = valid_bits;
		wave.dwChannelMask = channel_mask;
		wave.SubFormat = *sub_format;
	}
	const BYTE* bytes = reinterpret_cast<const BYTE*>(&wave);
	return std::vector<BYTE>(bytes, bytes + sizeof(WAVEFORMATEX) + wave.Format.cbSize);
}

constexpr GUID PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Sets up a stream on `endpoint` in the format it reports.
void StartStream(AudioEndpoint& endpoint, AudioMixFormat* format) {
	ASSERT_TRUE(endpoint.Activate());
	ASSERT_TRUE(endpoint.GetMixFormat(format));
	ASSERT_EQ(endpoint.InitializeStream(*format, false, 100000), 0u);
	ASSERT_TRUE(endpoint.OpenCaptureClient());
	ASSERT_TRUE(endpoint.StartStream());
}

}

// The recorder follows the default device: the endpoint it reads says that the default changed, and the new
// default is opened in its own format, the stream created in exactly that format (an extensible one with its
// channel mask), and its packets handed out as they come.
TEST(Win32AudioDefaultDevice, ANewDefaultInAnotherFormatIsReadInIt) {
	struct Case {
		const char* what;
		std::vector<BYTE> wave;
		AudioMixFormat expected; // tag, bits, extension size, valid bits, sub-format, channels, rate
	};
	const Case cases[] = {
		{"44.1 kHz mono 16-bit, plain", WaveFormat(WAVE_FORMAT_PCM, 16, 1, 44100),
		 {AudioMixFormat::TAG_PCM, 16, 0, 0, AudioMixFormat::SUBFORMAT_NONE, 1, 44100}},
		{"16 kHz mono 16-bit, extensible", WaveFormat(WAVE_FORMAT_EXTENSIBLE, 16, 1, 16000, &PCM, 16, SPEAKER_FRONT_CENTER),
		 {AudioMixFormat::TAG_EXTENSIBLE, 16, 22, 16, AudioMixFormat::SUBFORMAT_PCM, 1, 16000}},
		{"96 kHz stereo 24 bits in 32", WaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 2, 96000, &PCM, 24, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT),
		 {AudioMixFormat::TAG_EXTENSIBLE, 32, 22, 24, AudioMixFormat::SUBFORMAT_PCM, 2, 96000}},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		FakeDeviceEnumerator devices;
		FakeDevice speakers, headset;
		speakers.client.mix_format = WaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 2, 48000, &IEEE_FLOAT, 32, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
		headset.client.mix_format = c.wave;
		FakeCaptureClient& packet = headset.client.capture;
		packet.frames = c.expected.sample_rate / 100;
		packet.data.resize(size_t(packet.frames) * c.expected.channels * c.expected.bits_per_sample / 8, 0x5a);
		packet.position = 4410;
		packet.counter = 123456780;
		devices.default_capture = &speakers;

		std::unique_ptr<AudioEnumerator> enumerator = Platform::Win32AudioSystem::CreateEnumeratorFor(&devices);
		ASSERT_NE(devices.notified, nullptr) << "the enumerator does not follow the default";
		std::unique_ptr<AudioEndpoint> endpoint = enumerator->GetDefaultEndpoint(AudioEnumerator::FLOW_CAPTURE);
		ASSERT_NE(endpoint, nullptr);
		AudioMixFormat format;
		ASSERT_NO_FATAL_FAILURE(StartStream(*endpoint, &format));
		EXPECT_EQ(format.sample_rate, 48000u);
		EXPECT_FALSE(endpoint->DefaultHasChanged());

		devices.ChangeDefaultCapture(&headset);
		EXPECT_TRUE(endpoint->DefaultHasChanged());
		endpoint->StopStream();
		endpoint = enumerator->GetDefaultEndpoint(AudioEnumerator::FLOW_CAPTURE);
		ASSERT_NE(endpoint, nullptr);
		ASSERT_NO_FATAL_FAILURE(StartStream(*endpoint, &format));
		EXPECT_FALSE(endpoint->DefaultHasChanged());
		EXPECT_EQ(format.format_tag, c.expected.format_tag);
		EXPECT_EQ(format.bits_per_sample, c.expected.bits_per_sample);
		EXPECT_EQ(format.extension_size, c.expected.extension_size);
		EXPECT_EQ(format.valid_bits, c.expected.valid_bits);
		EXPECT_EQ(format.sub_format, c.expected.sub_format);
		EXPECT_EQ(format.channels, c.expected.channels);
		EXPECT_EQ(format.sample_rate, c.expected.sample_rate);
		EXPECT_EQ(headset.client.stream_format, c.wave);

		uint32_t frames = 0;
		ASSERT_TRUE(endpoint->GetNextPacketSize(&frames));
		EXPECT_EQ(frames, packet.frames);
		AudioPacket read;
		ASSERT_TRUE(endpoint->GetPacket(&read));
		EXPECT_EQ(read.data, packet.data.data());
		EXPECT_EQ(read.frames, packet.frames);
		EXPECT_EQ(read.flags, 0u);
		EXPECT_EQ(read.position, 4410u);
		EXPECT_EQ(read.time, 12345678);
		EXPECT_TRUE(endpoint->ReleasePacket(read.frames));
		endpoint.reset();
		enumerator.reset();
		EXPECT_EQ(devices.notified, nullptr);
	}
}
