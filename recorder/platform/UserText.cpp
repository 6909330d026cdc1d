/*
 * Fill scans once. At a '%' it reads up to two digits, and if they name an existing argument it
 * copies that argument in. Otherwise it copies only the '%', so with one argument "%10" and "%0"
 * stay as text.
 */
#include "platform/UserText.h"

namespace Platform {

std::string UserText::Fill(const std::string& pattern) const {
	std::string result;
	result.reserve(pattern.size());
	size_t i = 0;
	while(i < pattern.size()) {
		size_t digits = 0;
		if(pattern[i] == '%') {
			while(digits < 2 && i + 1 + digits < pattern.size() && pattern[i + 1 + digits] >= '0' && pattern[i + 1 + digits] <= '9')
				++digits;
		}
		size_t number = (digits == 0)? 0 : std::stoul(pattern.substr(i + 1, digits));
		if(number >= 1 && number <= arguments.size()) {
			result += arguments[number - 1];
			i += 1 + digits;
		} else {
			result += pattern[i];
			++i;
		}
	}
	return result;
}

std::string UserText::English() const {
	return IsEmpty()? std::string() : Fill(source);
}

}
