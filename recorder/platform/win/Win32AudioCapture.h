#pragma once

#include "platform/AudioCapture.h"

// WASAPI form of the audio endpoints (see AudioCapture.h), through the MMDevice API in COM:
// - the default playback endpoint is the default render endpoint (console role), recorded with the
//   loopback stream flag; the default capture endpoint is the default capture endpoint (console role);
//   other endpoints are named by their endpoint identifiers (UTF-8 here, UTF-16 for Windows) and must
//   be active;
// - the list holds the active capture endpoints in the system's order, with their friendly names;
// - the mix format is the endpoint's own (WAVEFORMATEX or WAVEFORMATEXTENSIBLE); the stream is created
//   in shared mode with that very format, so the channel mask of an extensible format is kept;
// - packets are what IAudioCaptureClient::GetBuffer returns, with the silent and discontinuity flags
//   as WASAPI sets them, the device position as the position, and the performance-counter time of the
//   packet's first frame as its time (no time when WASAPI flags a timestamp error);
// - a failing call (AUDCLNT_E_DEVICE_INVALIDATED when a device is unplugged) makes the capture calls
//   return false, so the reader treats the source as gone.
//
// COM: InitializeThread joins the calling thread to the multithreaded apartment (CoInitializeEx); a
// thread that is already in a single-threaded apartment (a GUI thread) keeps it. The capture thread
// does not have to initialise COM: every enumerator, and every endpoint it made, keeps the process's
// multithreaded apartment alive (CoIncrementMTAUsage), so a thread that never initialised COM is in it
// implicitly; the MMDevice and WASAPI objects may be called from any thread.

struct IMMDeviceEnumerator;

namespace Platform {

class Win32AudioSystem : public AudioSystem {

public:
	// THREAD_INIT_DONE when COM was initialised here (also when it already was, in the multithreaded
	// apartment: the count must be balanced), THREAD_INIT_NOT_NEEDED when the thread is in a
	// single-threaded apartment, THREAD_INIT_FAILED otherwise.
	ThreadInit InitializeThread() override;
	void UninitializeThread() override;
	// Null if the device enumerator can't be created.
	std::unique_ptr<AudioEnumerator> CreateEnumerator() override;
	// The enumerator over a device enumerator of the caller's, which it keeps a reference to: for tests that
	// script the devices.
	static std::unique_ptr<AudioEnumerator> CreateEnumeratorFor(IMMDeviceEnumerator* enumerator);

};

}
