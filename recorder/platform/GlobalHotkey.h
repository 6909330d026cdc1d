#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// Modifier bits of a hotkey, the program's own (they are not any window system's values).
enum : uint32_t {
	HOTKEY_MODIFIER_SHIFT = 1,
	HOTKEY_MODIFIER_CTRL = 2,
	HOTKEY_MODIFIER_ALT = 4,
	HOTKEY_MODIFIER_SUPER = 8,
};

// A key combination: `key` is a virtual-key code as Windows numbers them (0x41 'A' ... 0x5A 'Z',
// 0x30 '0' ... 0x39 '9'), `modifiers` a set of the bits above.
struct HotkeyCombination {
	uint32_t key, modifiers;
	bool operator==(const HotkeyCombination& other) const { return key == other.key && modifiers == other.modifiers; }
};

// System-wide keyboard shortcuts: a grabbed combination is delivered to this program whatever
// window has the focus, and the window in front does not receive it. A combination fires once per
// press, however long it is held, and whatever the state of Num Lock and Caps Lock.
//
// Thread: one thread (the GUI thread). The caller watches GetEventDescriptor for readability (with
// its event loop) and then calls ReadPressed, which never blocks. Nothing here logs.
class HotkeyService {

public:
	virtual ~HotkeyService() = default;

	enum class GrabResult {
		GRABBED,
		// Another program holds the combination.
		IN_USE,
		// The combination can't be had at all (a key or modifier this keyboard or system doesn't offer).
		REFUSED,
	};
	// Grabs a combination (a combination already grabbed here is GRABBED again).
	virtual GrabResult Grab(const HotkeyCombination& combination) = 0;
	// Releases a grabbed combination; nothing when it is not grabbed.
	virtual void Release(const HotkeyCombination& combination) = 0;

	// A descriptor that becomes readable when presses may be waiting, or -1 when there is none to
	// watch (then ReadPressed is polled).
	virtual int GetEventDescriptor() = 0;
	// The presses of grabbed combinations since the last call, oldest first.
	virtual std::vector<HotkeyCombination> ReadPressed() = 0;

};

// The hotkey service of the display the program runs on (on X11 a connection of its own to
// $DISPLAY), or null with the reason (UTF-8, English) in `error` when there is none.
std::unique_ptr<HotkeyService> CreateHotkeyService(std::string* error);

}
