#pragma once

#include "platform/ScreenCapture.h"
#include "platform/UserText.h"

#include <memory>
#include <string>

namespace Platform {

// What the user is asked to share.
struct ScreenCastOptions {
	// Whether the pointer is recorded: the system then sends its shape and position with each image
	// (drawn by the caller like any cursor), or draws it into the images itself where it can't send it.
	bool record_cursor = true;
	// The previous cast's token: the system may then share the same monitor or window again without
	// asking. Empty: ask.
	std::string restore_token;
};

// A monitor or window that the user chose in the system's dialog, streamed to this program until it
// stops the cast or the system ends it. This is how the screen is read where a program can't read it
// itself (a Wayland session): the program can't list monitors or windows there, nor read the pointer
// outside its own windows.
//
// Thread: the object belongs to one thread (the GUI thread); the screen it hands out is used like any
// ScreenPlatform (by one thread at a time) and may outlive it.
class ScreenCast {

public:
	enum class State {
		// Waiting for the system (and for the user's choice in its dialog).
		STARTING,
		// The stream runs: GetScreen gives it.
		RUNNING,
		// The user closed the dialog without a choice.
		CANCELLED,
		// The cast could not be had (GetError says why).
		FAILED,
		// The system ended a running cast (the user revoked it, the monitor was unplugged, the window
		// closed). GetError says what is known.
		ENDED,
	};

public:
	virtual ~ScreenCast() = default;

	// A descriptor that becomes readable when the state may have changed (watch it with the event loop,
	// then call GetState).
	virtual int GetEventDescriptor() = 0;
	// The current state. Makes the descriptor unreadable until the next change.
	virtual State GetState() = 0;
	// Why the cast failed or ended; empty otherwise.
	virtual UserText GetError() = 0;

	// From RUNNING on: the token with which the next cast may share the same thing without asking,
	// empty when the system gave none.
	virtual std::string GetRestoreToken() = 0;
	// From RUNNING on: the stream as a screen with one monitor at (0, 0) of the stream's size. Once the
	// cast has ended, its duplicators report LOST and its grabbers NOT_NOW (showing the last image).
	virtual std::shared_ptr<ScreenPlatform> GetScreen() = 0;

};

// Asks the system for a screen cast. Null with the reason in `error` when this system offers none.
std::unique_ptr<ScreenCast> StartScreenCast(const ScreenCastOptions& options, UserText* error);

}
