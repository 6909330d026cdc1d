#pragma once

#include "platform/AudioCapture.h"

// PulseAudio form of the audio endpoints (see AudioCapture.h):
// - the default playback endpoint is the monitor source of the default sink;
// - the default capture endpoint is the default source;
// - other endpoints are sources, named by their PulseAudio source names; monitor sources are not
//   listed, but can be opened by name;
// - the mix format is the source's own sample spec. Byte order is converted to the machine's, and
//   24-bit samples in 32-bit words are delivered left-aligned, the way the mix format describes them;
// - packets are the fragments that pa_stream_peek returns. A hole in the stream, audio the server
//   dropped, or audio dropped here because the reader stayed away longer than the buffer duration and
//   more than that is waiting (the oldest part goes, as a device buffer would overrun), marks the next
//   packet as a discontinuity. Sources that can't lower their latency deliver in bursts larger than the
//   buffer (PulseAudio's sine source: 2 s); a burst found by a reader that kept polling is kept whole.
//   PulseAudio has no silent flag.
// Each enumerator holds its own connection (a context on a threaded main loop); endpoints share it.
// The server is the one libpulse finds (PULSE_SERVER, the user's session); none is spawned.

namespace Platform {

class PulseAudioSystem : public AudioSystem {

public:
	// No per-thread set-up: always THREAD_INIT_NOT_NEEDED.
	ThreadInit InitializeThread() override;
	void UninitializeThread() override;
	std::unique_ptr<AudioEnumerator> CreateEnumerator() override;

};

}
