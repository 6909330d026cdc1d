// Area selection on a real X server: the mouse is moved and clicked through XTest, the window to
// pick belongs to another process (gui2_xclient). Also what the overlay and the recording frame show
// with and without a compositing manager, and the input page's screen list when RandR changes the
// resolution. Qt runs on xcb here, so this program has its own main that starts the private X server
// before the application object.
#include "gui/PageInput.h"
#include "gui/QComboBoxWithSignal.h"
#include "gui/RecordingFrameWindow.h"
#include "gui/ScreenGeometry.h"
#include "gui/SelectionOverlayWindow.h"
#include "main/Logger.h"
#include "platform/Compositing.h"
#include "platform/X11WindowPicker.h"
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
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

// Plays a compositing manager's announcement, as far as detection goes: owns _NET_WM_CM_S0 through a
// connection of its own while it lives. (Nothing is composited.)
class CompositorStandIn {
private:
	Display* m_display = XOpenDisplay(nullptr);
	Window m_window = 0;
public:
	CompositorStandIn() {
		if(m_display == nullptr)
			return;
		m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
		XSetSelectionOwner(m_display, XInternAtom(m_display, "_NET_WM_CM_S0", False), m_window, CurrentTime);
		XSync(m_display, False);
	}
	~CompositorStandIn() {
		if(m_display != nullptr)
			XCloseDisplay(m_display); // the selection goes with the window
	}
	bool Owns() {
		return m_display != nullptr &&
			   XGetSelectionOwner(m_display, XInternAtom(m_display, "_NET_WM_CM_S0", False)) == m_window;
	}
};

// The pixel the X server shows at (x, y) of the root window.
QColor ScreenPixel(Display* display, int x, int y) {
	XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
	if(image == nullptr)
		return QColor();
	unsigned long pixel = XGetPixel(image, 0, 0);
	XDestroyImage(image);
	return QColor((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

bool Near(const QColor& a, const QColor& b) {
	return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

std::string Describe(const QColor& c) {
	return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

// Known content on the screen: a window at 100, 100, 400 x 300 whose quadrants are red, green, blue
// and white. Waits until the X server shows it.
class QuadrantsWindow : public QWidget {
public:
	static constexpr int X = 100, Y = 100, W = 400, H = 300;
	static const std::vector<std::pair<QPoint, QColor>>& Probes() {
		// The centre of each quadrant, in screen coordinates.
		static const std::vector<std::pair<QPoint, QColor>> probes = {
			{QPoint(X + W / 4, Y + H / 4), QColor(255, 0, 0)},
			{QPoint(X + 3 * W / 4, Y + H / 4), QColor(0, 255, 0)},
			{QPoint(X + W / 4, Y + 3 * H / 4), QColor(0, 0, 255)},
			{QPoint(X + 3 * W / 4, Y + 3 * H / 4), QColor(255, 255, 255)},
		};
		return probes;
	}
	QuadrantsWindow() : QWidget(nullptr, Qt::FramelessWindowHint) { setGeometry(X, Y, W, H); }
	bool ShowAndWait(Display* display) {
		show();
		if(!QTest::qWaitForWindowExposed(this))
			return false;
		return QTest::qWaitFor([display]() {
			for(const auto& probe : Probes()) {
				if(ScreenPixel(display, probe.first.x(), probe.first.y()) != probe.second)
					return false;
			}
			return true;
		}, 5000);
	}
protected:
	void paintEvent(QPaintEvent*) override {
		QPainter painter(this);
		painter.fillRect(0, 0, W / 2, H / 2, QColor(255, 0, 0));
		painter.fillRect(W / 2, 0, W - W / 2, H / 2, QColor(0, 255, 0));
		painter.fillRect(0, H / 2, W / 2, H - H / 2, QColor(0, 0, 255));
		painter.fillRect(W / 2, H / 2, W - W / 2, H - H / 2, QColor(255, 255, 255));
	}
};

// Gives the X server's first output a mode of its own of width x height and shrinks the screen to it,
// through a connection of its own; the destructor puts back the mode and size there were. (Modes
// made with `xrandr --newmode` die with the xrandr process on Xvfb, so the mode has to be made and
// used from a connection that stays open.)
class ResolutionChange {
private:
	Display* m_display = XOpenDisplay(nullptr);
	XRRScreenResources* m_resources = nullptr;
	RRCrtc m_crtc = 0;
	RROutput m_output = 0;
	RRMode m_old_mode = 0;
	int m_old_width = 0, m_old_height = 0, m_old_mm_width = 0, m_old_mm_height = 0;
	bool m_changed = false;
public:
	ResolutionChange() = default;
	ResolutionChange(const ResolutionChange&) = delete;
	ResolutionChange& operator=(const ResolutionChange&) = delete;
	bool Set(unsigned int width, unsigned int height, std::string* error) {
		if(m_display == nullptr) {
			*error = "can't open the display";
			return false;
		}
		Window root = DefaultRootWindow(m_display);
		m_resources = XRRGetScreenResources(m_display, root);
		if(m_resources == nullptr || m_resources->noutput < 1 || m_resources->ncrtc < 1) {
			*error = "the X server has no RandR output";
			return false;
		}
		m_output = m_resources->outputs[0];
		XRROutputInfo* output = XRRGetOutputInfo(m_display, m_resources, m_output);
		m_crtc = output->crtc;
		XRRFreeOutputInfo(output);
		XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, m_resources, m_crtc);
		m_old_mode = crtc->mode;
		XRRFreeCrtcInfo(crtc);
		m_old_width = DisplayWidth(m_display, 0);
		m_old_height = DisplayHeight(m_display, 0);
		m_old_mm_width = DisplayWidthMM(m_display, 0);
		m_old_mm_height = DisplayHeightMM(m_display, 0);

		std::string name = std::to_string(width) + "x" + std::to_string(height) + "_vistrel_test";
		XRRModeInfo info = {};
		info.width = width;
		info.height = height;
		info.dotClock = (unsigned long) (width + 100) * (height + 30) * 60;
		info.hSyncStart = width + 20;
		info.hSyncEnd = width + 60;
		info.hTotal = width + 100;
		info.vSyncStart = height + 5;
		info.vSyncEnd = height + 10;
		info.vTotal = height + 30;
		info.name = name.data();
		info.nameLength = (unsigned int) name.size();
		RRMode mode = XRRCreateMode(m_display, root, &info);
		XRRAddOutputMode(m_display, m_output, mode);
		if(XRRSetCrtcConfig(m_display, m_resources, m_crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &m_output, 1) != RRSetConfigSuccess) {
			*error = "the X server refused the mode";
			return false;
		}
		m_changed = true;
		XRRSetScreenSize(m_display, root, (int) width, (int) height, m_old_mm_width * (int) width / m_old_width,
						 m_old_mm_height * (int) height / m_old_height);
		XSync(m_display, False);
		return true;
	}
	~ResolutionChange() {
		if(m_changed) {
			Window root = DefaultRootWindow(m_display);
			XRRSetScreenSize(m_display, root, m_old_width, m_old_height, m_old_mm_width, m_old_mm_height);
			XRRSetCrtcConfig(m_display, m_resources, m_crtc, CurrentTime, 0, 0, m_old_mode, RR_Rotate_0, &m_output, 1);
			XSync(m_display, False);
		}
		if(m_resources != nullptr)
			XRRFreeScreenResources(m_resources);
		if(m_display != nullptr)
			XCloseDisplay(m_display);
	}
};

}


TEST(X11Selection, CursorPositionFollowsThePointer) {
	VISTREL_REQUIRE_X_SERVER();
	Platform::UserText error;
	auto picker = Platform::X11WindowPicker::Open(nullptr, &error);
	ASSERT_NE(picker, nullptr) << error.English();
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
	Platform::UserText error;
	auto picker = Platform::X11WindowPicker::Open(nullptr, &error);
	ASSERT_NE(picker, nullptr) << error.English();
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

TEST(Compositing, DetectedByTheOwnerOfTheCompositingManagerSelection) {
	VISTREL_REQUIRE_X_SERVER();
	EXPECT_FALSE(Platform::IsCompositingManagerRunning());
	EXPECT_FALSE(IsDesktopComposited());
	{
		CompositorStandIn compositor;
		ASSERT_TRUE(compositor.Owns());
		EXPECT_TRUE(Platform::IsCompositingManagerRunning());
		EXPECT_TRUE(IsDesktopComposited());
	}
	EXPECT_FALSE(Platform::IsCompositingManagerRunning()) << "the selection went away with its owner";
}

// What the X server shows under the overlay. Without compositing the overlay's own pixels are all
// there is, so it must draw the screen, dimmed; with a compositing manager it leaves the desktop to
// show through (the stand-in composites nothing, so that looks black here).
TEST(Compositing, OverlayShowsTheScreenUnderTheDimmingWithoutACompositingManager) {
	VISTREL_REQUIRE_X_SERVER();
	XInput input;
	QuadrantsWindow content;
	ASSERT_TRUE(content.ShowAndWait(input.display));
	for(bool composited : {false, true}) {
		SCOPED_TRACE(composited? "with a compositing manager" : "without a compositing manager");
		std::optional<CompositorStandIn> compositor;
		if(composited)
			compositor.emplace();
		Outcome outcome;
		QPointer<SelectionOverlayWindow> overlay = OpenOverlay(false, &outcome);
		ASSERT_FALSE(overlay.isNull());
		EXPECT_EQ(overlay->GetScreenStills().empty(), composited);
		for(const auto& probe : QuadrantsWindow::Probes()) {
			// Black at alpha 100 over the pixel: 155/255 of each channel is left.
			QColor expected = composited? QColor(0, 0, 0)
										: QColor(probe.second.red() * 155 / 255, probe.second.green() * 155 / 255,
												 probe.second.blue() * 155 / 255);
			QColor seen;
			bool ok = QTest::qWaitFor([&]() {
				seen = ScreenPixel(input.display, probe.first.x(), probe.first.y());
				return Near(seen, expected);
			}, 3000);
			EXPECT_TRUE(ok) << "at " << probe.first.x() << "," << probe.first.y() << ": " << Describe(seen)
							<< ", expected " << Describe(expected);
		}
		overlay->Cancel();
		EXPECT_TRUE(QTest::qWaitFor([&]() { return overlay.isNull(); }, 2000));
	}
}

TEST(Compositing, FilledFrameLeavesItsInsideUncoveredWithoutACompositingManager) {
	VISTREL_REQUIRE_X_SERVER();
	XInput input;
	QuadrantsWindow content;
	ASSERT_TRUE(content.ShowAndWait(input.display));
	auto is_stripe = [](const QColor& c) { return c == QColor(128, 128, 255) || c == QColor(255, 128, 128); };
	for(bool composited : {false, true}) {
		SCOPED_TRACE(composited? "with a compositing manager" : "without a compositing manager");
		std::optional<CompositorStandIn> compositor;
		if(composited)
			compositor.emplace();
		RecordingFrameWindow frame(nullptr, false);
		frame.SetRectangle(QRect(QuadrantsWindow::X, QuadrantsWindow::Y, QuadrantsWindow::W, QuadrantsWindow::H));
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
		EXPECT_EQ(frame.mask().isEmpty(), composited);
		// A pixel of the border, away from the outline drawn along the edge.
		QPoint border(QuadrantsWindow::X + 2, QuadrantsWindow::Y + QuadrantsWindow::H / 2);
		QColor seen;
		EXPECT_TRUE(QTest::qWaitFor([&]() {
			seen = ScreenPixel(input.display, border.x(), border.y());
			return is_stripe(seen);
		}, 3000)) << "the border shows " << Describe(seen);
		for(const auto& probe : QuadrantsWindow::Probes()) {
			seen = ScreenPixel(input.display, probe.first.x(), probe.first.y());
			if(composited) {
				EXPECT_TRUE(is_stripe(seen)) << "the stand-in composites nothing: the stripes cover the area";
			} else {
				EXPECT_EQ(seen, probe.second) << "at " << probe.first.x() << "," << probe.first.y() << ": " << Describe(seen);
			}
		}
	}
}

TEST(ScreenList, FollowsAResolutionChangeOfTheSameScreen) {
	VISTREL_REQUIRE_X_SERVER();
	ASSERT_EQ(QGuiApplication::screens().size(), 1);
	QScreen* screen = QGuiApplication::primaryScreen();
	const QRect before = screen->geometry();
	PageInput page(nullptr, []() { return std::vector<AudioInput::Source>{{"loopback", "System audio"}}; });
	page.SetVideoArea(PageInput::VIDEO_AREA_SCREEN);
	page.SetVideoAreaScreen(1);
	page.OnUpdateVideoAreaFields();
	auto fields = [&page]() { return QRect(page.GetVideoX(), page.GetVideoY(), page.GetVideoW(), page.GetVideoH()); };
	QComboBox* screens = page.GetScreenComboBox();
	ASSERT_EQ(fields(), before);

	struct Case {
		QSize size;
		const char* entry;
	};
	std::optional<ResolutionChange> change;
	for(Case c : {Case{QSize(1280, 720), "Screen 1: 1280x720 at 0,0"}, Case{before.size(), nullptr}}) {
		if(c.entry != nullptr) {
			change.emplace();
			std::string error;
			ASSERT_TRUE(change->Set(c.size.width(), c.size.height(), &error)) << error;
		} else {
			change.reset(); // back to the size before
		}
		QString expected_entry = (c.entry != nullptr)? QString(c.entry)
			: QString("Screen 1: %1x%2 at 0,0").arg(before.width()).arg(before.height());
		EXPECT_TRUE(QTest::qWaitFor([&]() { return screen->geometry().size() == c.size; }, 5000))
			<< "Qt did not see the new size";
		EXPECT_EQ(QGuiApplication::primaryScreen(), screen) << "the same screen object";
		EXPECT_TRUE(QTest::qWaitFor([&]() { return fields() == QRect(QPoint(0, 0), c.size); }, 2000))
			<< "fields " << fields().width() << "x" << fields().height();
		ASSERT_EQ(screens->count(), 2);
		EXPECT_EQ(screens->itemText(1), expected_entry);
		EXPECT_EQ(screens->itemText(0), QString("All screens: %1x%2").arg(c.size.width()).arg(c.size.height()));
		EXPECT_EQ(screens->currentIndex(), 1) << "the chosen screen stays chosen";
	}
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
