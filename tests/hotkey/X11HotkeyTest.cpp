// Global hotkeys on a private X server: the listener with the real service, keys pressed through
// XTest from a connection of the test's own, other programs played by plain XCB connections.
//
// A "fence" combination bound beside the one under test is pressed after it: the server delivers
// events in order, so once the fence has fired, every event of the combination under test has been
// handled, and a count that stayed at zero means something.
#include "gui/HotkeyListener.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace {

using Platform::HOTKEY_MODIFIER_ALT;
using Platform::HOTKEY_MODIFIER_CTRL;
using Platform::HOTKEY_MODIFIER_SHIFT;
using Platform::HOTKEY_MODIFIER_SUPER;

constexpr unsigned int CTRL_SHIFT = HOTKEY_MODIFIER_CTRL | HOTKEY_MODIFIER_SHIFT;
constexpr Hotkey CTRL_SHIFT_R{0x52, CTRL_SHIFT}, FENCE{0x30, HOTKEY_MODIFIER_CTRL | HOTKEY_MODIFIER_ALT};

const QString REFUSED_WARNING =
	"[HotkeyListener::GrabHotkey] Warning: Can't register hotkey, it may already be in use by another application.";

// The test's own keyboard: XTest input and the server's keyboard settings.
class XKeyboard {
public:
	Display* display = XOpenDisplay(nullptr);
	XKeyboard() {
		// Quick auto-repeat, so that holding a key for a second sends dozens of repeats.
		XAutoRepeatOn(display);
		XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 20);
		XSync(display, False);
	}
	~XKeyboard() { XCloseDisplay(display); }
	KeyCode Code(KeySym keysym) { return XKeysymToKeycode(display, keysym); }
	void Key(KeySym keysym, bool down) {
		XTestFakeKeyEvent(display, Code(keysym), down, 0);
		XSync(display, False);
	}
	void Tap(KeySym keysym) {
		Key(keysym, true);
		Key(keysym, false);
	}
	// Presses the combination's modifiers and key, keeps them down for `hold_ms` while the event loop
	// runs, and releases them in reverse order.
	void Press(const Hotkey& hotkey, int hold_ms = 0) {
		std::vector<KeySym> keys;
		if(hotkey.modifiers & HOTKEY_MODIFIER_SHIFT)
			keys.push_back(XK_Shift_L);
		if(hotkey.modifiers & HOTKEY_MODIFIER_CTRL)
			keys.push_back(XK_Control_L);
		if(hotkey.modifiers & HOTKEY_MODIFIER_ALT)
			keys.push_back(XK_Alt_L);
		if(hotkey.modifiers & HOTKEY_MODIFIER_SUPER)
			keys.push_back(XK_Super_L);
		// Letters and digits: the keysym of the unshifted key.
		keys.push_back((hotkey.key >= 'A' && hotkey.key <= 'Z')? hotkey.key + 0x20 : hotkey.key);
		for(KeySym key : keys)
			Key(key, true);
		if(hold_ms > 0)
			QTest::qWait(hold_ms);
		for(auto it = keys.rbegin(); it != keys.rend(); ++it)
			Key(*it, false);
	}
	unsigned int LockedModifiers() {
		XkbStateRec state;
		XkbGetState(display, XkbUseCoreKbd, &state);
		return state.locked_mods;
	}
	// Moves Num Lock to another modifier of the core modifier mapping (index 3 = Mod1 ... 7 = Mod5).
	bool MoveNumLock(int from, int to) {
		XModifierKeymap* map = XGetModifierMapping(display);
		map = XDeleteModifiermapEntry(map, Code(XK_Num_Lock), from);
		map = XInsertModifiermapEntry(map, Code(XK_Num_Lock), to);
		bool moved = XSetModifierMapping(display, map) == MappingSuccess;
		XFreeModifiermap(map);
		XSync(display, False);
		return moved;
	}
};

// Another X client that wants key grabs of its own.
class OtherClient {
public:
	xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
	xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
	~OtherClient() { xcb_disconnect(connection); }
	bool Grab(KeyCode keycode, uint16_t modifiers) {
		xcb_generic_error_t* error = xcb_request_check(connection, xcb_grab_key_checked(
			connection, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
		free(error);
		return error == nullptr;
	}
};

// A callback that counts its triggers.
struct Counted {
	HotkeyCallback callback;
	int count = 0;
	Counted() { QObject::connect(&callback, &HotkeyCallback::Triggered, [this]() { ++count; }); }
};

// Presses the fence and waits until it has fired.
::testing::AssertionResult PassFence(XKeyboard& keyboard, Counted& fence) {
	int before = fence.count;
	keyboard.Press(FENCE);
	if(!QTest::qWaitFor([&]() { return fence.count > before; }, 5000))
		return ::testing::AssertionFailure() << "the fence combination did not fire";
	return ::testing::AssertionSuccess();
}

TEST(X11Hotkey, EachPressFiresOnceWhateverTheLocksAndHowLongItIsHeld) {
	VISTREL_REQUIRE_X_SERVER();
	XKeyboard keyboard;
	XKeyboardState control;
	XGetKeyboardControl(keyboard.display, &control);
	ASSERT_EQ(control.global_auto_repeat, AutoRepeatModeOn);

	const struct {
		const char* name;
		Hotkey hotkey;
		std::vector<KeySym> locks;
		unsigned int locked_modifiers;
		int hold_ms;
		bool num_lock_on_mod3;
	} cases[] = {
		{"tap", CTRL_SHIFT_R, {}, 0, 0, false},
		{"held with auto-repeat", CTRL_SHIFT_R, {}, 0, 1000, false},
		{"Num Lock on", CTRL_SHIFT_R, {XK_Num_Lock}, Mod2Mask, 0, false},
		{"Caps Lock on", CTRL_SHIFT_R, {XK_Caps_Lock}, LockMask, 0, false},
		{"both locks on, held", CTRL_SHIFT_R, {XK_Num_Lock, XK_Caps_Lock}, Mod2Mask | LockMask, 1000, false},
		{"Alt + Super + digit", Hotkey{'5', HOTKEY_MODIFIER_ALT | HOTKEY_MODIFIER_SUPER}, {}, 0, 0, false},
		{"Num Lock on Mod3", CTRL_SHIFT_R, {XK_Num_Lock}, Mod3Mask, 0, true},
	};
	for(const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// The keyboard goes back to no locks and Num Lock on Mod2, also when a case fails half-way.
		struct Restore {
			XKeyboard& keyboard;
			bool moved;
			~Restore() {
				XkbLockModifiers(keyboard.display, XkbUseCoreKbd, 0xff, 0);
				if(moved)
					keyboard.MoveNumLock(Mod3MapIndex, Mod2MapIndex);
				XSync(keyboard.display, False);
			}
		} restore{keyboard, c.num_lock_on_mod3};
		if(c.num_lock_on_mod3) {
			ASSERT_TRUE(keyboard.MoveNumLock(Mod2MapIndex, Mod3MapIndex));
		}
		for(KeySym lock : c.locks)
			keyboard.Tap(lock);
		ASSERT_EQ(keyboard.LockedModifiers(), c.locked_modifiers);

		// Grabs are made with the keyboard as it is now.
		HotkeyListener listener;
		Counted hotkey, fence;
		hotkey.callback.Bind(c.hotkey.key, c.hotkey.modifiers);
		fence.callback.Bind(FENCE.key, FENCE.modifiers);
		ASSERT_TRUE(listener.IsGrabbed(c.hotkey));

		keyboard.Press(c.hotkey, c.hold_ms);
		ASSERT_TRUE(PassFence(keyboard, fence));
		EXPECT_EQ(hotkey.count, 1);
		keyboard.Press(c.hotkey);
		ASSERT_TRUE(PassFence(keyboard, fence));
		EXPECT_EQ(hotkey.count, 2) << "a second press fires again";
	}
}

TEST(X11Hotkey, ReleasedCombinationStopsFiringAndIsFreeForOthers) {
	VISTREL_REQUIRE_X_SERVER();
	XKeyboard keyboard;
	HotkeyListener listener;
	Counted hotkey, fence;
	hotkey.callback.Bind(CTRL_SHIFT_R.key, CTRL_SHIFT_R.modifiers);
	fence.callback.Bind(FENCE.key, FENCE.modifiers);
	keyboard.Press(CTRL_SHIFT_R);
	ASSERT_TRUE(PassFence(keyboard, fence));
	ASSERT_EQ(hotkey.count, 1);

	hotkey.callback.Unbind();
	EXPECT_FALSE(listener.IsGrabbed(CTRL_SHIFT_R));
	keyboard.Press(CTRL_SHIFT_R);
	ASSERT_TRUE(PassFence(keyboard, fence));
	EXPECT_EQ(hotkey.count, 1);
	OtherClient other;
	for(uint16_t locks : {0, int(LockMask), int(Mod2Mask), int(LockMask | Mod2Mask)})
		EXPECT_TRUE(other.Grab(keyboard.Code(XK_r), ControlMask | ShiftMask | locks)) << "locks " << locks;
}

TEST(X11Hotkey, CombinationHeldByAnotherClientIsRefusedWhole) {
	VISTREL_REQUIRE_X_SERVER();
	XKeyboard keyboard;
	// The other client holds the combination only with Num Lock on: the states that could be grabbed
	// must not stay grabbed.
	OtherClient holder;
	ASSERT_TRUE(holder.Grab(keyboard.Code(XK_r), ControlMask | ShiftMask | Mod2Mask));

	testsupport::LogCapture log;
	HotkeyListener listener;
	Counted hotkey;
	hotkey.callback.Bind(CTRL_SHIFT_R.key, CTRL_SHIFT_R.modifiers);
	EXPECT_FALSE(listener.IsGrabbed(CTRL_SHIFT_R));
	EXPECT_EQ(log.Count(REFUSED_WARNING), 1) << log.Dump().toStdString();

	OtherClient other;
	EXPECT_TRUE(other.Grab(keyboard.Code(XK_r), ControlMask | ShiftMask));
	EXPECT_TRUE(other.Grab(keyboard.Code(XK_r), ControlMask | ShiftMask | LockMask));
}

}
