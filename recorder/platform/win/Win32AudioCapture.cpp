#include "platform/win/Win32AudioCapture.h"
#include "platform/win/Win32Text.h"

#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <propidl.h>
#include <propkeydef.h>
#include <mmreg.h>

#include <atomic>
#include <climits>
#include <utility>

namespace Platform {

namespace {

// Spelt out here so that no GUID library has to be linked.
constexpr PROPERTYKEY DEVICE_FRIENDLY_NAME = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
constexpr GUID SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Owns one reference to a COM interface.
template<typename T>
class ComPtr {
private:
	T* m_ptr = nullptr;
public:
	ComPtr() = default;
	ComPtr(const ComPtr&) = delete;
	ComPtr& operator=(const ComPtr&) = delete;
	ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
	ComPtr& operator=(ComPtr&& other) noexcept { std::swap(m_ptr, other.m_ptr); return *this; }
	~ComPtr() { Reset(); }
	void Reset() {
		if(m_ptr != nullptr)
			m_ptr->Release();
		m_ptr = nullptr;
	}
	T* Get() const { return m_ptr; }
	T* operator->() const { return m_ptr; }
	explicit operator bool() const { return m_ptr != nullptr; }
	// For functions that hand out a new reference; releases the one held.
	T** Out() { Reset(); return &m_ptr; }
	void** OutVoid() { return reinterpret_cast<void**>(Out()); }
};

// Keeps the process's multithreaded apartment alive while the enumerator and its endpoints exist, so that
// a thread that never initialised COM (the capture thread) may use them.
class MtaUsage {
private:
	CO_MTA_USAGE_COOKIE m_cookie = nullptr;
	bool m_held = false;
public:
	MtaUsage() { m_held = SUCCEEDED(CoIncrementMTAUsage(&m_cookie)); }
	~MtaUsage() {
		if(m_held)
			CoDecrementMTAUsage(m_cookie);
	}
	MtaUsage(const MtaUsage&) = delete;
	MtaUsage& operator=(const MtaUsage&) = delete;
};

// Counts the changes of the default render and capture endpoints (the console role, the one the
// recorder opens), as the system reports them on threads of its own. Shared by the enumerator that
// registered it and the endpoints it opened as defaults, through COM's reference count.
class DefaultDeviceWatch final : public IMMNotificationClient {
private:
	std::atomic<ULONG> m_references{1};
	std::atomic<uint32_t> m_changes[2] = {0, 0}; // eRender, eCapture
public:
	uint32_t Changes(EDataFlow flow) const { return m_changes[(flow == eRender)? 0 : 1]; }

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
		if(IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
			AddRef();
			*object = static_cast<IMMNotificationClient*>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
	ULONG STDMETHODCALLTYPE Release() override {
		ULONG left = --m_references;
		if(left == 0)
			delete this;
		return left;
	}
	HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
		if(role == eConsole && (flow == eRender || flow == eCapture))
			++m_changes[(flow == eRender)? 0 : 1];
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
	HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
	HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
	HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

AudioMixFormat MixFormatFromWave(const WAVEFORMATEX& wave) {
	AudioMixFormat format;
	format.format_tag = wave.wFormatTag;
	format.bits_per_sample = wave.wBitsPerSample;
	format.channels = wave.nChannels;
	format.sample_rate = wave.nSamplesPerSec;
	if(wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
		format.extension_size = wave.cbSize;
		format.sub_format = AudioMixFormat::SUBFORMAT_OTHER;
		if(wave.cbSize >= AudioMixFormat::EXTENSIBLE_SIZE) {
			const WAVEFORMATEXTENSIBLE& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave);
			format.valid_bits = extensible.Samples.wValidBitsPerSample;
			if(IsEqualGUID(extensible.SubFormat, SUBTYPE_PCM))
				format.sub_format = AudioMixFormat::SUBFORMAT_PCM;
			else if(IsEqualGUID(extensible.SubFormat, SUBTYPE_IEEE_FLOAT))
				format.sub_format = AudioMixFormat::SUBFORMAT_IEEE_FLOAT;
		}
	}
	return format;
}

bool SameMixFormat(const AudioMixFormat& a, const AudioMixFormat& b) {
	return a.format_tag == b.format_tag && a.bits_per_sample == b.bits_per_sample && a.extension_size == b.extension_size &&
			a.valid_bits == b.valid_bits && a.sub_format == b.sub_format && a.channels == b.channels && a.sample_rate == b.sample_rate;
}

// A wave format for a mix format that did not come from the endpoint (it has no channel mask: the
// channels are then in the order of the speaker positions, as for a plain WAVEFORMATEX).
WAVEFORMATEXTENSIBLE WaveFromMixFormat(const AudioMixFormat& format) {
	WAVEFORMATEXTENSIBLE wave = {};
	wave.Format.wFormatTag = format.format_tag;
	wave.Format.nChannels = WORD(format.channels);
	wave.Format.nSamplesPerSec = format.sample_rate;
	wave.Format.wBitsPerSample = format.bits_per_sample;
	wave.Format.nBlockAlign = WORD(format.channels * format.bits_per_sample / 8);
	wave.Format.nAvgBytesPerSec = format.sample_rate * wave.Format.nBlockAlign;
	if(format.format_tag == WAVE_FORMAT_EXTENSIBLE) {
		wave.Format.cbSize = AudioMixFormat::EXTENSIBLE_SIZE;
		wave.Samples.wValidBitsPerSample = format.valid_bits;
		wave.dwChannelMask = 0;
		wave.SubFormat = (format.sub_format == AudioMixFormat::SUBFORMAT_IEEE_FLOAT)? SUBTYPE_IEEE_FLOAT : SUBTYPE_PCM;
	}
	return wave;
}

class Win32AudioEndpoint : public AudioEndpoint {

private:
	// Immutable; the apartment's usage is declared first so that it outlives every interface.
	std::shared_ptr<MtaUsage> m_mta;
	ComPtr<IMMDevice> m_device;

	// --- Set-up thread until StartStream, then the capture thread.
	ComPtr<IAudioClient> m_client;
	ComPtr<IAudioCaptureClient> m_capture;
	// From GetMixFormat (CoTaskMemAlloc), or null.
	WAVEFORMATEX* m_mix_format = nullptr;
	// A packet taken from GetBuffer and not yet released: GetPacket hands it out again until it is.
	bool m_holding = false;
	AudioPacket m_held;
	// Set-up thread. A loopback stream gets no packets while nothing plays on its endpoint: a silent
	// stream of our own keeps the endpoint's audio engine running while it is recorded.
	bool m_loopback = false;
	ComPtr<IAudioClient> m_silent_render;
	// Set for an endpoint opened as the default: the watch and its count of changes then.
	ComPtr<DefaultDeviceWatch> m_default_watch;
	EDataFlow m_default_flow = eCapture;
	uint32_t m_default_changes = 0;

	// Starts m_silent_render; without it (an endpoint that refuses) the caller fills the gaps itself.
	void StartSilentRender() {
		ComPtr<IAudioClient> render;
		WAVEFORMATEX* format = nullptr;
		if(FAILED(m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, render.OutVoid())) || FAILED(render->GetMixFormat(&format)))
			return;
		// One second of silence, played once: the stream then runs dry, which keeps it going just the same.
		HRESULT result = render->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, format, nullptr);
		CoTaskMemFree(format);
		ComPtr<IAudioRenderClient> writer;
		UINT32 frames = 0;
		BYTE* data = nullptr;
		if(FAILED(result) || FAILED(render->GetService(__uuidof(IAudioRenderClient), writer.OutVoid())) || FAILED(render->GetBufferSize(&frames))
				|| FAILED(writer->GetBuffer(frames, &data)) || FAILED(writer->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT)))
			return;
		if(SUCCEEDED(render->Start()))
			m_silent_render = std::move(render);
	}

public:
	Win32AudioEndpoint(std::shared_ptr<MtaUsage> mta, ComPtr<IMMDevice> device) : m_mta(std::move(mta)), m_device(std::move(device)) {}

	void WatchDefault(DefaultDeviceWatch* watch, EDataFlow flow, uint32_t changes) {
		watch->AddRef();
		*m_default_watch.Out() = watch;
		m_default_flow = flow;
		m_default_changes = changes;
	}

	~Win32AudioEndpoint() override {
		StopStream();
		m_capture.Reset();
		m_client.Reset();
		m_device.Reset();
		CoTaskMemFree(m_mix_format);
	}

	bool Activate() override {
		return SUCCEEDED(m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, m_client.OutVoid()));
	}

	bool GetMixFormat(AudioMixFormat* format) override {
		if(!m_client)
			return false;
		CoTaskMemFree(m_mix_format);
		m_mix_format = nullptr;
		if(FAILED(m_client->GetMixFormat(&m_mix_format)) || m_mix_format == nullptr)
			return false;
		*format = MixFormatFromWave(*m_mix_format);
		return true;
	}

	uint32_t InitializeStream(const AudioMixFormat& format, bool loopback, int64_t buffer_duration_us) override {
		if(!m_client)
			return uint32_t(AUDCLNT_E_NOT_INITIALIZED);
		// The endpoint's own format, when that is what is asked for, keeps its channel mask.
		WAVEFORMATEXTENSIBLE built;
		const WAVEFORMATEX* wave = m_mix_format;
		if(wave == nullptr || !SameMixFormat(MixFormatFromWave(*wave), format)) {
			built = WaveFromMixFormat(format);
			wave = &built.Format;
		}
		m_loopback = loopback;
		DWORD flags = loopback? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
		HRESULT result = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, REFERENCE_TIME(buffer_duration_us) * 10, 0, wave, nullptr);
		return SUCCEEDED(result)? 0 : uint32_t(result);
	}

	bool OpenCaptureClient() override {
		return m_client && SUCCEEDED(m_client->GetService(__uuidof(IAudioCaptureClient), m_capture.OutVoid()));
	}

	bool StartStream() override {
		// Without a capture client there is nothing to read: a stream that some system set up as something
		// else (a loopback it does not support) is not started.
		if(!m_capture)
			return false;
		if(m_loopback && !m_silent_render)
			StartSilentRender();
		return SUCCEEDED(m_client->Start());
	}

	void StopStream() override {
		if(m_client)
			m_client->Stop();
		if(m_silent_render) {
			m_silent_render->Stop();
			m_silent_render.Reset();
		}
	}

	bool GetNextPacketSize(uint32_t* frames) override {
		if(m_holding) {
			*frames = m_held.frames;
			return true;
		}
		UINT32 size = 0;
		if(!m_capture || FAILED(m_capture->GetNextPacketSize(&size)))
			return false;
		*frames = size;
		return true;
	}

	bool GetPacket(AudioPacket* packet) override {
		if(m_holding) {
			*packet = m_held;
			return true;
		}
		if(!m_capture)
			return false;
		BYTE* data = nullptr;
		UINT32 frames = 0;
		DWORD flags = 0;
		UINT64 device_position = 0, counter_position = 0;
		HRESULT result = m_capture->GetBuffer(&data, &frames, &flags, &device_position, &counter_position);
		if(FAILED(result))
			return false;
		*packet = AudioPacket();
		if(result == AUDCLNT_S_BUFFER_EMPTY)
			return true;
		packet->data = data;
		packet->frames = frames;
		if(flags & AUDCLNT_BUFFERFLAGS_SILENT)
			packet->flags |= AudioPacket::FLAG_SILENT;
		if(flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY)
			packet->flags |= AudioPacket::FLAG_DISCONTINUITY;
		packet->position = device_position;
		// The performance counter in 100 ns units: the clock of MonotonicMicroseconds, which reads the same
		// counter, rounded down the same way.
		if(!(flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) && counter_position != 0 && counter_position / 10 <= uint64_t(INT64_MAX))
			packet->time = int64_t(counter_position / 10);
		m_holding = true;
		m_held = *packet;
		return true;
	}

	bool DefaultHasChanged() const override {
		return m_default_watch && m_default_watch->Changes(m_default_flow) != m_default_changes;
	}

	bool MayStallWhileSilent() const override {
		// Even beside the silent stream of our own (which an endpoint may refuse).
		return m_loopback;
	}

	bool ReleasePacket(uint32_t frames) override {
		if(!m_holding)
			return frames == 0;
		// WASAPI takes a packet back either whole or not at all.
		if(frames != 0 && frames != m_held.frames)
			return false;
		m_holding = false;
		return SUCCEEDED(m_capture->ReleaseBuffer(frames));
	}

};

class Win32AudioEnumerator : public AudioEnumerator {

private:
	// Immutable; declared first so that it outlives the interface.
	std::shared_ptr<MtaUsage> m_mta;
	ComPtr<IMMDeviceEnumerator> m_enumerator;
	// Registered while the enumerator exists; null if the system refused it (defaults are then not followed).
	ComPtr<DefaultDeviceWatch> m_watch;

public:
	Win32AudioEnumerator(std::shared_ptr<MtaUsage> mta, ComPtr<IMMDeviceEnumerator> enumerator)
		: m_mta(std::move(mta)), m_enumerator(std::move(enumerator)) {
		*m_watch.Out() = new DefaultDeviceWatch();
		if(FAILED(m_enumerator->RegisterEndpointNotificationCallback(m_watch.Get())))
			m_watch.Reset();
	}
	~Win32AudioEnumerator() override {
		if(m_watch)
			m_enumerator->UnregisterEndpointNotificationCallback(m_watch.Get());
	}
	Win32AudioEnumerator(const Win32AudioEnumerator&) = delete;
	Win32AudioEnumerator& operator=(const Win32AudioEnumerator&) = delete;

	std::vector<AudioEndpointInfo> ListCaptureEndpoints() override {
		std::vector<AudioEndpointInfo> list;
		ComPtr<IMMDeviceCollection> collection;
		UINT count = 0;
		if(FAILED(m_enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.Out())) || FAILED(collection->GetCount(&count)))
			return list;
		for(UINT i = 0; i < count; ++i) {
			ComPtr<IMMDevice> device;
			if(FAILED(collection->Item(i, device.Out())))
				break;
			AudioEndpointInfo info;
			LPWSTR id = nullptr;
			if(SUCCEEDED(device->GetId(&id))) {
				info.name = Utf8FromWide(id);
				CoTaskMemFree(id);
			}
			ComPtr<IPropertyStore> properties;
			if(SUCCEEDED(device->OpenPropertyStore(STGM_READ, properties.Out()))) {
				PROPVARIANT value;
				PropVariantInit(&value);
				if(SUCCEEDED(properties->GetValue(DEVICE_FRIENDLY_NAME, &value)) && value.vt == VT_LPWSTR)
					info.description = Utf8FromWide(value.pwszVal);
				PropVariantClear(&value);
			}
			list.push_back(std::move(info));
		}
		return list;
	}

	std::unique_ptr<AudioEndpoint> GetDefaultEndpoint(Flow flow) override {
		ComPtr<IMMDevice> device;
		EDataFlow data_flow = (flow == FLOW_PLAYBACK)? eRender : eCapture;
		// The count is read first: a change that comes meanwhile is noticed (once too often at worst).
		uint32_t changes = m_watch? m_watch->Changes(data_flow) : 0;
		if(FAILED(m_enumerator->GetDefaultAudioEndpoint(data_flow, eConsole, device.Out())))
			return nullptr;
		auto endpoint = std::make_unique<Win32AudioEndpoint>(m_mta, std::move(device));
		if(m_watch)
			endpoint->WatchDefault(m_watch.Get(), data_flow, changes);
		return endpoint;
	}

	std::unique_ptr<AudioEndpoint> GetEndpoint(const std::string& name) override {
		std::wstring id = WideFromUtf8(name);
		if(id.empty())
			return nullptr;
		ComPtr<IMMDevice> device;
		DWORD state = 0;
		// Windows keeps unplugged and disabled devices under their identifiers: they are not there to record from.
		if(FAILED(m_enumerator->GetDevice(id.c_str(), device.Out())) || FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE)
			return nullptr;
		return std::make_unique<Win32AudioEndpoint>(m_mta, std::move(device));
	}

};

}

AudioSystem::ThreadInit Win32AudioSystem::InitializeThread() {
	HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
	if(SUCCEEDED(result))
		return THREAD_INIT_DONE;
	if(result == RPC_E_CHANGED_MODE)
		return THREAD_INIT_NOT_NEEDED;
	return THREAD_INIT_FAILED;
}

void Win32AudioSystem::UninitializeThread() {
	CoUninitialize();
}

std::unique_ptr<AudioEnumerator> Win32AudioSystem::CreateEnumerator() {
	std::shared_ptr<MtaUsage> mta = std::make_shared<MtaUsage>();
	ComPtr<IMMDeviceEnumerator> enumerator;
	if(FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator), enumerator.OutVoid())))
		return nullptr;
	return std::make_unique<Win32AudioEnumerator>(std::move(mta), std::move(enumerator));
}

std::unique_ptr<AudioEnumerator> Win32AudioSystem::CreateEnumeratorFor(IMMDeviceEnumerator* enumerator) {
	std::shared_ptr<MtaUsage> mta = std::make_shared<MtaUsage>();
	ComPtr<IMMDeviceEnumerator> held;
	enumerator->AddRef();
	*held.Out() = enumerator;
	return std::make_unique<Win32AudioEnumerator>(std::move(mta), std::move(held));
}

std::shared_ptr<AudioSystem> CreateAudioSystem() {
	return std::make_shared<Win32AudioSystem>();
}

}
