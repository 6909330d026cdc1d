/*
 * Converts text between UTF-16 and UTF-8: each call first asks the conversion function for the
 * size it needs, then converts into a buffer of exactly that size.
 */
#include "platform/win/Win32Text.h"

#include <windows.h>

#include <climits>

namespace Platform {

std::string Utf8FromWide(const wchar_t* text) {
	if(text == nullptr || *text == L'\0')
		return std::string();
	// With -1 the count includes the terminating null, so 0 (failure) and 1 (only the null) both
	// give empty; resize then drops the null.
	int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
	if(size <= 1)
		return std::string();
	std::string result(size_t(size), '\0');
	WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
	result.resize(size_t(size - 1));
	return result;
}

std::wstring WideFromUtf8(const std::string& text) {
	if(text.empty() || text.size() > size_t(INT_MAX))
		return std::wstring();
	// With an explicit length no null is counted, and MB_ERR_INVALID_CHARS makes any invalid byte
	// return 0.
	int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
	if(size <= 0)
		return std::wstring();
	std::wstring result(size_t(size), L'\0');
	MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), result.data(), size);
	return result;
}

}
