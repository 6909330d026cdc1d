#pragma once

#include "platform/GlobalHotkey.h"

#include <memory>
#include <string>

// Global hotkeys on Windows: each grabbed combination is registered with RegisterHotKey for a hidden
// message-only window, with MOD_NOREPEAT so that a held combination fires once (and where that flag
// is not honoured, a press that comes while the key is still down from the last one is taken as a
// repeat: the key is polled with GetAsyncKeyState every 15 ms until it is up); Windows ignores the
// state of Caps Lock and Num Lock for hotkeys. Shift, Ctrl, Alt and Super are MOD_SHIFT, MOD_CONTROL,
// MOD_ALT and MOD_WIN; the key is any virtual-key code from 1 to 254 that Windows accepts.
//
// The window lives on a thread of its own that does nothing but run its message loop, so presses are
// taken in even while the caller's thread is busy. RegisterHotKey and UnregisterHotKey must be called
// on the window's thread: Grab and Release send it the request and wait for the answer. Each WM_HOTKEY
// of a registration that still exists is queued for ReadPressed; the event descriptor is the reading
// end of a loopback socket pair that receives a byte when the queue stops being empty (a socket is what
// an event loop can watch on Windows).
namespace Platform {

class Win32Hotkey : public HotkeyService {

private:
	struct Internal;
	std::unique_ptr<Internal> m_internal;

public:
	~Win32Hotkey() override;

	// Starts the window's thread. Null with the reason in `error` if the window or the socket pair can't be
	// created.
	static std::unique_ptr<Win32Hotkey> Open(std::string* error);

	GrabResult Grab(const HotkeyCombination& combination) override;
	void Release(const HotkeyCombination& combination) override;
	int GetEventDescriptor() override;
	std::vector<HotkeyCombination> ReadPressed() override;

private:
	Win32Hotkey();

};

}
