#pragma once

namespace Platform {

// Gives the program the console of the program that started it for its standard output and error,
// where the system doesn't: a Windows program with a window gets none, so "--help" and "--version"
// typed in a console would print nothing. Output that already goes somewhere (a file, a pipe) stays
// there. Call first thing in main; does nothing where programs always have their streams (Linux).
void UseParentConsole();

}
