#include "platform/win/Win32Hotkey.h"

#include "platform/win/Win32SocketPair.h"

#include <winsock2.h>
#include <windows.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VistrelHotkeyWindow";

// Requests that the caller's thread sends to the window's thread (SendMessageW waits for them).
// Register and unregister: lParam points to a Registration. Shut down: no parameters.
constexpr UINT MESSAGE_REGISTER = WM_APP + 1;
constexpr UINT MESSAGE_UNREGISTER = WM_APP + 2;
constexpr UINT MESSAGE_SHUT_DOWN = WM_APP + 3;

// Polls the keys of combinations that fired until they are up again.
constexpr UINT_PTR HELD_TIMER = 1;
constexpr UINT HELD_POLL_MS = 15;

// Registration ids that applications may use.
constexpr int FIRST_ID = 1, LAST_ID = 0xbfff;

constexpr uint32_t ALL_MODIFIERS = HOTKEY_MODIFIER_SHIFT | HOTKEY_MODIFIER_CTRL | HOTKEY_MODIFIER_ALT | HOTKEY_MODIFIER_SUPER;

UINT WindowsModifiers(uint32_t modifiers) {
	UINT flags = 0;
	if(modifiers & HOTKEY_MODIFIER_SHIFT)
		flags |= MOD_SHIFT;
	if(modifiers & HOTKEY_MODIFIER_CTRL)
		flags |= MOD_CONTROL;
	if(modifiers & HOTKEY_MODIFIER_ALT)
		flags |= MOD_ALT;
	if(modifiers & HOTKEY_MODIFIER_SUPER)
		flags |= MOD_WIN;
	return flags;
}

struct Registration {
	int id;
	HotkeyCombination combination;
};

}

struct Win32Hotkey::Internal {

	// Immutable after Open.
	std::thread thread;
	HWND window = nullptr;
	bool winsock = false;
	SOCKET read_end = INVALID_SOCKET, write_end = INVALID_SOCKET;

	// Caller's thread only.
	int next_id = FIRST_ID;

	// --- Guarded by `mutex`: the registrations (changed only on the window's thread, so a press is never
	// missed between a registration and its entry here) and the presses not yet read.
	std::mutex mutex;
	std::map<int, HotkeyCombination> registrations;
	std::vector<HotkeyCombination> pressed;

	// Window's thread only: the registrations that fired and whose key has not been seen up since. Windows
	// drops the repeats of a held combination itself (MOD_NOREPEAT), but not every implementation of its
	// interface does (Wine sends one WM_HOTKEY per auto-repeat): a press while the key is still down is a
	// repeat here too.
	std::map<int, UINT> held;

	// The window's thread: creates the window, reports the outcome (empty or the reason) and runs the
	// window's message loop until it is shut down.
	void Run(std::promise<std::string>* started) {
		WNDCLASSW window_class = {};
		window_class.lpfnWndProc = WindowProc;
		window_class.hInstance = GetModuleHandleW(nullptr);
		window_class.lpszClassName = WINDOW_CLASS;
		if(RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
			started->set_value("can't register the hotkey window class (error " + std::to_string(GetLastError()) + ")");
			return;
		}
		window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
		if(window == nullptr) {
			started->set_value("can't create the hotkey window (error " + std::to_string(GetLastError()) + ")");
			return;
		}
		started->set_value(std::string());
		MSG message;
		while(GetMessageW(&message, nullptr, 0, 0) > 0)
			DispatchMessageW(&message);
	}

	void OnHotkey(int id) {
		if(held.count(id) != 0)
			return;
		std::lock_guard<std::mutex> lock(mutex);
		auto it = registrations.find(id);
		// A press that was queued before its combination was released is not one any more.
		if(it == registrations.end())
			return;
		if(held.empty())
			SetTimer(window, HELD_TIMER, HELD_POLL_MS, nullptr);
		held[id] = UINT(it->second.key);
		bool was_empty = pressed.empty();
		pressed.push_back(it->second);
		if(was_empty) {
			char c = 'h';
			send(write_end, &c, 1, 0);
		}
	}

	static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
		if(message == WM_NCCREATE)
			SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
		Internal* self = reinterpret_cast<Internal*>(GetWindowLongPtrW(window, GWLP_USERDATA));
		if(self == nullptr)
			return DefWindowProcW(window, message, wparam, lparam);
		switch(message) {
			case WM_HOTKEY: {
				self->OnHotkey(int(wparam));
				return 0;
			}
			case WM_TIMER: {
				if(wparam != HELD_TIMER)
					break;
				for(auto it = self->held.begin(); it != self->held.end(); ) {
					if(GetAsyncKeyState(int(it->second)) & 0x8000)
						++it;
					else
						it = self->held.erase(it);
				}
				if(self->held.empty())
					KillTimer(window, HELD_TIMER);
				return 0;
			}
			case MESSAGE_REGISTER: {
				const Registration* registration = reinterpret_cast<const Registration*>(lparam);
				if(!RegisterHotKey(window, registration->id, WindowsModifiers(registration->combination.modifiers) | MOD_NOREPEAT,
								   registration->combination.key))
					return LRESULT((GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED)? GrabResult::IN_USE : GrabResult::REFUSED);
				std::lock_guard<std::mutex> lock(self->mutex);
				self->registrations[registration->id] = registration->combination;
				return LRESULT(GrabResult::GRABBED);
			}
			case MESSAGE_UNREGISTER: {
				const Registration* registration = reinterpret_cast<const Registration*>(lparam);
				UnregisterHotKey(window, registration->id);
				self->held.erase(registration->id);
				std::lock_guard<std::mutex> lock(self->mutex);
				self->registrations.erase(registration->id);
				return 0;
			}
			case MESSAGE_SHUT_DOWN: {
				{
					std::lock_guard<std::mutex> lock(self->mutex);
					for(const auto& registration : self->registrations)
						UnregisterHotKey(window, registration.first);
					self->registrations.clear();
				}
				DestroyWindow(window);
				PostQuitMessage(0);
				return 0;
			}
			default: {
				break;
			}
		}
		return DefWindowProcW(window, message, wparam, lparam);
	}

};

Win32Hotkey::Win32Hotkey() : m_internal(std::make_unique<Internal>()) {}

Win32Hotkey::~Win32Hotkey() {
	Internal& internal = *m_internal;
	if(internal.window != nullptr)
		SendMessageW(internal.window, MESSAGE_SHUT_DOWN, 0, 0);
	if(internal.thread.joinable())
		internal.thread.join();
	if(internal.read_end != INVALID_SOCKET)
		closesocket(internal.read_end);
	if(internal.write_end != INVALID_SOCKET)
		closesocket(internal.write_end);
	if(internal.winsock)
		WSACleanup();
}

std::unique_ptr<Win32Hotkey> Win32Hotkey::Open(std::string* error) {
	std::unique_ptr<Win32Hotkey> hotkey(new Win32Hotkey());
	Internal& internal = *hotkey->m_internal;
	WSADATA data;
	if(WSAStartup(MAKEWORD(2, 2), &data) != 0) {
		*error = "can't start Windows Sockets";
		return nullptr;
	}
	internal.winsock = true;
	if(!MakeLoopbackSocketPair(&internal.read_end, &internal.write_end)) {
		*error = "can't create a loopback socket pair for the hotkey events";
		return nullptr;
	}
	std::promise<std::string> started;
	std::future<std::string> outcome = started.get_future();
	internal.thread = std::thread(&Internal::Run, &internal, &started);
	std::string reason = outcome.get();
	if(!reason.empty()) {
		*error = reason;
		return nullptr;
	}
	return hotkey;
}

HotkeyService::GrabResult Win32Hotkey::Grab(const HotkeyCombination& combination) {
	Internal& internal = *m_internal;
	if((combination.modifiers & ~ALL_MODIFIERS) != 0 || combination.key == 0 || combination.key > 0xfe)
		return GrabResult::REFUSED;
	Registration registration{0, combination};
	{
		std::lock_guard<std::mutex> lock(internal.mutex);
		for(const auto& existing : internal.registrations) {
			if(existing.second == combination)
				return GrabResult::GRABBED;
		}
		// Ids go up; after the last one they start again from the first that is free.
		int tries = LAST_ID - FIRST_ID + 1;
		while(internal.registrations.count(internal.next_id) != 0 && --tries > 0)
			internal.next_id = (internal.next_id == LAST_ID)? FIRST_ID : internal.next_id + 1;
		registration.id = internal.next_id;
		internal.next_id = (internal.next_id == LAST_ID)? FIRST_ID : internal.next_id + 1;
	}
	return GrabResult(SendMessageW(internal.window, MESSAGE_REGISTER, 0, reinterpret_cast<LPARAM>(&registration)));
}

void Win32Hotkey::Release(const HotkeyCombination& combination) {
	Internal& internal = *m_internal;
	Registration registration{-1, combination};
	{
		std::lock_guard<std::mutex> lock(internal.mutex);
		for(const auto& existing : internal.registrations) {
			if(existing.second == combination) {
				registration.id = existing.first;
				break;
			}
		}
	}
	if(registration.id >= 0)
		SendMessageW(internal.window, MESSAGE_UNREGISTER, 0, reinterpret_cast<LPARAM>(&registration));
}

int Win32Hotkey::GetEventDescriptor() {
	return int(m_internal->read_end);
}

std::vector<HotkeyCombination> Win32Hotkey::ReadPressed() {
	Internal& internal = *m_internal;
	// Drain the wake-up bytes first: a press queued after this still leaves a byte to wake the caller.
	char buffer[64];
	while(recv(internal.read_end, buffer, sizeof(buffer), 0) > 0) {}
	std::vector<HotkeyCombination> pressed;
	std::lock_guard<std::mutex> lock(internal.mutex);
	pressed.swap(internal.pressed);
	return pressed;
}

std::unique_ptr<HotkeyService> CreateHotkeyService(std::string* error) {
	return Win32Hotkey::Open(error);
}

}
