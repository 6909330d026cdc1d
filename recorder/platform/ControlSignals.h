#pragma once

#include <vector>

namespace Platform {

// What the process is asked to do from outside, through signals.
enum class ControlRequest {
	TERMINATE, // SIGINT (Ctrl+C in a terminal), SIGTERM, SIGHUP: save what was recorded, then quit
	TOGGLE,    // SIGUSR1: start or pause the recording, as the hotkey does
	SAVE,      // SIGUSR2: save the recording
};

// How long a further termination request waits, after the first, before it ends the process: a
// save in progress is not cut short by an impatient second Ctrl+C, but a hung one can be ended.
constexpr int TERMINATION_GRACE_SECONDS = 10;

// Catches the control signals. The handlers only note the request; the caller reads the requests
// on its own thread when the returned descriptor becomes readable (watch it with the event loop).
// The first termination request is delivered like the others. Every further one is not delivered:
// TERMINATION_GRACE_SECONDS after the second, the process ends by that signal's default action,
// unless it has ended by then. Returns -1 (and catches nothing) when the signals can't be caught.
// Call once, from the thread that reads.
int InstallControlSignals();

// The requests that arrived since the last call, oldest first. Never blocks.
std::vector<ControlRequest> ReadControlRequests();

// True once the system has announced the end of the user's session (log-off, shut-down) and the
// termination request for it is on its way. On Windows the GUI toolkit then also ends its event loop on
// its own, which must not end the program before what was recorded is saved.
bool SessionIsEnding();

// A write to a pipe whose reader is gone (a console closed while recording, "vistrel | head")
// fails with an error instead of ending the process. Programs the process starts still get the
// default behaviour. Call once, early, before anything is written.
void KeepRunningOnBrokenPipe();

}
