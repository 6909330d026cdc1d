#include "QMain.h"

#include "platform/Display.h"

#include <cstdlib>

int main(int argc, char* argv[]) {
	// Without a display the toolkit would abort before the command line is read; start it headless
	// and let qMain refuse to open the window. A platform plugin chosen explicitly is left alone.
	const char* plugin = getenv("QT_QPA_PLATFORM");
	bool headless = !Platform::HasDisplay() && (plugin == nullptr || *plugin == '\0');
	if(headless)
		setenv("QT_QPA_PLATFORM", "offscreen", 1);
	return qMain(argc, argv, headless);
}
