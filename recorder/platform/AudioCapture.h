#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Audio capture endpoints of the operating system's sound service, as the audio input needs them:
// list the capture endpoints, open the default playback endpoint (for loopback), the default capture
// endpoint or a capture endpoint by name, read its mix format, and poll it for packets.
//
// The operations mirror the steps of setting up a shared-mode capture stream one by one, so that the
// caller can tell the user exactly which step failed. None of them logs anything.
//
// Threads: an AudioSystem and the enumerators it creates are used on one thread at a time (the
// thread that builds the audio input). An endpoint is set up on that thread and then read by exactly
// one capture thread; the set-up thread takes it back (StopStream, destruction) only after the
// capture thread has ended. Implementations may run threads of their own internally.
//
// Lifetime: an endpoint stays usable after its enumerator is destroyed; everything an endpoint needs
// is kept alive by the endpoint itself.

namespace Platform {

// One capture endpoint as listed for the user.
struct AudioEndpointInfo {
	// Stable identifier (UTF-8), what AudioEnumerator::GetEndpoint takes. May be empty if the
	// system could not tell it; such an endpoint cannot be opened.
	std::string name;
	// Human-readable name (UTF-8); empty when the system has none.
	std::string description;
};

// The format the endpoint delivers, described the way sound systems describe a wave format so that the
// caller can decide what it supports. Samples are always interleaved and in the machine's byte order.
struct AudioMixFormat {
	// Format tags.
	static constexpr uint16_t TAG_PCM = 1;
	static constexpr uint16_t TAG_IEEE_FLOAT = 3;
	static constexpr uint16_t TAG_ALAW = 6;
	static constexpr uint16_t TAG_MULAW = 7;
	// The real layout is in valid_bits and sub_format.
	static constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
	// Size in bytes of the extension of an extensible format (valid bits, channel mask, sub-format).
	static constexpr uint16_t EXTENSIBLE_SIZE = 22;

	enum SubFormat {
		SUBFORMAT_NONE = 0, // not an extensible format
		SUBFORMAT_PCM = 1, // signed integers (unsigned for 8 bits)
		SUBFORMAT_IEEE_FLOAT = 3,
		SUBFORMAT_OTHER = 0xFFFF,
	};

	uint16_t format_tag = 0;
	// Bits of storage per sample (the container size).
	uint16_t bits_per_sample = 0;
	// Extensible formats: bytes of extension (EXTENSIBLE_SIZE when present), significant bits per sample,
	// and the real encoding. A format with fewer valid bits than container bits carries its samples in the
	// most significant bits of the container, so they read correctly as full-size integers.
	uint16_t extension_size = 0;
	uint16_t valid_bits = 0;
	SubFormat sub_format = SUBFORMAT_NONE;
	uint32_t channels = 0;
	uint32_t sample_rate = 0;
};

// One packet as returned by AudioEndpoint::GetPacket.
struct AudioPacket {
	// The whole packet is silence: ignore `data` (which may be anything, or null).
	static constexpr uint32_t FLAG_SILENT = 0x1;
	// Audio was lost before this packet: it does not continue the previous one.
	static constexpr uint32_t FLAG_DISCONTINUITY = 0x2;

	// frames * channels interleaved samples in the mix format, or null. Owned by the endpoint and valid
	// until ReleasePacket.
	const uint8_t* data = nullptr;
	uint32_t frames = 0;
	uint32_t flags = 0;
	// Position of the packet's first frame in the stream, in frames since the stream started, lost audio
	// included (so a discontinuity shows as a jump).
	uint64_t position = 0;
	// When the packet's first frame was captured, on the clock of MonotonicMicroseconds (Clock.h), with the
	// time the audio spent in the device and the service included; INT64_MIN when the system took no
	// reading for this packet. A system may take one reading for several packets that arrived together and
	// give it only to the first: the packets after it, up to the next discontinuity, continue its timeline
	// by their positions at the nominal rate.
	int64_t time = INT64_MIN;
};

// An opened endpoint: one capture stream. Destroying it stops and closes everything it holds.
class AudioEndpoint {

public:
	virtual ~AudioEndpoint() = default;

	// --- Set-up thread, in this order.

	// Opens the endpoint's audio client. False if the endpoint is gone or the service refuses.
	virtual bool Activate() = 0;
	// The format the endpoint mixes in (its native format). False if it can't be queried.
	virtual bool GetMixFormat(AudioMixFormat* format) = 0;
	// Creates the shared-mode stream in `format` (a format GetMixFormat returned). `loopback`: the endpoint
	// is a playback endpoint whose output is to be captured. `buffer_duration_us`: how much audio the
	// system keeps for the reader; what does not fit is lost and the next packet carries
	// FLAG_DISCONTINUITY. Returns 0 on success, otherwise a system error code (for the log).
	virtual uint32_t InitializeStream(const AudioMixFormat& format, bool loopback, int64_t buffer_duration_us) = 0;
	// Prepares reading packets. False on failure.
	virtual bool OpenCaptureClient() = 0;
	// Starts delivering audio. False on failure.
	virtual bool StartStream() = 0;
	// Stops delivering audio. Harmless when not started.
	virtual void StopStream() = 0;

	// --- Capture thread, after StartStream.

	// Frames in the next packet, 0 if none is ready yet (never waits). False if the stream failed.
	virtual bool GetNextPacketSize(uint32_t* frames) = 0;
	// Takes the next packet (frames may be 0 when none is ready). False if the stream failed.
	virtual bool GetPacket(AudioPacket* packet) = 0;
	// Gives back the packet taken by GetPacket; `frames` is the packet's frame count. False on failure.
	virtual bool ReleasePacket(uint32_t frames) = 0;
	// Whether the running stream may deliver nothing for a while: a loopback stream while nothing plays
	// on its endpoint, or a stream whose device the system has suspended, on systems where that happens.
	// The reader then fills that time with silence. Any other stream that delivers nothing has stalled.
	virtual bool MayStallWhileSilent() const { return false; }
	// Whether this endpoint was opened as the default one and the system has made another endpoint the
	// default since: the reader then opens the new default. Capture thread.
	virtual bool DefaultHasChanged() const { return false; }

};

// Finds endpoints. Created by AudioSystem::CreateEnumerator. It outlives a restart of the sound service: what it
// finds afterwards are the endpoints of the service that runs then (its endpoints from before fail).
class AudioEnumerator {

public:
	enum Flow {
		FLOW_PLAYBACK, // the default playback endpoint, to be captured in loopback
		FLOW_CAPTURE, // the default capture endpoint (microphone, line in)
	};

public:
	virtual ~AudioEnumerator() = default;

	// Active capture endpoints in the system's order. Playback endpoints (and the loopback views of them
	// that some systems list as capture endpoints) are not included. Stops quietly at the first failure
	// and returns what it has.
	virtual std::vector<AudioEndpointInfo> ListCaptureEndpoints() = 0;
	// The default endpoint of `flow`, or null if there is none.
	virtual std::unique_ptr<AudioEndpoint> GetDefaultEndpoint(Flow flow) = 0;
	// The endpoint with this identifier, or null if there is none.
	virtual std::unique_ptr<AudioEndpoint> GetEndpoint(const std::string& name) = 0;

};

// Entry point of a sound service.
class AudioSystem {

public:
	enum ThreadInit {
		THREAD_INIT_DONE, // done here: UninitializeThread must follow on the same thread
		THREAD_INIT_NOT_NEEDED, // nothing to do, or the thread was already set up differently
		THREAD_INIT_FAILED,
	};

public:
	virtual ~AudioSystem() = default;

	// Per-thread set-up that some sound services need before any other call on a thread.
	virtual ThreadInit InitializeThread() = 0;
	virtual void UninitializeThread() = 0;
	// Connects to the sound service. Null if it can't be reached.
	virtual std::unique_ptr<AudioEnumerator> CreateEnumerator() = 0;

};

// The sound service of this platform.
std::shared_ptr<AudioSystem> CreateAudioSystem();

}
