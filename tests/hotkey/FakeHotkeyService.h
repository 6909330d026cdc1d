#pragma once

#include "platform/GlobalHotkey.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

// A keyboard and window system in memory. Like a real service it reports only presses of grabbed
// combinations; combinations in `refused` are held by "another program" and can't be grabbed, those in
// `invalid` are not accepted by the system. With
// a descriptor, an eventfd becomes readable when presses wait; without, the listener must poll.
struct FakeHotkeyState {
	std::vector<Platform::HotkeyCombination> grabbed, refused, invalid, pending;
	int grab_calls = 0, release_calls = 0;
	int descriptor = -1;

	bool IsGrabbed(const Platform::HotkeyCombination& combination) const {
		return std::find(grabbed.begin(), grabbed.end(), combination) != grabbed.end();
	}
	void Press(const Platform::HotkeyCombination& combination) {
		if(!IsGrabbed(combination))
			return;
		pending.push_back(combination);
		if(descriptor >= 0) {
			uint64_t one = 1;
			(void) !write(descriptor, &one, sizeof(one));
		}
	}
};

class FakeHotkeyService : public Platform::HotkeyService {

private:
	std::shared_ptr<FakeHotkeyState> m_state;

public:
	FakeHotkeyService(std::shared_ptr<FakeHotkeyState> state, bool with_descriptor) : m_state(std::move(state)) {
		if(with_descriptor)
			m_state->descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	}
	~FakeHotkeyService() override {
		if(m_state->descriptor >= 0)
			close(m_state->descriptor);
		m_state->descriptor = -1;
	}

	GrabResult Grab(const Platform::HotkeyCombination& combination) override {
		++m_state->grab_calls;
		if(std::find(m_state->refused.begin(), m_state->refused.end(), combination) != m_state->refused.end())
			return GrabResult::IN_USE;
		if(std::find(m_state->invalid.begin(), m_state->invalid.end(), combination) != m_state->invalid.end())
			return GrabResult::REFUSED;
		if(!m_state->IsGrabbed(combination))
			m_state->grabbed.push_back(combination);
		return GrabResult::GRABBED;
	}
	void Release(const Platform::HotkeyCombination& combination) override {
		++m_state->release_calls;
		auto it = std::find(m_state->grabbed.begin(), m_state->grabbed.end(), combination);
		if(it != m_state->grabbed.end())
			m_state->grabbed.erase(it);
	}
	int GetEventDescriptor() override {
		return m_state->descriptor;
	}
	std::vector<Platform::HotkeyCombination> ReadPressed() override {
		if(m_state->descriptor >= 0) {
			uint64_t count;
			(void) !read(m_state->descriptor, &count, sizeof(count));
		}
		std::vector<Platform::HotkeyCombination> pressed;
		pressed.swap(m_state->pending);
		return pressed;
	}

};
