#pragma once

#include <winsock2.h>

namespace Platform {

// A connected pair of non-blocking TCP sockets on 127.0.0.1, neither inherited by child processes: the
// Windows stand-in for a pipe that an event loop can watch (Qt's socket notifier accepts nothing else
// there). The listener lives only until our own connection is accepted, and the accepted peer is
// checked to be that connection, not another local program that came first. The reading end fits in
// an int. Needs WSAStartup; false (nothing left open) on failure.
bool MakeLoopbackSocketPair(SOCKET* read_end, SOCKET* write_end);

}
