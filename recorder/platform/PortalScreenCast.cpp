/*
 * Runs a desktop-portal screen cast on a worker thread that the constructor starts. The thread
 * connects to the session bus and reads the portal's offered source types, cursor modes and
 * version. It then sends CreateSession, SelectSources and Start in that order, waiting for each
 * one's Response signal. With a stream granted, it opens the PipeWire remote, hands the first
 * stream to PipeWireScreen::Open, and waits until the session closes or the object is destroyed.
 * State, error, restore token and screen are published under m_mutex, and each change bumps the
 * eventfd that GetState drains; an end state is never left.
 */
#include "platform/PortalScreenCast.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace Platform {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SCREEN_CAST = "org.freedesktop.portal.ScreenCast";
// How often the thread looks at its stop flag while it waits for the bus.
constexpr uint64_t POLL_MICROSECONDS = 100000;

// Frees what sd-bus hands out, at the end of the scope.
struct MessageRef {
	sd_bus_message* m = nullptr;
	~MessageRef() { sd_bus_message_unref(m); }
};
struct ErrorRef {
	sd_bus_error e = SD_BUS_ERROR_NULL;
	~ErrorRef() { sd_bus_error_free(&e); }
	// The bus error's message when the call filled one in, else the text of the negative return
	// code, e.g. r = -ENOENT gives strerror(ENOENT).
	std::string Text(int r) const { return (e.message != nullptr)? e.message : strerror(-r); }
};
struct SlotRef {
	sd_bus_slot* s = nullptr;
	~SlotRef() { sd_bus_slot_unref(s); }
};

// Appends one {sv} dictionary entry: the key, then a variant of `signature` holding one basic
// value of `type`. For 'u' the value is a pointer to the number, for 's' the string itself.
// Returns the first negative code and leaves the message half built; the caller then sends
// nothing.
template<typename T>
int AppendOption(sd_bus_message* m, const char* key, char type, const char* signature, T value) {
	int r;
	if((r = sd_bus_message_open_container(m, 'e', "sv")) < 0 || (r = sd_bus_message_append_basic(m, 's', key)) < 0
			|| (r = sd_bus_message_open_container(m, 'v', signature)) < 0 || (r = sd_bus_message_append_basic(m, type, value)) < 0
			|| (r = sd_bus_message_close_container(m)) < 0)
		return r;
	return sd_bus_message_close_container(m);
}

// Reads a variant holding a string or an object path.
int ReadStringVariant(sd_bus_message* m, std::string* value) {
	char type;
	const char* contents;
	int r = sd_bus_message_peek_type(m, &type, &contents);
	if(r < 0)
		return r;
	// A variant of any other type is skipped whole and counts as success, leaving *value as it
	// was.
	if(type != 'v' || contents == nullptr || (strcmp(contents, "s") != 0 && strcmp(contents, "o") != 0))
		return sd_bus_message_skip(m, "v");
	const char* text;
	// contents[0] is 's' or 'o' here; both read as a C string.
	if((r = sd_bus_message_enter_container(m, 'v', contents)) < 0 || (r = sd_bus_message_read_basic(m, contents[0], &text)) < 0)
		return r;
	*value = text;
	return sd_bus_message_exit_container(m);
}

// Reads the "streams" value: a variant holding an array of (node id, properties). Only "size" is
// kept, and width and height stay 0 without it. Containers are exited in reverse order of entry,
// so the reader ends just after the variant.
int ReadStreams(sd_bus_message* m, std::vector<PortalScreenCast::Response::Stream>* streams) {
	int r;
	if((r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})")) < 0 || (r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0)
		return r;
	// Entering returns 0 at the array's end, which ends the loop; a negative value ends it too and
	// is caught after the loop.
	while((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
		PortalScreenCast::Response::Stream stream = {0, 0, 0};
		if((r = sd_bus_message_read_basic(m, 'u', &stream.node_id)) < 0 || (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
			return r;
		while((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
			const char* key;
			if((r = sd_bus_message_read_basic(m, 's', &key)) < 0)
				return r;
			// A "size" whose variant doesn't hold (ii) isn't entered and is skipped like any other
			// key.
			if(strcmp(key, "size") == 0 && sd_bus_message_enter_container(m, 'v', "(ii)") > 0) {
				if((r = sd_bus_message_read(m, "(ii)", &stream.width, &stream.height)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
					return r;
			} else if((r = sd_bus_message_skip(m, "v")) < 0) {
				return r;
			}
			if((r = sd_bus_message_exit_container(m)) < 0)
				return r;
		}
		// Leaves the properties array, then the (ua{sv}) struct.
		if(r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
			return r;
		streams->push_back(stream);
	}
	// Leaves the array, then the variant.
	if(r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
		return r;
	return sd_bus_message_exit_container(m);
}

// Shared by CallRequest's wait loop and OnResponse, both on the worker thread: done ends the wait,
// and valid says the whole results dictionary was read.
struct PendingResponse {
	bool done = false;
	bool valid = false;
	PortalScreenCast::Response* response;
};

// Marks the request done even when reading fails, so the wait always ends. If the code can't be
// read it keeps its default 2, and CallRequest reports a refusal.
int OnResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
	PendingResponse* pending = (PendingResponse*) userdata;
	pending->done = true;
	PortalScreenCast::Response* response = pending->response;
	int r;
	if((r = sd_bus_message_read_basic(m, 'u', &response->code)) < 0 || (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
		return 0;
	while((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
		const char* key;
		if(sd_bus_message_read_basic(m, 's', &key) < 0)
			return 0;
		if(strcmp(key, "session_handle") == 0)
			r = ReadStringVariant(m, &response->session_handle);
		else if(strcmp(key, "restore_token") == 0)
			r = ReadStringVariant(m, &response->restore_token);
		else if(strcmp(key, "streams") == 0)
			r = ReadStreams(m, &response->streams);
		else
			r = sd_bus_message_skip(m, "v");
		if(r < 0 || sd_bus_message_exit_container(m) < 0)
			return 0;
	}
	// r is 0 only when the entries ran out, not when an error broke the loop.
	pending->valid = (r >= 0);
	return 0;
}

// Sets the flag that WaitForEnd checks after each sd_bus_process.
int OnClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
	*(bool*) userdata = true;
	return 0;
}

UserText BusError(const std::string& text) {
	return {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "The desktop portal could not be asked for a screen cast (%1)."), {text}};
}

}

// The eventfd is non-blocking so GetState's draining read stops at an empty counter. A failure
// throws std::system_error, which StartScreenCast turns into an error.
PortalScreenCast::PortalScreenCast(const ScreenCastOptions& options) : m_options(options) {
	m_event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if(m_event_fd < 0)
		throw std::system_error(errno, std::generic_category(), "eventfd");
	m_stop = false;
	m_bus = nullptr;
	m_request_counter = 0;
	m_state = State::STARTING;
	// Started last, after every member the thread reads is set.
	m_thread = std::thread(&PortalScreenCast::Run, this);
}

// The thread's wait loops check m_stop between bus waits of at most POLL_MICROSECONDS, so join
// returns once the current step notices it.
PortalScreenCast::~PortalScreenCast() {
	m_stop = true;
	m_thread.join();
	close(m_event_fd);
}

ScreenCast::State PortalScreenCast::GetState() {
	uint64_t count;
	// Empties the counter so the descriptor reads as ready again only after the next SetState;
	// read fails with EAGAIN at zero.
	while(read(m_event_fd, &count, sizeof(count)) > 0) {}
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_state;
}

// Does not drain the eventfd, so the PipeWire thread's check can't swallow a wake-up meant for the
// GUI.
ScreenCast::State PortalScreenCast::GetStateLocked() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_state;
}

UserText PortalScreenCast::GetError() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_error;
}

std::string PortalScreenCast::GetRestoreToken() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_restore_token;
}

std::shared_ptr<ScreenPlatform> PortalScreenCast::GetScreen() {
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_screen;
}

// Example: available = CURSOR_HIDDEN | CURSOR_EMBEDDED (3) with record_cursor gives
// CURSOR_EMBEDDED (2), since bit 4 is absent. With available 0 it returns 0, and Run then leaves
// cursor_mode out.
uint32_t PortalScreenCast::ChooseCursorMode(uint32_t available, bool record_cursor) {
	// With the cursor: metadata first, so it is drawn like on other systems (and can be left out of a
	// preview); without: hidden, else whatever there is.
	std::array<uint32_t, 3> order = {CURSOR_HIDDEN, CURSOR_EMBEDDED, CURSOR_METADATA};
	if(record_cursor)
		order = {CURSOR_METADATA, CURSOR_EMBEDDED, CURSOR_HIDDEN};
	for(uint32_t mode : order) {
		if(available & mode)
			return mode;
	}
	return 0;
}

void PortalScreenCast::SetState(State state, const UserText& error) {
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// An end is final.
		if(m_state == State::ENDED || m_state == State::FAILED || m_state == State::CANCELLED)
			return;
		m_state = state;
		m_error = error;
	}
	// Wakes the GUI even when the state didn't change, since the error text may have.
	uint64_t one = 1;
	ssize_t written = write(m_event_fd, &one, sizeof(one));
	(void) written; // only fails when the counter is full, which wakes the reader as well
}

void PortalScreenCast::Run() {
	if(!Connect()) {
		sd_bus_flush_close_unref(m_bus);
		return;
	}

	Response response;
	// Each property read's failure is ignored, keeping these defaults.
	uint32_t available_types = SOURCE_MONITOR, available_cursors = CURSOR_HIDDEN, version = 0;
	// Older portals lack the properties: the defaults are what every version offers.
	for(auto [name, value] : {std::pair<const char*, uint32_t*>{"AvailableSourceTypes", &available_types},
							  {"AvailableCursorModes", &available_cursors}, {"version", &version}}) {
		ErrorRef error;
		sd_bus_get_property_trivial(m_bus, m_portal.c_str(), PORTAL_PATH, SCREEN_CAST, name, &error.e, 'u', value);
	}

	// CreateSession carries no session handle yet; the Response supplies it.
	bool ok = CallRequest("CreateSession", {}, {{"session_handle_token", "vistrel_session_" + std::to_string(getpid())}}, false, &response);
	if(ok) {
		m_session_handle = response.session_handle;
		if(m_session_handle.empty()) {
			SetState(State::FAILED, BusError("no session"));
			ok = false;
		}
	}
	if(ok) {
		// Only monitor and window sources are asked for, and only those the portal offers.
		std::map<std::string, uint32_t> numbers = {{"types", available_types & (SOURCE_MONITOR | SOURCE_WINDOW)}};
		uint32_t cursor_mode = ChooseCursorMode(available_cursors, m_options.record_cursor);
		if(cursor_mode != 0)
			numbers["cursor_mode"] = cursor_mode;
		std::map<std::string, std::string> strings;
		// Kept until revoked, so that the user is asked once.
		if(version >= 4) {
			numbers["persist_mode"] = 2;
			if(!m_options.restore_token.empty())
				strings["restore_token"] = m_options.restore_token;
		}
		ok = CallRequest("SelectSources", numbers, strings, false, &response);
	}
	if(ok)
		ok = CallRequest("Start", {}, {}, true, &response);
	// Only streams[0] is used below, so an empty list has to fail here.
	if(ok && response.streams.empty()) {
		SetState(State::FAILED, {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "The system shared no screen or window."), {}});
		ok = false;
	}
	int fd = -1;
	if(ok)
		ok = OpenRemote(&fd);
	if(ok) {
		UserText error;
		std::unique_ptr<PipeWireScreen> screen = PipeWireScreen::Open(fd, response.streams[0].node_id, [this]() {
			// A stream that breaks before it runs is Open's failure to report.
			if(GetStateLocked() == State::RUNNING)
				SetState(State::ENDED, {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "The screen cast's stream ended."), {}});
		}, &error);
		if(screen == nullptr) {
			SetState(State::FAILED, error);
		} else {
			// Kept because `screen` is moved into m_screen, where the GUI shares it.
			PipeWireScreen* stream = screen.get();
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_restore_token = response.restore_token;
				m_screen = std::move(screen);
			}
			// Set only after m_screen is published, so a reader seeing RUNNING finds the screen.
			SetState(State::RUNNING);
			WaitForEnd(stream);
			// The screen may outlive this object: it must not call back into it.
			stream->ForgetLostHandler();
		}
	}
	// Does nothing when no session was made or WaitForEnd already saw it closed.
	CloseSession();
	sd_bus_flush_close_unref(m_bus);
	m_bus = nullptr;
}

bool PortalScreenCast::Connect() {
	int r = sd_bus_open_user(&m_bus);
	if(r < 0) {
		SetState(State::FAILED, {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "Can't connect to the session bus (%1)."), {strerror(-r)}});
		return false;
	}
	// Desktops start the portal when it is first asked for (bus activation); where it is started
	// otherwise, asking fails and changes nothing.
	{
		ErrorRef error;
		sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName", &error.e,
						   nullptr, "su", PORTAL_NAME, 0u);
	}
	// Replies and signals must come from the portal itself, not from anyone who claims to be it.
	ErrorRef error;
	MessageRef reply;
	const char* owner;
	r = sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", &error.e,
						   &reply.m, "s", PORTAL_NAME);
	// The owner's unique name, used as the sender filter of every signal match below.
	if(r < 0 || sd_bus_message_read_basic(reply.m, 's', &owner) < 0) {
		SetState(State::FAILED, {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "The desktop portal is not running (%1)."), {error.Text(r)}});
		return false;
	}
	m_portal = owner;
	return true;
}

bool PortalScreenCast::CallRequest(const char* method, const std::map<std::string, uint32_t>& numbers,
								   const std::map<std::string, std::string>& strings, bool with_parent_window, Response* response) {
	*response = Response();
	// The request's object path is known in advance, so its Response can't come before we listen.
	const char* unique_name;
	int r = sd_bus_get_unique_name(m_bus, &unique_name);
	if(r < 0) {
		SetState(State::FAILED, BusError(strerror(-r)));
		return false;
	}
	// Drops the leading ':' of the unique name and turns dots into underscores, so ":1.42" becomes
	// "1_42".
	std::string sender = unique_name + 1;
	for(char& c : sender) {
		if(c == '.')
			c = '_';
	}
	// The counter makes each request path distinct within the process.
	std::string token = "vistrel_" + std::to_string(getpid()) + "_" + std::to_string(++m_request_counter);
	std::string path = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

	PendingResponse pending;
	pending.response = response;
	SlotRef slot;
	// The match is registered before the call and removed when `slot` is freed at scope end.
	r = sd_bus_match_signal(m_bus, &slot.s, m_portal.c_str(), path.c_str(), "org.freedesktop.portal.Request", "Response", &OnResponse, &pending);
	MessageRef call;
	if(r >= 0)
		r = sd_bus_message_new_method_call(m_bus, &call.m, m_portal.c_str(), PORTAL_PATH, SCREEN_CAST, method);
	// Empty until CreateSession has succeeded, so CreateSession is sent with options only.
	if(r >= 0 && !m_session_handle.empty())
		r = sd_bus_message_append_basic(call.m, 'o', m_session_handle.c_str());
	if(r >= 0 && with_parent_window)
		r = sd_bus_message_append_basic(call.m, 's', "");
	if(r >= 0)
		r = sd_bus_message_open_container(call.m, 'a', "{sv}");
	if(r >= 0)
		r = AppendOption(call.m, "handle_token", 's', "s", token.c_str());
	for(const auto& [key, value] : numbers) {
		if(r >= 0)
			r = AppendOption(call.m, key.c_str(), 'u', "u", &value);
	}
	for(const auto& [key, value] : strings) {
		if(r >= 0)
			r = AppendOption(call.m, key.c_str(), 's', "s", value.c_str());
	}
	if(r >= 0)
		r = sd_bus_message_close_container(call.m);
	ErrorRef error;
	MessageRef reply;
	if(r >= 0)
		r = sd_bus_call(m_bus, call.m, 0, &error.e, &reply.m);
	if(r < 0) {
		SetState(State::FAILED, BusError(std::string(method) + ": " + error.Text(r)));
		return false;
	}

	while(!pending.done) {
		if(m_stop) {
			// Closes the dialog if it is still open.
			sd_bus_call_method(m_bus, m_portal.c_str(), path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr, "");
			return false;
		}
		// A positive result means a message was handled, so the loop processes again without
		// waiting.
		r = sd_bus_process(m_bus, nullptr);
		if(r == 0)
			r = sd_bus_wait(m_bus, POLL_MICROSECONDS);
		// An interrupted wait is retried; any other failure ends the cast.
		if(r < 0 && r != -EINTR) {
			SetState(State::FAILED, BusError(strerror(-r)));
			return false;
		}
	}
	// Code 1 is the user's cancel; any other nonzero code, or unreadable results, is a refusal.
	if(response->code == 1) {
		SetState(State::CANCELLED);
		return false;
	}
	if(response->code != 0 || !pending.valid) {
		SetState(State::FAILED, {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "The system refused the screen cast (%1)."), {method}});
		return false;
	}
	return true;
}

bool PortalScreenCast::OpenRemote(int* fd) {
	ErrorRef error;
	MessageRef reply;
	int received;
	// The 0 is the entry count of the empty options dictionary.
	int r = sd_bus_call_method(m_bus, m_portal.c_str(), PORTAL_PATH, SCREEN_CAST, "OpenPipeWireRemote", &error.e, &reply.m, "oa{sv}",
							   m_session_handle.c_str(), 0);
	if(r >= 0)
		r = sd_bus_message_read_basic(reply.m, 'h', &received);
	if(r < 0) {
		SetState(State::FAILED, BusError("OpenPipeWireRemote: " + error.Text(r)));
		return false;
	}
	// The message owns the one it carries.
	*fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
	if(*fd < 0) {
		SetState(State::FAILED, BusError(strerror(errno)));
		return false;
	}
	return true;
}

void PortalScreenCast::WaitForEnd(PipeWireScreen* stream) {
	bool closed = false;
	SlotRef slot;
	int r = sd_bus_match_signal(m_bus, &slot.s, m_portal.c_str(), m_session_handle.c_str(), "org.freedesktop.portal.Session", "Closed",
								&OnClosed, &closed);
	while(!m_stop && r >= 0) {
		r = sd_bus_process(m_bus, nullptr);
		if(closed) {
			// Cleared so that CloseSession doesn't close a session the system already closed.
			m_session_handle.clear();
			SetState(State::ENDED, {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "The system ended the screen cast."), {}});
			// Ends the PipeWire stream for its users after the state is set to ENDED.
			stream->End();
			break;
		}
		if(r == 0)
			r = sd_bus_wait(m_bus, POLL_MICROSECONDS);
		// An interrupted wait just loops again.
		if(r == -EINTR)
			r = 0;
	}
	// A bus failure ends the cast with the bus's error. After a stop or a close, r is not negative
	// and the state is left alone.
	if(r < 0)
		SetState(State::ENDED, BusError(strerror(-r)));
}

// Closes the session, ending the cast on the portal's side; the call's result is not checked.
void PortalScreenCast::CloseSession() {
	if(m_session_handle.empty())
		return;
	sd_bus_call_method(m_bus, m_portal.c_str(), m_session_handle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
	m_session_handle.clear();
}

// Returns the cast with its thread already running; null, with `error` set, only when the eventfd
// could not be made.
std::unique_ptr<ScreenCast> StartScreenCast(const ScreenCastOptions& options, UserText* error) {
	try {
		return std::make_unique<PortalScreenCast>(options);
	} catch(const std::system_error& e) {
		*error = {"Platform::PortalScreenCast", QT_TRANSLATE_NOOP("Platform::PortalScreenCast", "Can't start the screen cast (%1)."), {e.what()}};
		return nullptr;
	}
}

}
