#include "platform/Display.h"

#include <windows.h>

namespace Platform {

bool ChooseDisplaySession(const std::string& forced, std::string* reason, std::string* error) {
	if(!forced.empty()) {
		*error = "Session types (" + forced + ") can only be chosen on Linux.";
		return false;
	}
	*reason = "Windows";
	return true;
}

DisplaySession GetDisplaySession() {
	return DisplaySession::WINDOWS;
}

std::string GetDisplaySessionReason() {
	return "Windows";
}

// A program in an interactive session always has the desktop of its window station; a service (or a
// program started in session 0) has one that no one sees, and its windows can't be shown.
bool HasDisplay() {
	HWINSTA station = GetProcessWindowStation();
	USEROBJECTFLAGS flags = {};
	if(station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr))
		return true;
	return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The window system's connection is part of the process on Windows: it never breaks under the program.
void KeepRunningWhenDisplayIsLost(void*) {}

}
