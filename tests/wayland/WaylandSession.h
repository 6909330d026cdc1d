#pragma once

// What the tests of this folder share: they run inside scripts/wayland-session.sh (a private headless
// compositor with one output, the desktop portal, PipeWire and its PulseAudio server), start the paint
// client in it, and drive the compositor through swaymsg.
#include "PaintColours.h"
#include "e2e/ProgramDriver.h"
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace wayland_test {

// The session's output and its size (scripts/wayland-session.sh --size, as CMake passes it).
constexpr int OUTPUT_WIDTH = 1280, OUTPUT_HEIGHT = 720;

inline std::string OutputName() {
	const char* name = getenv("VISTREL_WAYLAND_OUTPUT");
	return (name != nullptr)? name : "";
}

// Runs swaymsg with `args`; its output in `output`. True on success.
inline bool Swaymsg(const std::vector<std::string>& args, std::string* output = nullptr) {
	std::vector<std::string> argv = {"swaymsg"};
	argv.insert(argv.end(), args.begin(), args.end());
	std::string text;
	int status = testsupport::RunCommand(argv, {}, &text);
	if(output != nullptr)
		*output = text;
	return status == 0;
}

// Ends every screen cast as the system does when the user stops sharing from the desktop: the
// portal's back-end closes its sessions. True when there was one to close.
inline bool EndScreenCasts() {
	const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
	if(bus == nullptr)
		return false;
	const std::string backend = "org.freedesktop.impl.portal.desktop.wlr";
	std::string tree;
	if(testsupport::RunCommand({"busctl", std::string("--address=") + bus, "tree", "--list", backend}, {}, &tree) != 0)
		return false;
	bool closed = false;
	size_t begin = 0;
	while(begin < tree.size()) {
		size_t end = tree.find('\n', begin);
		if(end == std::string::npos)
			end = tree.size();
		std::string path = tree.substr(begin, end - begin);
		begin = end + 1;
		if(path.find("/desktop/session/") == std::string::npos || path.find("vistrel_session") == std::string::npos)
			continue;
		std::string output;
		closed |= testsupport::RunCommand({"busctl", std::string("--address=") + bus, "call", backend, path,
										   "org.freedesktop.impl.portal.Session", "Close"}, {}, &output) == 0;
	}
	return closed;
}

using e2e::WaitFor;

// What the real program needs of the session beyond the test driver's defaults: the Wayland plug-in
// and the session's bus (the driver's default keeps programs off the developer's own).
inline std::vector<std::string> ProgramEnvironment() {
	return {"QT_QPA_PLATFORM=wayland", std::string("DBUS_SESSION_BUS_ADDRESS=") + getenv("DBUS_SESSION_BUS_ADDRESS")};
}

// Waits until `fd` is readable or `timeout_ms` passed.
inline bool WaitReadable(int fd, int timeout_ms) {
	pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, timeout_ms) > 0;
}

// The paint client, full-screen on the output.
class PaintClient {
	testsupport::ChildProcess m_process;
public:
	bool Start() {
		return m_process.Start({VISTREL_PAINT_CLIENT}, {"QT_QPA_PLATFORM=wayland"});
	}
	bool IsRunning() { return m_process.IsRunning(); }
};

}

// In a test body: skip (or, under CI, fail) outside the private Wayland session.
#define VISTREL_REQUIRE_WAYLAND_SESSION() \
	do { \
		if(wayland_test::OutputName().empty()) { \
			if(testsupport::InCI()) \
				FAIL() << "not in a Wayland test session (run through scripts/wayland-session.sh)"; \
			else \
				GTEST_SKIP() << "not in a Wayland test session (run through scripts/wayland-session.sh)"; \
		} \
	} while(0)
