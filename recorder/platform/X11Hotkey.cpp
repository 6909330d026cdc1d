#include "platform/X11Hotkey.h"

#include "platform/Display.h"
#include "platform/XcbReply.h"

// The XKB header names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace Platform {

namespace {

constexpr xcb_keysym_t KEYSYM_NUM_LOCK = 0xff7f;

// Shift, Lock, Control and Mod1 to Mod5; the rest of an event's state is mouse buttons and the XKB group.
constexpr uint16_t ALL_MODIFIERS = 0xff;

// The keysym of a virtual-key code, or 0 for a key that is not offered.
xcb_keysym_t KeysymOfVirtualKey(uint32_t key) {
	if(key >= 0x41 && key <= 0x5a) // 'A' to 'Z': the keysym of the unshifted key is the lower-case letter
		return key + 0x20;
	if(key >= 0x30 && key <= 0x39) // '0' to '9'
		return key;
	if(key >= 0x70 && key <= 0x7b) // F1 to F12
		return 0xffbe + (key - 0x70);
	return 0;
}

uint16_t XModifiers(uint32_t modifiers) {
	uint16_t mask = 0;
	if(modifiers & HOTKEY_MODIFIER_SHIFT)
		mask |= XCB_MOD_MASK_SHIFT;
	if(modifiers & HOTKEY_MODIFIER_CTRL)
		mask |= XCB_MOD_MASK_CONTROL;
	if(modifiers & HOTKEY_MODIFIER_ALT)
		mask |= XCB_MOD_MASK_1;
	if(modifiers & HOTKEY_MODIFIER_SUPER)
		mask |= XCB_MOD_MASK_4;
	return mask;
}

// The server's keyboard mapping, read once per grab (the user may change layouts at any time).
class KeyboardMapping {
private:
	xcb_keycode_t m_min_keycode;
	unsigned int m_keycode_count, m_per_keycode;
	std::vector<xcb_keysym_t> m_keysyms;
public:
	explicit KeyboardMapping(xcb_connection_t* connection) : m_min_keycode(0), m_keycode_count(0), m_per_keycode(0) {
		const xcb_setup_t* setup = xcb_get_setup(connection);
		m_min_keycode = setup->min_keycode;
		unsigned int count = setup->max_keycode - setup->min_keycode + 1;
		XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
			connection, xcb_get_keyboard_mapping(connection, m_min_keycode, count), nullptr));
		if(!reply || reply->keysyms_per_keycode == 0)
			return;
		const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.Get());
		m_keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.Get()));
		m_per_keycode = reply->keysyms_per_keycode;
		m_keycode_count = m_keysyms.size() / m_per_keycode;
	}
	bool Produces(xcb_keycode_t keycode, xcb_keysym_t keysym) const {
		if(keycode < m_min_keycode || unsigned(keycode - m_min_keycode) >= m_keycode_count)
			return false;
		for(unsigned int i = 0; i < m_per_keycode; ++i) {
			if(m_keysyms[(keycode - m_min_keycode) * m_per_keycode + i] == keysym)
				return true;
		}
		return false;
	}
	// The key code whose earliest column holds `keysym` (the unshifted key before one that needs a
	// modifier to produce it), or 0.
	xcb_keycode_t Find(xcb_keysym_t keysym) const {
		for(unsigned int column = 0; column < m_per_keycode; ++column) {
			for(unsigned int i = 0; i < m_keycode_count; ++i) {
				if(m_keysyms[i * m_per_keycode + column] == keysym)
					return m_min_keycode + i;
			}
		}
		return 0;
	}
};

// The X modifier that Num Lock is bound to (usually Mod2), or 0 if it has none.
uint16_t NumLockModifier(xcb_connection_t* connection, const KeyboardMapping& mapping) {
	XcbReply<xcb_get_modifier_mapping_reply_t> reply(
		xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
	if(!reply)
		return 0;
	// Eight rows (Shift, Lock, Control, Mod1 ... Mod5) of keycodes_per_modifier key codes.
	const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.Get());
	int per_modifier = reply->keycodes_per_modifier;
	for(int modifier = 0; modifier < 8; ++modifier) {
		for(int i = 0; i < per_modifier; ++i) {
			if(mapping.Produces(keycodes[modifier * per_modifier + i], KEYSYM_NUM_LOCK))
				return 1 << modifier;
		}
	}
	return 0;
}

}

X11Hotkey::X11Hotkey()
	: m_connection(nullptr), m_root(0), m_detectable_repeat(false), m_last_was_release(false), m_last_release_keycode(0),
	  m_last_release_time(0) {
	m_key_down.fill(false);
}

X11Hotkey::~X11Hotkey() {
	// Closing the connection also ends its grabs.
	if(m_connection != nullptr)
		xcb_disconnect(m_connection);
}

std::unique_ptr<X11Hotkey> X11Hotkey::Open(const char* display_name, std::string* error) {
	std::unique_ptr<X11Hotkey> hotkey(new X11Hotkey());
	const char* name = (display_name != nullptr)? display_name : getenv("DISPLAY");
	if(name == nullptr || *name == '\0') {
		*error = "no X display is set";
		return nullptr;
	}
	int screen_number = 0;
	hotkey->m_connection = xcb_connect(name, &screen_number);
	if(xcb_connection_has_error(hotkey->m_connection)) {
		*error = std::string("can't open the X display '") + name + "'";
		return nullptr;
	}
	xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(hotkey->m_connection));
	for(int i = 0; i < screen_number && it.rem > 0; ++i)
		xcb_screen_next(&it);
	if(it.rem == 0) {
		*error = "the X display has no screen " + std::to_string(screen_number);
		return nullptr;
	}
	hotkey->m_root = it.data->root;

	// Without detectable auto-repeat a held key looks like quick release and press pairs.
	xcb_connection_t* connection = hotkey->m_connection;
	const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
	if(xkb != nullptr && xkb->present) {
		XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
			connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
		if(use && use->supported) {
			uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
			XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
				connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
			hotkey->m_detectable_repeat = flags && (flags->value & flag) != 0;
		}
	}
	return hotkey;
}

HotkeyService::GrabResult X11Hotkey::Grab(const HotkeyCombination& combination) {
	for(const Grabbed& grabbed : m_grabbed) {
		if(grabbed.combination == combination)
			return GrabResult::GRABBED;
	}
	xcb_keysym_t keysym = KeysymOfVirtualKey(combination.key);
	if(keysym == 0 || (combination.modifiers & ~uint32_t(15)) != 0)
		return GrabResult::REFUSED;
	KeyboardMapping mapping(m_connection);
	xcb_keycode_t keycode = mapping.Find(keysym);
	if(keycode == 0)
		return GrabResult::REFUSED;
	Grabbed grabbed;
	grabbed.combination = combination;
	grabbed.keycode = keycode;
	grabbed.modifiers = XModifiers(combination.modifiers);
	grabbed.lock_modifiers = (XCB_MOD_MASK_LOCK | NumLockModifier(m_connection, mapping)) & ~grabbed.modifiers;

	// One grab per subset of the lock modifiers; all requests go out before the first answer is awaited.
	std::vector<xcb_void_cookie_t> cookies;
	uint16_t locks = grabbed.lock_modifiers, subset = 0;
	do {
		cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, grabbed.modifiers | subset, keycode,
											   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
		subset = (subset - locks) & locks;
	} while(subset != 0);
	bool refused = false;
	for(xcb_void_cookie_t cookie : cookies) {
		xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
		if(error != nullptr) {
			// BadAccess: another client holds this state of the combination.
			refused = true;
			free(error);
		}
	}
	if(refused) {
		// Ungrabbing touches only this client's grabs, so the states that were refused are safe to include.
		Ungrab(grabbed);
		return GrabResult::IN_USE;
	}
	m_grabbed.push_back(grabbed);
	return GrabResult::GRABBED;
}

void X11Hotkey::Release(const HotkeyCombination& combination) {
	for(auto it = m_grabbed.begin(); it != m_grabbed.end(); ++it) {
		if(it->combination == combination) {
			Ungrab(*it);
			m_grabbed.erase(it);
			return;
		}
	}
}

void X11Hotkey::Ungrab(const Grabbed& grabbed) {
	uint16_t locks = grabbed.lock_modifiers, subset = 0;
	do {
		xcb_ungrab_key(m_connection, grabbed.keycode, m_root, grabbed.modifiers | subset);
		subset = (subset - locks) & locks;
	} while(subset != 0);
	// Wait until the server has done it, so that another program can take the combination right away.
	free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

int X11Hotkey::GetEventDescriptor() {
	return xcb_connection_has_error(m_connection)? -1 : xcb_get_file_descriptor(m_connection);
}

std::vector<HotkeyCombination> X11Hotkey::ReadPressed() {
	std::vector<HotkeyCombination> pressed;
	while(xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
		uint8_t type = event->response_type & 0x7f;
		if(type == XCB_KEY_PRESS) {
			xcb_key_press_event_t* key = reinterpret_cast<xcb_key_press_event_t*>(event);
			bool repeat = m_key_down[key->detail] || (!m_detectable_repeat && m_last_was_release &&
													   m_last_release_keycode == key->detail && m_last_release_time == key->time);
			m_key_down[key->detail] = true;
			m_last_was_release = false;
			if(!repeat) {
				// The state is that of the modifiers before this press; the locks may be in any state.
				for(const Grabbed& grabbed : m_grabbed) {
					if(grabbed.keycode == key->detail && (key->state & ALL_MODIFIERS & ~grabbed.lock_modifiers) == grabbed.modifiers) {
						pressed.push_back(grabbed.combination);
						break;
					}
				}
			}
		} else if(type == XCB_KEY_RELEASE) {
			xcb_key_release_event_t* key = reinterpret_cast<xcb_key_release_event_t*>(event);
			m_key_down[key->detail] = false;
			m_last_was_release = true;
			m_last_release_keycode = key->detail;
			m_last_release_time = key->time;
		}
		// Everything else (errors of ungrab requests, mapping notifications) needs no answer.
		free(event);
	}
	return pressed;
}

std::unique_ptr<HotkeyService> CreateHotkeyService(std::string* error) {
	// A grab on the X server of a Wayland session sees only keys typed into X programs.
	if(GetDisplaySession() == DisplaySession::WAYLAND) {
		*error = "a Wayland session lets no program take keys from the others; a shortcut in the desktop's own keyboard settings "
				 "can run \"vistrel --control start\" and the like instead";
		return nullptr;
	}
	return X11Hotkey::Open(nullptr, error);
}

}
