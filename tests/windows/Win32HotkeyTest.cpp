// Global hotkeys typed on the X display from the Linux side through XTest (the helper that the test
// script starts, tests/windows/XTestKeys.c), as a user at the keyboard would. Under Wine, key events
// reach Windows programs only through a window of theirs that has the X input focus, so the test
// shows a window of its own under the pointer; the hotkeys belong to the service's hidden window.
#include "platform/GlobalHotkey.h"

#include "XTestHelper.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace Platform {

void PrintTo(const HotkeyCombination& combination, std::ostream* out) {
	*out << "{key 0x" << std::hex << combination.key << ", modifiers " << std::dec << combination.modifiers << "}";
}

}

namespace {

using Platform::HotkeyCombination;
using Platform::HotkeyService;
using GrabResult = Platform::HotkeyService::GrabResult;

constexpr HotkeyCombination CTRL_SHIFT_R = {0x52, Platform::HOTKEY_MODIFIER_CTRL | Platform::HOTKEY_MODIFIER_SHIFT};
constexpr HotkeyCombination ALT_9 = {0x39, Platform::HOTKEY_MODIFIER_ALT};

#define REQUIRE_KEY_TYPER(typer) \
	do { \
		if(!(typer).Connected()) \
			GTEST_SKIP() << "no XTest helper (VISTREL_XTEST_KEYS_PORT is not set): run through scripts/test-windows.sh"; \
	} while(false)

// A visible window of the test under the pointer, so that Wine gets the key events; it counts the key-down
// messages it receives per virtual key.
class FocusWindow {
private:
	HWND m_window = nullptr;
	static inline std::vector<WPARAM> s_key_downs;

	static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
		if(message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
			s_key_downs.push_back(wparam);
		return DefWindowProcW(window, message, wparam, lparam);
	}

public:
	FocusWindow() {
		WNDCLASSW window_class = {};
		window_class.lpfnWndProc = Proc;
		window_class.hInstance = GetModuleHandleW(nullptr);
		window_class.lpszClassName = L"VistrelHotkeyTestWindow";
		window_class.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
		RegisterClassW(&window_class);
		m_window = CreateWindowExW(0, window_class.lpszClassName, L"Hotkey test", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
								   GetModuleHandleW(nullptr), nullptr);
		ShowWindow(m_window, SW_SHOW);
		SetForegroundWindow(m_window);
		SetFocus(m_window);
		Pump(300);
	}
	~FocusWindow() {
		DestroyWindow(m_window);
		Pump(50);
	}
	bool Exists() const { return m_window != nullptr; }

	// Dispatches the test thread's messages for `ms` milliseconds.
	static void Pump(int ms) {
		DWORD end = GetTickCount() + DWORD(ms);
		for( ; ; ) {
			MSG message;
			while(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
				TranslateMessage(&message);
				DispatchMessageW(&message);
			}
			if(int(end - GetTickCount()) <= 0)
				return;
			MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
		}
	}

	static void ClearKeys() { s_key_downs.clear(); }
	static int KeyDowns(WPARAM key) {
		int count = 0;
		for(WPARAM k : s_key_downs)
			count += (k == key);
		return count;
	}
};

// Waits up to `ms` for the service's descriptor to become readable, pumping the test window's messages,
// and returns what ReadPressed gives then; also whether the descriptor became readable.
std::vector<HotkeyCombination> WaitForPresses(HotkeyService& service, int ms, bool* readable) {
	*readable = false;
	DWORD end = GetTickCount() + DWORD(ms);
	SOCKET descriptor = SOCKET(service.GetEventDescriptor());
	while(int(end - GetTickCount()) > 0) {
		FocusWindow::Pump(10);
		fd_set set;
		FD_ZERO(&set);
		FD_SET(descriptor, &set);
		timeval timeout = {0, 10000};
		if(select(0, &set, nullptr, nullptr, &timeout) == 1) {
			*readable = true;
			break;
		}
	}
	// Presses that arrive together with the first one.
	FocusWindow::Pump(100);
	return service.ReadPressed();
}

std::unique_ptr<HotkeyService> OpenService() {
	std::string error;
	std::unique_ptr<HotkeyService> service = Platform::CreateHotkeyService(&error);
	EXPECT_NE(service, nullptr) << error;
	if(service != nullptr) {
		EXPECT_GE(service->GetEventDescriptor(), 0);
	}
	return service;
}

struct PressCase {
	const char* what;
	const char* request;
	// What fires, in order.
	std::vector<HotkeyCombination> expected;
	// A key that reaches the window in front (0: none is checked); a grabbed combination never does.
	WPARAM reaches_window;
};

// Keys typed through XTest into the test's own window under the pointer, with a hotkey service that
// holds Ctrl+Shift+R.
class Win32HotkeyTyped : public testing::Test {
protected:
	XTestHelper typer;
	FocusWindow window;
	std::unique_ptr<HotkeyService> service;

	void SetUp() override {
		REQUIRE_KEY_TYPER(typer);
		ASSERT_TRUE(window.Exists());
		ASSERT_EQ(typer.Request("move 300 250"), "ok");
		service = OpenService();
		ASSERT_NE(service, nullptr);
		ASSERT_EQ(service->Grab(CTRL_SHIFT_R), GrabResult::GRABBED);
	}
};

TEST_F(Win32HotkeyTyped, FiresOnKeyPressTypedThroughXTest) {
	ASSERT_EQ(service->Grab(ALT_9), GrabResult::GRABBED);
	// Grabbing again is harmless.
	ASSERT_EQ(service->Grab(CTRL_SHIFT_R), GrabResult::GRABBED);

	const PressCase cases[] = {
		{"the combination", "keys Control_L Shift_L r", {CTRL_SHIFT_R}, 0},
		{"the other combination", "keys Alt_L 9", {ALT_9}, 0},
		{"held for a second: once", "hold 1000 Control_L Shift_L r", {CTRL_SHIFT_R}, 0},
		{"the key without its modifiers", "keys r", {}, 'R'},
		{"the key with only some of the modifiers", "keys Control_L r", {}, 'R'},
		{"the key with other modifiers", "keys Alt_L Shift_L r", {}, 0},
		{"the other combination's key alone", "keys 9", {}, '9'},
	};
	for(const PressCase& c : cases) {
		SCOPED_TRACE(c.what);
		FocusWindow::ClearKeys();
		ASSERT_EQ(typer.Request(c.request), "ok");
		bool readable;
		std::vector<HotkeyCombination> pressed = WaitForPresses(*service, c.expected.empty()? 700 : 3000, &readable);
		EXPECT_EQ(readable, !c.expected.empty()) << "the descriptor's readability";
		EXPECT_EQ(pressed, c.expected);
		if(c.reaches_window != 0) {
			EXPECT_GE(FocusWindow::KeyDowns(c.reaches_window), 1) << "the key did not reach the window: the typing is not seen at all";
		}
		if(!c.expected.empty()) {
			EXPECT_EQ(FocusWindow::KeyDowns('R') + FocusWindow::KeyDowns('9'), 0) << "the window in front received the hotkey's key";
		}
	}
}

// Caps Lock and Num Lock do not matter.
TEST_F(Win32HotkeyTyped, FiresWhateverTheLockKeys) {
	const char* locks[] = {"Caps_Lock", "Num_Lock"};
	for(const char* lock : locks) {
		SCOPED_TRACE(lock);
		ASSERT_EQ(typer.Request(std::string("keys ") + lock), "ok");
		ASSERT_EQ(typer.Request("keys Control_L Shift_L r"), "ok");
		bool readable;
		EXPECT_EQ(WaitForPresses(*service, 3000, &readable), std::vector<HotkeyCombination>{CTRL_SHIFT_R});
		// The lock goes off again.
		ASSERT_EQ(typer.Request(std::string("keys ") + lock), "ok");
		FocusWindow::Pump(100);
		service->ReadPressed();
	}
}

// Released, a combination fires no more and its key goes to the window in front again; grabbed again, it
// fires again.
TEST_F(Win32HotkeyTyped, ReleaseStopsIt) {
	ASSERT_EQ(service->Grab(ALT_9), GrabResult::GRABBED);
	bool readable;
	ASSERT_EQ(typer.Request("keys Control_L Shift_L r"), "ok");
	EXPECT_EQ(WaitForPresses(*service, 3000, &readable), std::vector<HotkeyCombination>{CTRL_SHIFT_R});

	service->Release(CTRL_SHIFT_R);
	// Releasing what is not grabbed does nothing.
	service->Release(CTRL_SHIFT_R);
	service->Release(HotkeyCombination{0x41, 0});
	FocusWindow::ClearKeys();
	ASSERT_EQ(typer.Request("keys Control_L Shift_L r"), "ok");
	EXPECT_EQ(WaitForPresses(*service, 700, &readable), std::vector<HotkeyCombination>{});
	EXPECT_FALSE(readable);
	EXPECT_GE(FocusWindow::KeyDowns('R'), 1) << "the released combination's key did not reach the window";
	// The other one still works.
	ASSERT_EQ(typer.Request("keys Alt_L 9"), "ok");
	EXPECT_EQ(WaitForPresses(*service, 3000, &readable), std::vector<HotkeyCombination>{ALT_9});

	ASSERT_EQ(service->Grab(CTRL_SHIFT_R), GrabResult::GRABBED);
	ASSERT_EQ(typer.Request("keys Control_L Shift_L r"), "ok");
	EXPECT_EQ(WaitForPresses(*service, 3000, &readable), std::vector<HotkeyCombination>{CTRL_SHIFT_R});
}

// A combination that someone else holds can't be grabbed until they let it go; combinations outside what
// the interface describes are refused.
TEST(Win32Hotkey, GrabRefusals) {
	std::unique_ptr<HotkeyService> holder = OpenService();
	std::unique_ptr<HotkeyService> service = OpenService();
	ASSERT_NE(holder, nullptr);
	ASSERT_NE(service, nullptr);
	ASSERT_EQ(holder->Grab(CTRL_SHIFT_R), GrabResult::GRABBED);
	EXPECT_EQ(service->Grab(CTRL_SHIFT_R), GrabResult::IN_USE);
	// The same key with other modifiers is another combination.
	EXPECT_EQ(service->Grab(HotkeyCombination{0x52, Platform::HOTKEY_MODIFIER_CTRL}), GrabResult::GRABBED);
	holder->Release(CTRL_SHIFT_R);
	EXPECT_EQ(service->Grab(CTRL_SHIFT_R), GrabResult::GRABBED);
	// A service that ends lets its combinations go.
	service.reset();
	EXPECT_EQ(holder->Grab(CTRL_SHIFT_R), GrabResult::GRABBED);

	const HotkeyCombination invalid[] = {{0x52, 16}, {0x52, 0x80000000u}, {0, Platform::HOTKEY_MODIFIER_CTRL}, {0x1ff, 0}};
	for(const HotkeyCombination& combination : invalid)
		EXPECT_EQ(holder->Grab(combination), GrabResult::REFUSED) << combination.key << " " << combination.modifiers;
}

}
