#pragma once

#include "platform/PipeWireScreen.h"
#include "platform/ScreenCast.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

// A screen cast through the desktop portal (org.freedesktop.portal.ScreenCast on the session bus):
// a session, the sources the user may choose from, the system's dialog, then the chosen stream's
// PipeWire remote, consumed by PipeWireScreen. A thread of its own talks to the bus (the dialog may
// stay open for long, and the GUI must go on meanwhile) and afterwards listens for the system closing
// the session.
//
// The bus is reached with sd-bus rather than the GUI toolkit's D-Bus module: the platform layer uses no
// GUI toolkit, and sd-bus comes with every systemd-based system.
class PortalScreenCast : public ScreenCast {

public:
	// The portal's source types and cursor modes (bit values of its interface).
	enum : uint32_t {
		SOURCE_MONITOR = 1,
		SOURCE_WINDOW = 2,
		CURSOR_HIDDEN = 1,
		CURSOR_EMBEDDED = 2,
		CURSOR_METADATA = 4,
	};

	// What a request's Response said.
	struct Response {
		uint32_t code = 2; // 0 done, 1 cancelled by the user, 2 ended otherwise
		std::string session_handle, restore_token;
		struct Stream {
			uint32_t node_id;
			int32_t width, height;
		};
		std::vector<Stream> streams;
	};

private:
	// Immutable after construction.
	ScreenCastOptions m_options;
	int m_event_fd;

	std::thread m_thread;
	std::atomic<bool> m_stop;

	// Used by the thread only.
	sd_bus* m_bus;
	std::string m_portal; // the portal's unique bus name
	std::string m_session_handle;
	unsigned int m_request_counter;

	// --- guarded by m_mutex: what the GUI thread reads.
	std::mutex m_mutex;
	State m_state;
	UserText m_error;
	std::string m_restore_token;
	std::shared_ptr<PipeWireScreen> m_screen;

public:
	explicit PortalScreenCast(const ScreenCastOptions& options);
	~PortalScreenCast() override;

	int GetEventDescriptor() override { return m_event_fd; }
	State GetState() override;
	UserText GetError() override;
	std::string GetRestoreToken() override;
	std::shared_ptr<ScreenPlatform> GetScreen() override;

	// The cursor mode to ask for, of those available (bits above).
	static uint32_t ChooseCursorMode(uint32_t available, bool record_cursor);

private:
	void SetState(State state, const UserText& error = UserText());
	// The state, without touching the descriptor (any thread).
	State GetStateLocked();
	void Run();
	// The steps of the thread; false (with the state set) when the cast can't go on.
	bool Connect();
	bool CallRequest(const char* method, const std::map<std::string, uint32_t>& numbers,
					 const std::map<std::string, std::string>& strings, bool with_parent_window, Response* response);
	bool OpenRemote(int* fd);
	// Until the system closes the session (which ends `stream` too) or this object goes away.
	void WaitForEnd(PipeWireScreen* stream);
	void CloseSession();

};

}
