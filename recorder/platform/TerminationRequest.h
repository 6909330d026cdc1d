#pragma once

#include <functional>

class QObject;

namespace Platform {

// Calls `on_request` on the GUI thread (through Qt's event loop) when the process is asked to end
// from outside: SIGINT (Ctrl+C in a terminal), SIGTERM, SIGHUP. The program can then close the way
// the user would close it, instead of dying with its file half written. A second request while the
// first is being handled ends the process at once. `owner` (a GUI-thread object) owns the watcher.
// Call once, from the GUI thread, after the application object exists.
void WatchTerminationRequests(QObject* owner, std::function<void()> on_request);

}
