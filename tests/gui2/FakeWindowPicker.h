#pragma once

#include "platform/WindowPicker.h"

#include <vector>

// A scripted desktop for area selection: a cursor position and a stack of windows, the topmost first.
// Windows can vanish between listing and querying, as real ones do.
class FakeWindowPicker : public Platform::WindowPicker {

public:
	struct Window {
		Platform::WindowInfo info;
		bool gone = false; // listed, but closed before its details are asked for
	};

	struct State {
		int32_t cursor_x = 0, cursor_y = 0;
		bool cursor_known = true;
		std::vector<Window> windows;
	};

private:
	State* m_state;

public:
	// The state stays with the test, so it can move the cursor while the overlay owns the picker.
	explicit FakeWindowPicker(State* state) : m_state(state) {}

	bool GetCursorPosition(int32_t* x, int32_t* y) override {
		if(!m_state->cursor_known)
			return false;
		*x = m_state->cursor_x;
		*y = m_state->cursor_y;
		return true;
	}

	std::vector<uint64_t> GetWindowsTopToBottom() override {
		std::vector<uint64_t> handles;
		for(size_t i = 0; i < m_state->windows.size(); ++i) {
			handles.push_back(i + 1);
		}
		return handles;
	}

	bool GetWindowInfo(uint64_t window, Platform::WindowInfo* info) override {
		if(window == 0 || window > m_state->windows.size() || m_state->windows[window - 1].gone)
			return false;
		*info = m_state->windows[window - 1].info;
		return true;
	}

};
