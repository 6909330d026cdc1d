#pragma once

// The whole program: start-up, event loop, shutdown. Returns the process exit code. `headless`: the
// toolkit was started without a display, so the window must not be opened.
int qMain(int argc, char* argv[], bool headless);
