#pragma once

#include "platform/GlobalHotkey.h"

#include <xcb/xcb.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Global hotkeys on an X server, over an XCB connection of its own: a combination is a passive key
// grab on the root window, so the server hands its key events to this connection whatever window
// has the focus. XCB reports a refused grab with the request itself, so no process-wide error
// handler is needed.
//
// A grab is registered once for every state of Caps Lock and Num Lock (the server matches the
// modifier state exactly, locks included). Shift, Ctrl, Alt and Super are the X modifiers Shift,
// Control, Mod1 and Mod4. Keys: 'A' to 'Z', '0' to '9' and F1 to F12 (their virtual-key codes),
// found in the keyboard mapping as it is when the combination is grabbed.
//
// Held keys: the connection asks XKB for detectable auto-repeat, so a held key sends repeated
// presses without releases; a press of a key that is still down is a repeat and fires nothing.
// Where detectable auto-repeat is missing, a repeat is a release directly followed by a press of
// the same key with the same time stamp.
//
// Grab and Release wait for the server's answer, and XCB may then take in events that are waiting:
// they stay in its queue without making the descriptor readable, so the caller should call
// ReadPressed after either. Once the connection is broken, GetEventDescriptor returns -1 and
// ReadPressed returns nothing.
class X11Hotkey : public HotkeyService {

private:
	struct Grabbed {
		HotkeyCombination combination;
		xcb_keycode_t keycode;
		// The X modifiers of the combination, and the lock modifiers that were grabbed in every state.
		uint16_t modifiers, lock_modifiers;
	};

	// Immutable after Open.
	xcb_connection_t* m_connection;
	xcb_window_t m_root;
	bool m_detectable_repeat;

	std::vector<Grabbed> m_grabbed;

	// Per key code: whether the key is down.
	std::array<bool, 256> m_key_down;
	// Whether the last key event was a release, and its key and time stamp.
	bool m_last_was_release;
	xcb_keycode_t m_last_release_keycode;
	xcb_timestamp_t m_last_release_time;

public:
	~X11Hotkey() override;

	// Connects to `display_name` (null: $DISPLAY). Null with the reason in `error` if that fails.
	static std::unique_ptr<X11Hotkey> Open(const char* display_name, std::string* error);

	GrabResult Grab(const HotkeyCombination& combination) override;
	void Release(const HotkeyCombination& combination) override;
	int GetEventDescriptor() override;
	std::vector<HotkeyCombination> ReadPressed() override;

private:
	X11Hotkey();

	void Ungrab(const Grabbed& grabbed);

};

}
