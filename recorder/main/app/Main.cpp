#include "QMain.h"

#include "platform/Console.h"
#include "platform/Display.h"

#include <QByteArray>
#include <QtGlobal>

int main(int argc, char* argv[]) {
	Platform::UseParentConsole();
	// Without a display the toolkit would abort before the command line is read; start it headless
	// and let qMain refuse to open the window. A platform plugin chosen explicitly is left alone.
	bool headless = !Platform::HasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
	if(headless)
		qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
	return qMain(argc, argv, headless);
}
