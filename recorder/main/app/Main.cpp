#include "QMain.h"

#include "platform/Console.h"
#include "platform/Display.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <string>

int main(int argc, char* argv[]) {
	Platform::UseParentConsole();

	// The session decides which window system the toolkit uses, so it is chosen before the toolkit
	// starts; the command line is read properly (and a bad value refused) later.
	std::string forced_session, reason, error;
	for(int i = 1; i < argc; ++i) {
		if(strncmp(argv[i], "--session-type=", 15) == 0)
			forced_session = argv[i] + 15;
	}
	Platform::ChooseDisplaySession(forced_session, &reason, &error);

	// Without a display the toolkit would abort before the command line is read; start it headless
	// and let qMain refuse to open the window. A platform plugin chosen explicitly is left alone.
	bool headless = !Platform::HasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
	if(headless) {
		qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
	} else if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
		// In a Wayland session the X server is only there for X programs: the X11 choice must use it,
		// the Wayland one uses it where the toolkit's Wayland plug-in is missing.
		if(Platform::GetDisplaySession() == Platform::DisplaySession::X11)
			qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
		else if(Platform::GetDisplaySession() == Platform::DisplaySession::WAYLAND)
			qputenv("QT_QPA_PLATFORM", QByteArray("wayland;xcb"));
	}
	return qMain(argc, argv, headless);
}
