#pragma once

#include <string>
#include <vector>

// lupdate reads the sources as text and collects every string marked with this macro, also here where
// no Qt header may be included; it is defined exactly as Qt defines it, so either definition may come first.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace Platform {

// A text for the user, such as the reason why a service can't be had, handed on untranslated: the
// platform layer has no translation machinery, its caller has. The caller translates `source` in
// `context` and then puts the arguments into the translation with Fill.
//
// Where a text is written it is marked with QT_TRANSLATE_NOOP(context, source), the same context
// spelt out, so that it lands in the translation catalogue under the context it is looked up in.
struct UserText {
	// String literals (they outlive the object); both null when there is no text.
	const char* context = nullptr;
	const char* source = nullptr; // English, UTF-8, with %1, %2, ... where the arguments go
	std::vector<std::string> arguments; // UTF-8, in placeholder order

	bool IsEmpty() const { return source == nullptr; }

	// `pattern` (the source or a translation of it, UTF-8) with each %1 ... %99 replaced by its
	// argument, in one pass (an argument that itself contains "%2" stays as it is). A placeholder
	// without an argument stays in the text, as do "%" signs that begin no placeholder.
	std::string Fill(const std::string& pattern) const;

	// The English text with its arguments (for logs that are not translated, and for tests).
	std::string English() const;
};

}
