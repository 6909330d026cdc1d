#pragma once

#include <string>

// Text between the platform interface (UTF-8) and Windows (UTF-16). Any thread.
namespace Platform {

// Empty for null or empty text.
std::string Utf8FromWide(const wchar_t* text);

// Empty if `text` is empty or not valid UTF-8.
std::wstring WideFromUtf8(const std::string& text);

}
