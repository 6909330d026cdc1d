#include "QMain.h"

#include "platform/Display.h"

int main(int argc, char* argv[]) {
	// Without a display the toolkit would abort before the command line is read; start it headless
	// and let qMain refuse to open the window.
	if(!Platform::HasDisplay())
		Platform::UseHeadlessToolkit();
	return qMain(argc, argv);
}
