// Area selection on one screen at 150 % (physical 2880 x 1620, logical 1920 x 1080): the offscreen
// platform is configured by one_screen_150.json (see CMakeLists.txt).
#include "FakeWindowPicker.h"

#include "gui/RecordingFrameWindow.h"
#include "gui/ScreenGeometry.h"
#include "gui/SelectionOverlayWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QRegion>

#include <optional>

namespace {

// A process id the tests treat as another program's; the desktop window further down uses
// OTHER_PID + 1 so that it has a different owner again.
const int64_t OTHER_PID = 4242;

// Takes a position and a size and stores the far edges as x + w and y + h, so Rect(100, 100, 800,
// 600) gives {100, 100, 900, 700}; the picking cases show those far edges are exclusive, with 899
// the last pixel inside and 900 outside.
Platform::ScreenRect Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
	return Platform::ScreenRect{x, y, x + w, y + h};
}

// Only the info fields are filled in, and `gone` keeps its default; a test that needs a vanished
// window sets that flag afterwards.
FakeWindowPicker::Window MakeWindow(Platform::ScreenRect frame, Platform::ScreenRect client, int64_t pid, bool visible = true) {
	FakeWindowPicker::Window w;
	w.info.frame = frame;
	w.info.client = client;
	w.info.process_id = pid;
	w.info.visible = visible;
	return w;
}

// Collects what an overlay reported.
struct Outcome {
	// Stays empty until SelectionFinished fires and then holds the last rectangle reported.
	std::optional<QRect> finished;
	// A count, not a flag, so a test can tell a single cancellation from a repeated one.
	int cancelled = 0;
};

// The lambdas keep the raw `outcome` pointer, so the Outcome has to outlive every signal the
// overlay can still send; the fixture keeps it as a member for that reason.
void Watch(SelectionOverlayWindow* overlay, Outcome* outcome) {
	QObject::connect(overlay, &SelectionOverlayWindow::SelectionFinished, [outcome](QRect r) { outcome->finished = r; });
	QObject::connect(overlay, &SelectionOverlayWindow::SelectionCancelled, [outcome]() { ++outcome->cancelled; });
}

// Every event carries (10, 10). The tests place the pointer through the picker state with
// MoveCursor, and the rectangles they expect follow those cursor values, not this position.
void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
	QPointF pos(10, 10);
	QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
	QApplication::sendEvent(widget, &event);
}

// Sends only the key press, with no release.
void SendKey(QWidget* widget, int key) {
	QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
	QApplication::sendEvent(widget, &event);
}

// Runs pending deleteLater() calls, so an overlay that closed itself is really destroyed and any
// QPointer to it becomes null.
void ProcessDeletes() {
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}

// At a scale of 1.5 the logical 1920 x 1080 becomes 2880 x 1620 physical pixels, and that physical
// rectangle is what is reported.
TEST(ScreenGeometry, OneScreenAt150PercentIsLargerInPhysicalPixels) {
	ASSERT_EQ(GetScreenGeometries(), QList<QRect>{QRect(0, 0, 2880, 1620)});
}

TEST(ScreenGeometry, MapToLogicalCoordinates) {
	struct Case {
		QRect physical, logical;
	};
	// Each value is divided by the 1.5 scale and rounded down. For example, 1 / 1.5 = 0.67 gives 0
	// and 200 / 1.5 = 133.3 gives 133. The screen is chosen by the rectangle's centre: (2700 +
	// 2899) / 2 = 2799.
	const Case cases[] = {
		{QRect(300, 150, 300, 300), QRect(200, 100, 200, 200)}, // the drag from (300, 150) to (599, 449)
		{QRect(0, 0, 2880, 1620), QRect(0, 0, 1920, 1080)}, // the whole screen
		{QRect(1, 1, 4, 4), QRect(0, 0, 2, 2)}, // positions and sizes round down
		{QRect(2, 2, 3, 3), QRect(1, 1, 2, 2)}, // exact multiples survive floating-point error
		{QRect(2700, 1500, 200, 200), QRect(1800, 1000, 133, 133)}, // centre (2799, 1599) is on screen, the rectangle is not
		{QRect(2900, 0, 100, 100), QRect(2900, 0, 100, 100)}, // centre off every screen: unchanged
	};
	for(const Case& c : cases) {
		EXPECT_EQ(MapToLogicalCoordinates(c.physical), c.logical) << "physical " << c.physical.x() << "," << c.physical.y();
	}
}

// The allowed area is the desktop, 0 to 2879 by 0 to 1619, widened by 10 on every side. That puts
// the far corner at (2889, 1629) and the near corner at (-10, -10).
TEST(ScreenGeometry, ValidateRubberBandRectangleClampsToDesktopPlusTen) {
	struct Case {
		QRect in, out;
	};
	const Case cases[] = {
		{QRect(100, 100, 50, 50), QRect(100, 100, 50, 50)},
		{QRect(QPoint(150, 150), QPoint(100, 100)), QRect(100, 100, 51, 51)}, // dragged up and left: normalized
		{QRect(QPoint(2800, 1500), QPoint(4000, 3000)), QRect(QPoint(2800, 1500), QPoint(2889, 1629))},
		{QRect(QPoint(-500, -500), QPoint(20, 20)), QRect(QPoint(-10, -10), QPoint(20, 20))},
	};
	for(const Case& c : cases) {
		EXPECT_EQ(ValidateRubberBandRectangle(c.in), c.out);
	}
	// A rectangle wholly outside the widened desktop comes back empty.
	EXPECT_TRUE(ValidateRubberBandRectangle(QRect(5000, 5000, 10, 10)).isEmpty());
}

// The list is ordered top first. The picker skips windows of our own pid as well as hidden, empty
// and gone ones, then takes the first window whose frame holds the point. It returns the client
// area when the point lies inside it and the frame otherwise.
TEST(WindowPicking, TopmostQualifyingWindowGivesClientAreaOrWholeWindow) {
	const int64_t own_pid = QCoreApplication::applicationPid();
	FakeWindowPicker::State state;
	auto target = MakeWindow(Rect(100, 100, 800, 600), Rect(110, 140, 780, 550), OTHER_PID);
	auto gone = MakeWindow(Rect(0, 0, 2880, 1620), Rect(0, 0, 2880, 1620), OTHER_PID);
	gone.gone = true;
	state.windows = {
		MakeWindow(Rect(0, 0, 2880, 1620), Rect(0, 0, 2880, 1620), own_pid), // our own overlay
		MakeWindow(Rect(0, 0, 2880, 1620), Rect(0, 0, 2880, 1620), OTHER_PID, false), // hidden
		MakeWindow(Rect(300, 300, 0, 0), Rect(300, 300, 0, 0), OTHER_PID), // empty
		gone,
		MakeWindow(Rect(600, 600, 100, 100), Rect(600, 600, 100, 100), 0), // elsewhere, owner unknown
		target,
		MakeWindow(Rect(0, 0, 2880, 1620), Rect(0, 0, 2880, 1620), OTHER_PID + 1), // the desktop below
	};
	FakeWindowPicker picker(&state);

	struct Case {
		QPoint point;
		QRect expected;
	};
	const Case cases[] = {
		{QPoint(500, 400), QRect(110, 140, 780, 550)}, // client area
		{QPoint(500, 110), QRect(100, 100, 800, 600)}, // title bar: whole window
		{QPoint(899, 699), QRect(100, 100, 800, 600)}, // last pixel of the border
		{QPoint(650, 650), QRect(600, 600, 100, 100)}, // a window of unknown owner is someone else's
		{QPoint(900, 400), QRect(0, 0, 2880, 1620)}, // just right of the window: the desktop
	};
	for(const Case& c : cases) {
		QRect rect;
		ASSERT_TRUE(SelectionOverlayWindow::FindWindowRectangle(&picker, c.point, own_pid, &rect));
		EXPECT_EQ(rect, c.expected) << c.point.x() << "," << c.point.y();
	}

	// Once the desktop is removed, (2000, 1500) lies in no window that qualifies. A miss has to
	// return false and leave the output rectangle untouched, and a null picker is also a miss.
	state.windows.pop_back();
	QRect rect(1, 2, 3, 4);
	EXPECT_FALSE(SelectionOverlayWindow::FindWindowRectangle(&picker, QPoint(2000, 1500), own_pid, &rect));
	EXPECT_EQ(rect, QRect(1, 2, 3, 4));
	EXPECT_FALSE(SelectionOverlayWindow::FindWindowRectangle(nullptr, QPoint(500, 400), own_pid, &rect));
}

// Each FakeWindowPicker gets a pointer to m_state, so a MoveCursor after Open still changes what
// an open overlay reads. m_outcome outlives every overlay a test opens.
class OverlayTest : public testing::Test {
protected:
	FakeWindowPicker::State m_state;
	Outcome m_outcome;

	// The overlay has no parent and deletes itself when it closes. The returned QPointer therefore
	// becomes null after ProcessDeletes, and tests check that. Watch runs before show so that no
	// signal goes unobserved.
	QPointer<SelectionOverlayWindow> Open(bool window_mode) {
		SelectionOverlayWindow* overlay = new SelectionOverlayWindow(window_mode, std::make_unique<FakeWindowPicker>(&m_state));
		Watch(overlay, &m_outcome);
		overlay->show();
		return overlay;
	}
	void MoveCursor(int32_t x, int32_t y) {
		m_state.cursor_x = x;
		m_state.cursor_y = y;
	}
	// Destroys any overlays closed during the test, including ones left open by a cancellation,
	// before the next test runs.
	void TearDown() override { ProcessDeletes(); }
};

TEST_F(OverlayTest, CoversTheDesktopInLogicalPixels) {
	QPointer<SelectionOverlayWindow> overlay = Open(false);
	EXPECT_EQ(overlay->geometry(), QRect(0, 0, 1920, 1080));
	overlay->close();
}

// While the drag is in progress the rectangle is built from its two corner points in physical
// pixels. On release the far corner pixel is included, so 300..599 gives a width of 300.
TEST_F(OverlayTest, DragSelectsPhysicalRectangleIncludingTheCornerPixel) {
	QPointer<SelectionOverlayWindow> overlay = Open(false);
	MoveCursor(300, 150);
	SendMouse(overlay, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
	MoveCursor(450, 300);
	SendMouse(overlay, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
	EXPECT_EQ(overlay->GetSelectedRectangle(), QRect(QPoint(300, 150), QPoint(450, 300)));
	MoveCursor(599, 449);
	SendMouse(overlay, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
	SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
	ASSERT_TRUE(m_outcome.finished.has_value());
	EXPECT_EQ(*m_outcome.finished, QRect(300, 150, 300, 300));
	EXPECT_EQ(m_outcome.cancelled, 0);
	ProcessDeletes();
	EXPECT_TRUE(overlay.isNull()) << "the overlay deletes itself when it closes";
}

TEST_F(OverlayTest, DragUpAndLeftKeepsBothCornerPixels) {
	QPointer<SelectionOverlayWindow> overlay = Open(false);
	MoveCursor(599, 449);
	SendMouse(overlay, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
	MoveCursor(300, 150);
	SendMouse(overlay, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
	SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
	ASSERT_TRUE(m_outcome.finished.has_value());
	EXPECT_EQ(*m_outcome.finished, QRect(300, 150, 300, 300));
}

// The far corner (4000, 3000) is clamped to (2889, 1629), exactly as ValidateRubberBandRectangle
// does.
TEST_F(OverlayTest, DragBeyondTheDesktopIsClamped) {
	QPointer<SelectionOverlayWindow> overlay = Open(false);
	MoveCursor(2800, 1500);
	SendMouse(overlay, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
	MoveCursor(4000, 3000);
	SendMouse(overlay, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
	SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
	ASSERT_TRUE(m_outcome.finished.has_value());
	EXPECT_EQ(*m_outcome.finished, QRect(QPoint(2800, 1500), QPoint(2889, 1629)));
}

TEST_F(OverlayTest, ClickWithoutDragCancels) {
	// Each end point has either the same x or the same y as the press at (300, 150), which leaves
	// a width or height of zero. The outcome is reset on every pass so that each pass counts its
	// own cancellation.
	for(QPoint end : {QPoint(300, 150), QPoint(300, 400), QPoint(500, 150)}) {
		m_outcome = Outcome();
		QPointer<SelectionOverlayWindow> overlay = Open(false);
		MoveCursor(300, 150);
		SendMouse(overlay, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
		MoveCursor(end.x(), end.y());
		SendMouse(overlay, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
		SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
		EXPECT_FALSE(m_outcome.finished.has_value()) << end.x() << "," << end.y();
		EXPECT_EQ(m_outcome.cancelled, 1);
		ProcessDeletes();
		EXPECT_TRUE(overlay.isNull());
	}
}

TEST_F(OverlayTest, RightClickAndEscapeCancelOtherKeysDoNot) {
	QPointer<SelectionOverlayWindow> overlay = Open(false);
	// Neither A nor Return ends the selection; only Escape does.
	SendKey(overlay, Qt::Key_A);
	SendKey(overlay, Qt::Key_Return);
	EXPECT_EQ(m_outcome.cancelled, 0);
	SendKey(overlay, Qt::Key_Escape);
	EXPECT_EQ(m_outcome.cancelled, 1);
	ProcessDeletes();
	EXPECT_TRUE(overlay.isNull());

	m_outcome = Outcome();
	// The overlay is opened again in window mode. It is not closed here because the right-button
	// cancel closes it, and TearDown deletes it.
	overlay = Open(true);
	MoveCursor(300, 150);
	SendMouse(overlay, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
	EXPECT_EQ(m_outcome.cancelled, 1);
	EXPECT_FALSE(m_outcome.finished.has_value());
}

TEST_F(OverlayTest, ReleaseWithoutPressIsIgnored) {
	QPointer<SelectionOverlayWindow> overlay = Open(false);
	SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
	EXPECT_EQ(m_outcome.cancelled, 0);
	EXPECT_FALSE(m_outcome.finished.has_value());
	// The release changed nothing, so the overlay is still open and has to be closed by hand.
	overlay->close();
}

TEST_F(OverlayTest, WindowModeMarksTheWindowUnderTheCursorAtOnceAndPicksOnClick) {
	m_state.windows = {
		MakeWindow(Rect(0, 0, 2880, 1620), Rect(0, 0, 2880, 1620), QCoreApplication::applicationPid()),
		MakeWindow(Rect(100, 100, 800, 600), Rect(110, 140, 780, 550), OTHER_PID),
	};
	MoveCursor(500, 110);
	// In window mode the mark is computed as soon as the overlay opens, from the cursor position.
	// At (500, 110) the cursor is on the title bar, so the mark is the whole frame.
	QPointer<SelectionOverlayWindow> overlay = Open(true);
	EXPECT_EQ(overlay->GetSelectedRectangle(), QRect(100, 100, 800, 600));
	MoveCursor(500, 400);
	// A move without any button pressed updates the mark; (500, 400) lies in the client area.
	SendMouse(overlay, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
	EXPECT_EQ(overlay->GetSelectedRectangle(), QRect(110, 140, 780, 550));
	SendMouse(overlay, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
	SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
	ASSERT_TRUE(m_outcome.finished.has_value());
	EXPECT_EQ(*m_outcome.finished, QRect(110, 140, 780, 550));
}

TEST_F(OverlayTest, WindowModeWithNothingUnderTheCursorCancels) {
	// The only window belongs to this process and is skipped, so the click finds nothing and
	// cancels.
	m_state.windows = {MakeWindow(Rect(0, 0, 2880, 1620), Rect(0, 0, 2880, 1620), QCoreApplication::applicationPid())};
	MoveCursor(500, 400);
	QPointer<SelectionOverlayWindow> overlay = Open(true);
	SendMouse(overlay, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
	SendMouse(overlay, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
	EXPECT_FALSE(m_outcome.finished.has_value());
	EXPECT_EQ(m_outcome.cancelled, 1);
}

// Where the desktop is not composited the overlay draws a still image of the screen under its dimming:
// the image is in physical pixels, the window in logical ones, and each physical pixel must land on
// itself.
TEST_F(OverlayTest, ScreenStillLiesUnderTheDimmingPixelForPixel) {
	QImage image(2880, 1620, QImage::Format_RGB32);
	image.fill(QColor(0, 255, 0));
	// The red block covers physical 300..599 by 150..449, which is logical (200, 100, 200, 200).
	// Any error in scaling would move its edges off these pixels.
	for(int y = 150; y < 450; ++y) {
		for(int x = 300; x < 600; ++x)
			image.setPixel(x, y, qRgb(255, 0, 0));
	}
	// The third argument pairs a physical screen rectangle with its still image.
	SelectionOverlayWindow* overlay = new SelectionOverlayWindow(false, std::make_unique<FakeWindowPicker>(&m_state),
																 {{QRect(0, 0, 2880, 1620), image}});
	// The grab comes back at the full 1.5 ratio, 2880 x 1620, so its pixels can be compared with
	// the image one to one.
	QImage shown = overlay->grab().toImage();
	overlay->close();
	ASSERT_EQ(shown.size(), QSize(2880, 1620));
	struct Case {
		QPoint physical;
		QColor color;
	};
	// Black at alpha 100 over each pixel leaves 155/255 of it.
	const QColor red(155, 0, 0), green(0, 155, 0);
	// The probes sit on either side of each red edge (x 299/300 and 599/600, y 149/150) and at the
	// last pixel of the screen.
	for(Case c : {Case{{299, 300}, green}, Case{{300, 300}, red}, Case{{599, 449}, red}, Case{{600, 449}, green},
				  Case{{450, 149}, green}, Case{{450, 150}, red}, Case{{2879, 1619}, green}}) {
		QColor seen = shown.pixelColor(c.physical);
		// A tolerance of 2 allows for rounding when the dimming is blended.
		EXPECT_TRUE(std::abs(seen.red() - c.color.red()) <= 2 && std::abs(seen.green() - c.color.green()) <= 2 &&
					seen.blue() <= 2 && seen.alpha() == 255)
			<< "at " << c.physical.x() << "," << c.physical.y() << ": " << seen.red() << ", " << seen.green() << ", "
			<< seen.blue() << ", alpha " << seen.alpha();
	}
}

TEST(RecordingFrame, FilledOverTheAreaOrFramedJustOutsideIt) {
	// In filled mode the window covers the area itself: physical (300, 150, 300, 300) divided by
	// 1.5 gives logical (200, 100, 200, 200). There is no mask.
	RecordingFrameWindow filled(nullptr, false);
	filled.SetRectangle(QRect(300, 150, 300, 300));
	EXPECT_TRUE(filled.isVisible());
	EXPECT_EQ(filled.geometry(), QRect(200, 100, 200, 200));
	EXPECT_TRUE(filled.mask().isEmpty());

	RecordingFrameWindow outside(nullptr, true);
	outside.SetRectangle(QRect(300, 150, 300, 300));
	// In the other mode the window is the area grown by 4 logical pixels on each side, 196 = 200 −
	// 4 and 208 = 200 + 8. The mask is a ring 4 pixels wide, so column 3 is inside it, column 4 is
	// not, and the centre (104, 104) is not.
	EXPECT_EQ(outside.geometry(), QRect(196, 96, 208, 208));
	QRegion mask = outside.mask();
	EXPECT_TRUE(mask.contains(QPoint(0, 0)));
	EXPECT_TRUE(mask.contains(QPoint(3, 100)));
	EXPECT_FALSE(mask.contains(QPoint(4, 100)));
	EXPECT_FALSE(mask.contains(QPoint(104, 104)));
	EXPECT_TRUE(mask.contains(QPoint(207, 207)));

	// Nothing of it on the desktop: hidden.
	outside.SetRectangle(QRect(5000, 5000, 100, 100));
	// A rectangle that lies entirely off the desktop hides the frame instead of placing it.
	EXPECT_FALSE(outside.isVisible());
}
