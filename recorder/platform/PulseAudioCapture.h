#pragma once

#include "platform/AudioCapture.h"

// PulseAudio form of the audio endpoints (see AudioCapture.h):
// - the default playback endpoint is the monitor source of the default sink;
// - the default capture endpoint is the default source;
// - other endpoints are sources, named by their PulseAudio source names; monitor sources are not
//   listed, but can be opened by name;
// - the mix format has the source's rate and channels; the server converts the samples to the machine's
//   byte order and to 16-bit, 32-bit or float samples, so sources in any format record: 16, 32 bits and
//   float as they are, 24-bit samples (packed or in 32-bit words) as 32-bit samples aligned to the top,
//   8-bit, A-law and mu-law as float;
// - packets are the fragments that pa_stream_peek returns. A hole in the stream, audio the server
//   dropped, or audio dropped here because the reader stayed away longer than the buffer duration and
//   more than that is waiting (the oldest part goes, as a device buffer would overrun), marks the next
//   packet as a discontinuity. Sources that can't lower their latency deliver in bursts larger than the
//   buffer (PulseAudio's sine source: 2 s); a burst found by a reader that kept polling is kept whole.
//   PulseAudio has no silent flag. A suspended device delivers nothing: while it is suspended, the stream
//   may stall while silent (MayStallWhileSilent), so that the reader fills that time with silence.
// - packet times come from the stream's timing information (updated automatically, each update taken
//   when it arrives, a late one outvoted by the two before it): the first packet of what is read in one
//   go, the first after a discontinuity, and the first after a buffer's worth of audio read without a
//   pause carry one; the packets between continue it by position. The server counts the latency of the
//   device, so a source that holds its audio back (the sine source: 2 s) has it stamped that much before
//   it arrives, and for the monitor of a sink, the sink's own latency.
// Each enumerator holds its own connection (a context on a threaded main loop); endpoints share it. When the
// server goes away (it crashed, or the session restarted it), the endpoints fail, and the enumerator's next
// call connects again, to the server that is there by then.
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
