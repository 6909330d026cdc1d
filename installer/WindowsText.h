#pragma once

// Text between the installer (UTF-8) and Windows (UTF-16), and command-line arguments for Windows
// programs (InstallerPlatformWindows.cpp). Any thread.

#include <string>
#include <string_view>

namespace installer_platform {

// Empty when `text` is empty or not valid UTF-8.
std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

// The system's description of an error code (or HRESULT), without its line end and final full stop.
std::string SystemText(unsigned long error);

// One argument quoted by the rules that CommandLineToArgvW and the C run-time read it back with:
// backslashes before a quote (or before the closing quote) doubled, quotes escaped.
std::wstring QuoteArgument(std::wstring_view argument);

}
