// Area selection on a real X server: the mouse is moved and clicked through XTest, the window to
// pick belongs to another process (gui2_xclient). Qt runs on xcb here, so this program has its own
// main that starts the private X server before the application object.
#include "gui/SelectionOverlayWindow.h"
#include "main/Logger.h"
#include "platform/X11WindowPicker.h"
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <optional>

namespace {

struct Outcome {
	std::optional<QRect> finished;
	int cancelled = 0;
};

// Our own connection for XTest input and for playing the window manager's part.
class XInput {
public:
	Display* display = XOpenDisplay(nullptr);
	~XInput() {
		if(display != nullptr)
			XCloseDisplay(display);
	}
	void Move(int x, int y) {
		XTestFakeMotionEvent(display, -1, x, y, 0);
		XSync(display, False);
	}
	void Click(int x, int y) {
		Move(x, y);
		XTestFakeButtonEvent(display, 1, True, 0);
		XTestFakeButtonEvent(display, 1, False, 0);
		XSync(display, False);
	}
};

// Waits until the selection ends; false on timeout.
bool WaitForOutcome(const Outcome& outcome) {
	return QTest::qWaitFor([&outcome]() { return outcome.finished.has_value() || outcome.cancelled != 0; }, 5000);
}

QPointer<SelectionOverlayWindow> OpenOverlay(bool window_mode, Outcome* outcome) {
	SelectionOverlayWindow* overlay = new SelectionOverlayWindow(window_mode);
	QObject::connect(overlay, &SelectionOverlayWindow::SelectionFinished, [outcome](QRect r) { outcome->finished = r; });
	QObject::connect(overlay, &SelectionOverlayWindow::SelectionCancelled, [outcome]() { ++outcome->cancelled; });
	overlay->show();
	EXPECT_TRUE(QTest::qWaitForWindowExposed(overlay));
	return overlay;
}

// The handle of the first visible top-level window of process `pid`, waiting for it to appear.
uint64_t WaitForWindowOf(Platform::WindowPicker* picker, int64_t pid) {
	uint64_t found = 0;
	(void) QTest::qWaitFor([&]() {
		for(uint64_t window : picker->GetWindowsTopToBottom()) {
			Platform::WindowInfo info;
			if(picker->GetWindowInfo(window, &info) && info.process_id == pid && info.visible) {
				found = window;
				return true;
			}
		}
		return false;
	}, 5000);
	return found;
}

}

TEST(X11Selection, CursorPositionFollowsThePointer) {
	VISTREL_REQUIRE_X_SERVER();
	QString error;
	auto picker = Platform::X11WindowPicker::Open(nullptr, &error);
	ASSERT_NE(picker, nullptr) << error.toStdString();
	XInput input;
	input.Move(123, 456);
	int32_t x = 0, y = 0;
	ASSERT_TRUE(picker->GetCursorPosition(&x, &y));
	EXPECT_EQ(x, 123);
	EXPECT_EQ(y, 456);
}

TEST(X11Selection, RectangleDrag) {
	VISTREL_REQUIRE_X_SERVER();
	ASSERT_EQ(QGuiApplication::platformName(), "xcb");
	XInput input;
	Outcome outcome;
	QPointer<SelectionOverlayWindow> overlay = OpenOverlay(false, &outcome);
	input.Move(100, 100);
	XTestFakeButtonEvent(input.display, 1, True, 0);
	XSync(input.display, False);
	QTest::qWait(50);
	input.Move(250, 200);
	QTest::qWait(50);
	input.Move(399, 299);
	QTest::qWait(50);
	XTestFakeButtonEvent(input.display, 1, False, 0);
	XSync(input.display, False);
	ASSERT_TRUE(WaitForOutcome(outcome));
	ASSERT_TRUE(outcome.finished.has_value());
	EXPECT_EQ(*outcome.finished, QRect(100, 100, 300, 200));
	EXPECT_TRUE(QTest::qWaitFor([&]() { return overlay.isNull(); }, 2000));
}

TEST(X11Selection, PicksAnotherProcessWindowNeverOurOwn) {
	VISTREL_REQUIRE_X_SERVER();
	ASSERT_EQ(QGuiApplication::platformName(), "xcb");
	// Another program's window at 200, 200, 600 x 400 with decorations 10, 10, 30, 10 around it.
	testsupport::ChildProcess client;
	ASSERT_TRUE(client.Start({GUI2_XCLIENT_PATH, "200", "200", "600", "400", "10", "10", "30", "10"}));
	QString error;
	auto picker = Platform::X11WindowPicker::Open(nullptr, &error);
	ASSERT_NE(picker, nullptr) << error.toStdString();
	uint64_t client_window = WaitForWindowOf(picker.get(), client.GetPid());
	ASSERT_NE(client_window, 0u);

	// One of our own windows on top of it, where the user clicks.
	QWidget own;
	own.setWindowFlags(Qt::FramelessWindowHint);
	own.setGeometry(250, 250, 100, 100);
	own.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
	ASSERT_NE(WaitForWindowOf(picker.get(), QCoreApplication::applicationPid()), 0u);

	XInput input;
	const QRect client_area(200, 200, 600, 400), whole_window(QPoint(190, 170), QPoint(809, 609));
	auto pick = [&](QPoint point) {
		Outcome outcome;
		input.Move(point.x(), point.y());
		QPointer<SelectionOverlayWindow> overlay = OpenOverlay(true, &outcome);
		input.Click(point.x(), point.y());
		EXPECT_TRUE(WaitForOutcome(outcome));
		(void) QTest::qWaitFor([&]() { return overlay.isNull(); }, 2000);
		return outcome.finished;
	};

	for(int round = 0; round < 2; ++round) {
		SCOPED_TRACE(round == 0? "windows from the root's children" : "windows from the window manager's list");
		EXPECT_EQ(pick(QPoint(300, 300)), client_area) << "our own window above it is skipped";
		EXPECT_EQ(pick(QPoint(500, 185)), whole_window) << "the title bar selects the whole window";
		EXPECT_EQ(pick(QPoint(1500, 900)), std::nullopt) << "nothing there: cancelled";

		// Second round: play a window manager that lists its clients, bottom first.
		Atom list = XInternAtom(input.display, "_NET_CLIENT_LIST_STACKING", False);
		unsigned long windows[2] = {(unsigned long) client_window, (unsigned long) own.winId()};
		XChangeProperty(input.display, DefaultRootWindow(input.display), list, XA_WINDOW, 32, PropModeReplace,
						reinterpret_cast<unsigned char*>(windows), 2);
		XSync(input.display, False);
	}
	XDeleteProperty(input.display, DefaultRootWindow(input.display),
					XInternAtom(input.display, "_NET_CLIENT_LIST_STACKING", False));
	XSync(input.display, False);
}

int main(int argc, char* argv[]) {
	// Qt must connect to the private X server, so the server starts before the application object.
	std::string why;
	if(testsupport::StartXServer(&why)) {
		setenv("QT_QPA_PLATFORM", "xcb", 1);
	} else {
		// The tests skip (or, under CI, fail) with the reason.
		setenv("QT_QPA_PLATFORM", "offscreen", 1);
	}
	QApplication application(argc, argv);
	QApplication::setApplicationName("Vistrel");
	Logger logger;
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
