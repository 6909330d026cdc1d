#pragma once

#include "platform/ControlProtocol.h"

#include <memory>
#include <string>
#include <vector>

// The way `vistrel --control ACTION` reaches the running instance of the same user: no key grabs (a
// Wayland desktop allows none; its users bind the command to a key in the desktop's own settings) and
// no signals (Windows has none to send). Only programs of the same user are heard.
//
// The address names the channel of one user:
// - Linux: a folder that holds the Unix stream socket "control": $XDG_RUNTIME_DIR/vistrel, or
//   /tmp/vistrel-UID when XDG_RUNTIME_DIR is not set. The folder must be a real folder (not a link),
//   owned by us, with mode 0700; the instance creates it so, and refuses one that is not. Each
//   connection's peer is checked with SO_PEERCRED, and the client checks the instance's the same way.
// - Windows: the named pipe \\.\pipe\vistrel-control-SID (SID: the user's, as a string), created as its
//   first instance (an instance that exists already, another program's too, keeps it from us), for this
//   user and SYSTEM only, local clients only. The client's user is read from its token while the server
//   impersonates it; the client checks the server process's user.
namespace Platform {

// The instance's side. One thread (the GUI thread). The caller watches GetEventDescriptor for
// readability (with its event loop) and then calls ReadCalls, which never blocks; requests that arrive
// while a call is being answered are taken in by a later ReadCalls (Linux: any number of clients at
// once, each with its own connection; Windows: one connection at a time, later clients wait their turn
// within their own time limit).
class ControlChannel {

public:
	// Stops listening; calls that are still unanswered stay valid (their answers may reach nobody). On
	// Linux the socket is removed if it is still this channel's.
	virtual ~ControlChannel() = default;

	// A descriptor that becomes readable when requests may be waiting (on Windows a socket).
	virtual int GetEventDescriptor() = 0;

	// The requests that have arrived complete since the last call, oldest first. Requests that could not
	// be understood were answered with an error already. Peers of another user are refused (their
	// connection closed, nothing read from them): `refused` gets one line (English) per such peer, for
	// the log.
	virtual std::vector<std::unique_ptr<ControlCall>> ReadCalls(std::vector<std::string>* refused) = 0;

};

// This user's address (see above), or an empty one with the reason in `error`.
std::string DefaultControlAddress(std::string* error);

// Listens at `address`. Null when it can't: then `*another_instance` tells whether an instance of this
// user listens there already (then nothing is wrong, and requests go to that one), else `error` says
// why (English). On Linux a socket nobody listens on any more is replaced.
std::unique_ptr<ControlChannel> OpenControlChannel(const std::string& address, bool* another_instance, std::string* error);

// The client's side: sends `action` to the instance at `address` and waits up to `timeout_ms` for the
// answer. Any thread; blocks.
ControlReply SendControlRequest(const std::string& address, ControlAction action, int timeout_ms);

}
