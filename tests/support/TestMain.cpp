// The main of every test program: a Qt application (offscreen unless a test program's environment
// says otherwise) and the logger, as in the real program, then the tests.
#include "main/Logger.h"
#include "platform/Display.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	// The tests' own servers are X servers, whatever session the tests are started from; a test of
	// Wayland behaviour chooses it itself.
	std::string reason, error;
	Platform::ChooseDisplaySession("x11", &reason, &error);
	QApplication application(argc, argv);
	QApplication::setApplicationName("Vistrel");
	Logger logger;
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
