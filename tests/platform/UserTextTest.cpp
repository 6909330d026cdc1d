// Texts of the platform layer: the arguments go into the English text or its translation at their
// numbered places, once, whatever the arguments themselves contain.
#include "platform/UserText.h"

#include <gtest/gtest.h>

namespace {

// Each "%N" is replaced by the Nth argument, counting from 1, and the result is not scanned again.
// So "%2:0" given as an argument stays as it is. Two digits are read as one number: "%10" takes
// the tenth argument "j". "%0", "%%" and a lone "%" are left alone, and so is a placeholder with
// no argument.
TEST(UserText, FillPutsEachArgumentAtItsPlaceholder) {
	struct Case { const char* what; const char* pattern; std::vector<std::string> arguments; const char* expected; };
	const Case cases[] = {
		{"in order", "depth %1, %2 bits", {"24", "32"}, "depth 24, 32 bits"},
		{"a translation that swaps them", "%2 Bit, Tiefe %1", {"24", "32"}, "32 Bit, Tiefe 24"},
		{"used twice", "%1 or %1", {"x"}, "x or x"},
		{"an argument holding a placeholder stays as it is", "'%1' has %2", {"%2:0", "no screen"}, "'%2:0' has no screen"},
		{"UTF-8 in both", "Die X-Anzeige '%1' kann nicht geöffnet werden.", {"Büro:1"},
		 "Die X-Anzeige 'Büro:1' kann nicht geöffnet werden."},
		{"a placeholder without argument stays", "%1 of %3", {"one"}, "one of %3"},
		{"percent signs that begin no placeholder", "100% %% %0 and 5%", {"x"}, "100% %% %0 and 5%"},
		{"two digits", "%10/%1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j/a"},
		{"no arguments", "Can't allocate the monitor image.", {}, "Can't allocate the monitor image."},
		{"empty pattern", "", {"x"}, ""},
	};
	for(const Case& c : cases) {
		// The source text is not used by Fill, which works only on the pattern it is given, so
		// "unused" cannot leak into any case.
		Platform::UserText text{"Context", "unused", c.arguments};
		EXPECT_EQ(text.Fill(c.pattern), c.expected) << c.what;
	}
}

TEST(UserText, EnglishIsTheSourceWithItsArguments) {
	Platform::UserText text{"Platform::X11Screen", "Can't open the X display '%1'.", {":65000"}};
	EXPECT_FALSE(text.IsEmpty());
	// English() fills the source text with the same arguments, so ":65000" takes the place of
	// "%1".
	EXPECT_EQ(text.English(), "Can't open the X display ':65000'.");

	// A default-constructed text counts as empty, and its English is the empty string.
	Platform::UserText none;
	EXPECT_TRUE(none.IsEmpty());
	EXPECT_EQ(none.English(), "");
}

}
