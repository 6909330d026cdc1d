#pragma once

// The whole program: start-up, event loop, shutdown. Returns the process exit code.
int qMain(int argc, char* argv[]);
