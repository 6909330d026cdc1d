#pragma once

#include <windows.h>

namespace Platform {

// Makes the calling thread see the desktop in physical pixels until the object goes out of scope, then
// restores what the thread saw before. Without it a process that has not declared itself DPI-aware
// gets scaled coordinates and scaled screen images on monitors above 100 %, and the screen and window
// services would disagree with each other and with the pixels. Does nothing on systems before Windows
// 10 1607, where only the process-wide setting exists.
class ScopedPhysicalPixels {

private:
	using SetContext = DPI_AWARENESS_CONTEXT (WINAPI*)(DPI_AWARENESS_CONTEXT);

	DPI_AWARENESS_CONTEXT m_previous;

public:
	ScopedPhysicalPixels() : m_previous(nullptr) {
		SetContext set = Function();
		if(set == nullptr)
			return;
		// The second version exists from Windows 10 1703 on; the first one gives the same coordinates.
		m_previous = set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
		if(m_previous == nullptr)
			m_previous = set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
	}
	~ScopedPhysicalPixels() {
		if(m_previous != nullptr)
			Function()(m_previous);
	}
	ScopedPhysicalPixels(const ScopedPhysicalPixels&) = delete;
	ScopedPhysicalPixels& operator=(const ScopedPhysicalPixels&) = delete;

private:
	static SetContext Function() {
		static const SetContext function = reinterpret_cast<SetContext>(
			reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
		return function;
	}

};

}
