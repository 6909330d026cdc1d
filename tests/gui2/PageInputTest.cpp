// The input page on two offscreen screens of 1920 x 1080 side by side (two_screens.json).
#include "gui/PageInput.h"
#include "gui/QComboBoxWithSignal.h"
#include "gui/QSpinBoxWithSignal.h"
#include "gui/RecordingFrameWindow.h"
#include "gui/ScreenLabelWindow.h"
#include "gui/SelectionOverlayWindow.h"
#include "platform/Display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <optional>

namespace {

// Left-to-right mark. The page puts one on each side of an audio source description, so the
// expected texts in the audio tests are built with it on both ends.
const QChar LRM(0x200e);

using Sources = std::vector<AudioInput::Source>;

// Three sources in a fixed order, loopback first, so combo indices stay predictable. In the first
// list "loopback" is index 0. In the second list, whose index 0 is "None", "loopback" is 1,
// "mic_a" is 2 and "mic_b" is 3.
Sources TwoSources() {
	return {{"loopback", "System audio"}, {"mic_a", "Microphone A"}, {"mic_b", "Microphone B"}};
}

// A page whose audio sources come from `*sources`, which the test may change before "Refresh".
std::unique_ptr<PageInput> MakePage(std::shared_ptr<Sources> sources) {
	// The lambda holds a copy of the shared pointer and dereferences it on each call. The page
	// therefore sees whatever the test has since stored in the vector, not a copy taken here.
	return std::make_unique<PageInput>(nullptr, [sources]() { return *sources; });
}

// Page with the three standard sources, for tests that never change the list.
std::unique_ptr<PageInput> MakePage() {
	return MakePage(std::make_shared<Sources>(TwoSources()));
}

// A settings file of its own per test.
class SettingsFile {
public:
	// The directory is declared before the settings, so it exists when the file path is taken.
	// Members are destroyed in reverse order, so the QSettings object goes away before the
	// directory is removed.
	QTemporaryDir dir;
	std::unique_ptr<QSettings> settings;
	// An INI file in a fresh temporary directory keeps each test apart from other tests and from
	// the user's real settings.
	SettingsFile() : settings(new QSettings(dir.filePath("settings.conf"), QSettings::IniFormat)) {}
};

// Packs the four rectangle fields into one QRect, so a single EXPECT_EQ compares them all and
// prints them together on failure.
QRect FieldRect(PageInput& page) {
	return QRect(page.GetVideoX(), page.GetVideoY(), page.GetVideoW(), page.GetVideoH());
}

}

// The list has an entry for the union of all screens, then one entry per screen. Two 1920x1080
// screens side by side give a union of 3840x1080.
TEST(PageInput, ScreenListWithTwoScreens) {
	auto page = MakePage();
	QComboBox* screens = page->GetScreenComboBox();
	ASSERT_EQ(screens->count(), 3);
	EXPECT_EQ(screens->itemText(0), "All screens: 3840x1080");
	EXPECT_EQ(screens->itemText(1), "Screen 1: 1920x1080 at 0,0");
	EXPECT_EQ(screens->itemText(2), "Screen 2: 1920x1080 at 1920,0");

	struct Case {
		unsigned int index;
		QRect rect;
	};
	// Entry 0 spans both screens. Entry 2 starts at x = 1920, right of the first screen.
	for(Case c : {Case{0, QRect(0, 0, 3840, 1080)}, Case{1, QRect(0, 0, 1920, 1080)}, Case{2, QRect(1920, 0, 1920, 1080)}}) {
		page->SetVideoArea(PageInput::VIDEO_AREA_SCREEN);
		page->SetVideoAreaScreen(c.index);
		// This call copies the chosen screen into the rectangle fields, so it runs after both
		// setters.
		page->OnUpdateVideoAreaFields();
		EXPECT_EQ(FieldRect(*page), c.rect) << "screen entry " << c.index;
	}

	// A changed screen configuration keeps the chosen entry.
	page->OnUpdateScreenConfiguration();
	// The loop ended on entry 2. Rebuilding the list for a changed configuration keeps that
	// selection, and the offscreen screens still give three entries.
	EXPECT_EQ(screens->currentIndex(), 2);
	EXPECT_EQ(screens->count(), 3);
}

// One label window per screen, placed at that screen's origin.
TEST(PageInput, ScreenLabelsWhileTheScreenListIsOpen) {
	auto page = MakePage();
	page->OnIdentifyScreens();
	ASSERT_EQ(page->GetScreenLabels().size(), 2u);
	EXPECT_EQ(page->GetScreenLabels()[0]->GetText(), "Screen 1");
	EXPECT_EQ(page->GetScreenLabels()[1]->pos(), QPoint(1920, 0));
	page->OnIdentifyScreens(); // opening again replaces, not adds
	EXPECT_EQ(page->GetScreenLabels().size(), 2u);
	// A QPointer becomes null when its object is destroyed. So the check below proves that
	// stopping deletes the label during the call, not just hides it or drops it from the list.
	QPointer<ScreenLabelWindow> label = page->GetScreenLabels()[0];
	page->OnStopIdentifyScreens();
	EXPECT_TRUE(page->GetScreenLabels().empty());
	EXPECT_TRUE(label.isNull());
}

// Table of which controls each area mode enables and how it changes the fields.
TEST(PageInput, AreaFieldsFollowTheMode) {
	struct Case {
		const char* name;
		PageInput::enum_video_area area;
		bool follow;
		bool screens, follow_box, select, xy, wh; // enabled
		QRect rect; // the fields afterwards
	};
	// The fields start at 100, 200, 300 x 400 so that changes show.
	const Case cases[] = {
		{"fixed", PageInput::VIDEO_AREA_FIXED, false, false, false, true, true, true, QRect(100, 200, 300, 400)},
		{"fixed ignores follow", PageInput::VIDEO_AREA_FIXED, true, false, false, true, true, true, QRect(100, 200, 300, 400)},
		{"cursor", PageInput::VIDEO_AREA_CURSOR, false, false, true, true, false, true, QRect(0, 0, 300, 400)},
		{"cursor, whole screen", PageInput::VIDEO_AREA_CURSOR, true, false, true, false, false, false, QRect(0, 0, 1920, 1080)},
		{"screen", PageInput::VIDEO_AREA_SCREEN, false, true, false, false, false, false, QRect(0, 0, 3840, 1080)},
	};
	// A fresh page per case, so one mode's changes to the fields cannot leak into the next case.
	for(const Case& c : cases) {
		auto page = MakePage();
		// Fixed mode and the rectangle set next give a known starting point, which each case's
		// mode then keeps or overwrites.
		page->SetVideoArea(PageInput::VIDEO_AREA_FIXED);
		page->OnUpdateVideoAreaFields();
		page->SetVideoRectangle(QRect(100, 200, 300, 400));
		page->SetVideoArea(c.area);
		page->SetVideoAreaFollowFullscreen(c.follow);
		// From 100, 200, 300 x 400: cursor mode sets x, y to 0, 0 and keeps the size. With follow
		// set, it takes the first screen, 1920x1080. Screen mode uses entry 0, the 3840x1080
		// union.
		page->OnUpdateVideoAreaFields();
		// SCOPED_TRACE adds the case name to every failure reported in the rest of this iteration.
		SCOPED_TRACE(c.name);
		EXPECT_EQ(page->GetScreenComboBox()->isEnabled(), c.screens);
		EXPECT_EQ(page->GetFollowFullscreenCheckBox()->isEnabled(), c.follow_box);
		EXPECT_EQ(page->GetSelectRectangleButton()->isEnabled(), c.select);
		EXPECT_EQ(page->GetSelectWindowButton()->isEnabled(), c.select);
		EXPECT_EQ(page->GetVideoXSpinBox()->isEnabled(), c.xy);
		EXPECT_EQ(page->GetVideoYSpinBox()->isEnabled(), c.xy);
		EXPECT_EQ(page->GetVideoWSpinBox()->isEnabled(), c.wh);
		EXPECT_EQ(page->GetVideoHSpinBox()->isEnabled(), c.wh);
		EXPECT_EQ(FieldRect(*page), c.rect);
	}
}

TEST(PageInput, LoadingClampsAndFallsBack) {
	SettingsFile file;
	QSettings* s = file.settings.get();
	s->setValue("input/video_area", "cursor");
	s->setValue("input/video_follow_fullscreen", true);
	// Index 9 is past the last entry, which is 2 with two screens.
	s->setValue("input/video_screen", 9);
	s->setValue("input/video_frame_rate", 0);
	s->setValue("input/video_scaled_width", 50000);
	// The largest unsigned 32-bit value, stored as text. It has to clamp to the 20000 limit rather
	// than turn negative.
	s->setValue("input/video_scaled_height", "4294967295");
	// Not a boolean word, so the default, which is true, applies.
	s->setValue("input/video_record_cursor", "maybe");
	// The string "false" loads as false, which disables the audio controls checked below.
	s->setValue("input/audio_enabled", "false");
	s->sync();
	auto page = MakePage();
	page->LoadSettings(s);
	EXPECT_EQ(page->GetVideoArea(), PageInput::VIDEO_AREA_CURSOR);
	EXPECT_EQ(page->GetVideoAreaScreen(), 2u) << "an index past the list selects the last screen";
	// A frame rate of 0 is raised to the lower bound 1, and a width of 50000 is cut to the upper
	// bound 20000.
	EXPECT_EQ(page->GetVideoFrameRate(), 1u);
	EXPECT_EQ(page->GetVideoScaledW(), 20000u);
	EXPECT_EQ(page->GetVideoScaledH(), 20000u) << "a huge value is not wrapped to a negative one";
	EXPECT_TRUE(page->GetVideoRecordCursor()) << "a value of the wrong kind loads the default";
	EXPECT_FALSE(page->GetAudioEnabled());
	EXPECT_FALSE(page->GetAudioSourceComboBox()->isEnabled());
	EXPECT_FALSE(page->GetAudioRefreshButton()->isEnabled());
	// Cursor mode with the whole screen: every rectangle field and both select buttons are off.
	EXPECT_FALSE(page->GetVideoXSpinBox()->isEnabled());
	EXPECT_FALSE(page->GetVideoWSpinBox()->isEnabled());
	EXPECT_FALSE(page->GetSelectRectangleButton()->isEnabled());
	EXPECT_FALSE(page->GetSelectWindowButton()->isEnabled());
	// Cursor mode with follow set shows the first screen in the fields.
	EXPECT_EQ(FieldRect(*page), QRect(0, 0, 1920, 1080));

	// Unknown or wrongly cased words give the default area; missing keys give the defaults.
	SettingsFile other;
	// The comparison is case-sensitive, so "Fixed" is unknown and gives the default screen area.
	other.settings->setValue("input/video_area", "Fixed");
	// The same page is loaded again. Values from the earlier file, such as frame rate 1, are
	// replaced by the defaults for keys this file lacks: 60, 854 and audio on.
	page->LoadSettings(other.settings.get());
	EXPECT_EQ(page->GetVideoArea(), PageInput::VIDEO_AREA_SCREEN);
	EXPECT_EQ(page->GetVideoFrameRate(), 60u);
	EXPECT_EQ(page->GetVideoScaledW(), 854u);
	EXPECT_TRUE(page->GetAudioEnabled());
}

TEST(PageInput, SettingsRoundTripKeepsTheFixedRectangle) {
	SettingsFile file;
	auto page = MakePage();
	page->SetVideoArea(PageInput::VIDEO_AREA_FIXED);
	page->OnUpdateVideoAreaFields();
	page->SetVideoRectangle(QRect(10, 20, 640, 480));
	// Values go through the widgets as a user would set them. Index 2 of the first list is
	// "mic_b", and index 1 of the second list is "loopback".
	page->GetFrameRateSpinBox()->setValue(25);
	page->GetAudioSourceComboBox()->setCurrentIndex(2);
	page->GetAudioSource2ComboBox()->setCurrentIndex(1);
	page->SaveSettings(file.settings.get());
	// The area is saved as a lower-case word, and sources are saved by name, not by combo index.
	EXPECT_EQ(file.settings->value("input/video_area").toString(), "fixed");
	EXPECT_EQ(file.settings->value("input/audio_source").toString(), "mic_b");
	EXPECT_EQ(file.settings->value("input/audio_source2").toString(), "loopback");

	// A separate page proves the values came back from the file, not from the widgets of the first
	// page.
	auto loaded = MakePage();
	loaded->LoadSettings(file.settings.get());
	EXPECT_EQ(FieldRect(*loaded), QRect(10, 20, 640, 480));
	EXPECT_EQ(loaded->GetVideoFrameRate(), 25u);
	EXPECT_EQ(loaded->GetAudioSourceName(), "mic_b");
	EXPECT_EQ(loaded->GetAudioSourceName2(), "loopback");
}

TEST(PageInput, WaylandSessionOffersTheSystemsChoiceAndKeepsTheRest) {
	// The page is made in a Wayland session, with an X11 choice and a token saved before.
	SettingsFile file;
	file.settings->setValue("input/video_area", "fixed");
	file.settings->setValue("input/video_screen_cast_token", "token-1");
	struct Session {
		// Switches the display session for the whole process. The destructor switches back to x11,
		// so later tests see X11 even if this test leaves early.
		explicit Session(const char* type) { std::string reason, error; Platform::ChooseDisplaySession(type, &reason, &error); }
		~Session() { std::string reason, error; Platform::ChooseDisplaySession("x11", &reason, &error); }
	};
	// std::optional lets the test end the Wayland session partway through with reset(), while the
	// destructor still cleans up on any exit.
	std::optional<Session> wayland(std::in_place, "wayland");
	auto page = MakePage();
	// The page is shown first because isVisible is false for every child of a hidden window, which
	// would make the hidden checks pass for any reason.
	page->show();
	page->LoadSettings(file.settings.get());
	// The saved "fixed" area belongs to X11, so a Wayland page shows screen cast and takes the
	// saved token.
	EXPECT_EQ(page->GetVideoArea(), PageInput::VIDEO_AREA_SCREEN_CAST);
	EXPECT_EQ(page->GetScreenCastRestoreToken(), "token-1");
	for(QWidget* hidden : std::initializer_list<QWidget*>{page->GetScreenComboBox(), page->GetFollowFullscreenCheckBox(),
														 page->GetSelectRectangleButton(), page->GetSelectWindowButton()})
		EXPECT_FALSE(hidden->isVisible());
	// Saving keeps the other sessions' area; a new token is kept for the next cast.
	page->SetScreenCastRestoreToken("token-2");
	page->SaveSettings(file.settings.get());
	// The Wayland page left the X11 area in the file as it was.
	EXPECT_EQ(file.settings->value("input/video_area").toString(), "fixed");
	EXPECT_EQ(file.settings->value("input/video_screen_cast_token").toString(), "token-2");

	// Runs the Session destructor, returning to x11 before the second page is made.
	wayland.reset();
	auto x11_page = MakePage();
	x11_page->show();
	x11_page->LoadSettings(file.settings.get());
	// Under X11 the "fixed" area that the Wayland page preserved is used again, and the X11-only
	// controls are visible.
	EXPECT_EQ(x11_page->GetVideoArea(), PageInput::VIDEO_AREA_FIXED);
	EXPECT_TRUE(x11_page->GetSelectRectangleButton()->isVisible());
}

TEST(PageInput, AudioSourceFallbacks) {
	auto sources = std::make_shared<Sources>();
	auto page = MakePage(sources);
	// Nothing found: one entry that records "loopback"; no second source.
	ASSERT_EQ(page->GetAudioSourceComboBox()->count(), 1);
	// The placeholder text is wrapped in marks like a real description.
	EXPECT_EQ(page->GetAudioSourceComboBox()->itemText(0), LRM + QString("(no sources found)") + LRM);
	EXPECT_EQ(page->GetAudioSourceName(), "loopback");
	ASSERT_EQ(page->GetAudioSource2ComboBox()->count(), 2);
	EXPECT_EQ(page->GetAudioSource2ComboBox()->itemText(0), "None");
	// "None" gives a null QString, not an empty one.
	EXPECT_TRUE(page->GetAudioSourceName2().isNull());

	// Stored names that no longer exist select the first source and "None".
	*sources = TwoSources();
	// Re-reads the list through the lambda, now holding three sources.
	page->OnUpdateAudioSources();
	SettingsFile file;
	file.settings->setValue("input/audio_source", "unplugged");
	file.settings->setValue("input/audio_source2", "unplugged");
	// Neither stored name exists, so the first list falls back to its first entry and the second
	// list to "None".
	page->LoadSettings(file.settings.get());
	EXPECT_EQ(page->GetAudioSourceName(), "loopback");
	EXPECT_TRUE(page->GetAudioSourceName2().isNull());

	// "Refresh" keeps the chosen sources by name when the list changes order.
	page->GetAudioSourceComboBox()->setCurrentIndex(1); // mic_a
	page->GetAudioSource2ComboBox()->setCurrentIndex(3); // mic_b
	*sources = {{"mic_b", "Microphone B"}, {"new", "New device"}, {"mic_a", "Microphone A"}};
	page->OnUpdateAudioSources();
	EXPECT_EQ(page->GetAudioSourceComboBox()->currentIndex(), 2);
	EXPECT_EQ(page->GetAudioSourceName(), "mic_a");
	EXPECT_EQ(page->GetAudioSourceName2(), "mic_b");

	// Out-of-range indices.
	page->GetAudioSourceComboBox()->setCurrentIndex(-1);
	EXPECT_EQ(page->GetAudioSourceName(), "mic_b");
	page->GetAudioSource2ComboBox()->setCurrentIndex(-1);
	EXPECT_TRUE(page->GetAudioSourceName2().isNull());
	// The second list is now "None", mic_b, new, mic_a. An empty name maps to index 0 ("None"),
	// and "mic_a" to 3.
	EXPECT_EQ(page->FindAudioSource2(""), 0u);
	EXPECT_EQ(page->FindAudioSource2("mic_a"), 3u);
	// An unknown name maps to index 0 of the first list.
	EXPECT_EQ(page->FindAudioSource("unknown"), 0u);
}

TEST(PageInput, LongDescriptionsAreElidedInTheMiddle) {
	// A description of over 500 characters. The two bytes at the end are the UTF-8 form of the
	// character 0xe4 that the end check expects.
	auto sources = std::make_shared<Sources>(Sources{{"long", "Begin " + std::string(500, 'x') + " End \xc3\xa4"}});
	auto page = MakePage(sources);
	// The text keeps its start and end, has an ellipsis (0x2026) in place of the middle, and is
	// wrapped in marks.
	QString text = page->GetAudioSourceComboBox()->itemText(0);
	EXPECT_TRUE(text.startsWith(LRM + QString("Begin")));
	EXPECT_TRUE(text.endsWith(QString("End ") + QChar(0xe4) + LRM)) << "UTF-8 is decoded";
	EXPECT_TRUE(text.contains(QChar(0x2026)));
}

TEST(PageInput, UncheckingAudioKeepsTheSelection) {
	auto page = MakePage();
	// Index 2 of the second list is "mic_a".
	page->GetAudioSource2ComboBox()->setCurrentIndex(2);
	page->SetAudioEnabled(false);
	// Turning audio off greys the combo out but leaves its index alone, so the saved name is still
	// "mic_a".
	page->OnUpdateAudioFields();
	EXPECT_FALSE(page->GetAudioSource2ComboBox()->isEnabled());
	SettingsFile file;
	page->SaveSettings(file.settings.get());
	EXPECT_EQ(file.settings->value("input/audio_source2").toString(), "mic_a");
}

TEST(PageInput, SelectionBlocksContinueAndFillsTheFields) {
	struct Case {
		PageInput::enum_video_area area;
		bool window_mode;
		QRect expected;
	};
	// The selection starts at x = 1930, which is on the second screen.
	const QRect selected(1930, 15, 400, 300);
	// Fixed mode takes the selected rectangle as it is. Cursor mode, with a window pick, keeps
	// only its size and leaves x, y at 0, 0.
	for(Case c : {Case{PageInput::VIDEO_AREA_FIXED, false, selected}, Case{PageInput::VIDEO_AREA_CURSOR, true, QRect(0, 0, 400, 300)}}) {
		auto page = MakePage();
		page->SetVideoArea(c.area);
		page->OnUpdateVideoAreaFields();
		// Validate returns false while a selection runs, which blocks moving on. It returns true
		// again once the selection is over.
		EXPECT_TRUE(page->Validate());
		page->StartSelection(c.window_mode);
		QPointer<SelectionOverlayWindow> overlay = page->GetSelectionOverlay();
		ASSERT_FALSE(overlay.isNull());
		EXPECT_EQ(overlay->IsWindowMode(), c.window_mode);
		EXPECT_FALSE(page->Validate());
		EXPECT_TRUE((c.window_mode? page->GetSelectWindowButton() : page->GetSelectRectangleButton())->isDown());
		// A second start during a selection is ignored, even in the other mode, and the overlay
		// stays the same object.
		page->StartSelection(!c.window_mode); // a second selection does not start
		EXPECT_EQ(page->GetSelectionOverlay(), overlay.data());

		// Emitting the signal by hand stands in for the user finishing the drag or pick.
		emit overlay->SelectionFinished(selected);
		overlay->close();
		// Runs pending deferred deletions, so anything deleteLater'd on close is gone before the
		// checks.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		EXPECT_TRUE(page->Validate());
		EXPECT_FALSE(page->GetSelectWindowButton()->isDown());
		EXPECT_FALSE(page->GetSelectRectangleButton()->isDown());
		EXPECT_EQ(FieldRect(*page), c.expected);
	}
}

TEST(PageInput, CancelledOrDestroyedSelectionLeavesFieldsAndReleasesButtons) {
	auto page = MakePage();
	page->SetVideoArea(PageInput::VIDEO_AREA_FIXED);
	page->OnUpdateVideoAreaFields();
	page->SetVideoRectangle(QRect(1, 2, 3, 4));
	page->StartSelection(false);
	// Cancel ends the selection without a finished signal, so the fields keep 1, 2, 3 x 4.
	page->GetSelectionOverlay()->Cancel();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(page->Validate());
	EXPECT_FALSE(page->GetSelectRectangleButton()->isDown());
	EXPECT_EQ(FieldRect(*page), QRect(1, 2, 3, 4));

	// An overlay that goes away without a word does not leave the page stuck.
	page->StartSelection(true);
	// Deleted directly, with neither Cancel nor a finished signal. The page still unblocks and
	// releases the window button.
	delete page->GetSelectionOverlay();
	EXPECT_TRUE(page->Validate());
	EXPECT_FALSE(page->GetSelectWindowButton()->isDown());
}

TEST(PageInput, FocusOnARectangleFieldShowsTheFilledFrame) {
	auto page = MakePage();
	page->SetVideoArea(PageInput::VIDEO_AREA_FIXED);
	page->OnUpdateVideoAreaFields();
	page->SetVideoRectangle(QRect(100, 50, 640, 480));
	page->show();
	// Focus events reach only the active window, so the page is activated and the test waits for
	// it before moving focus.
	QApplication::setActiveWindow(page.get());
	ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));

	page->GetVideoWSpinBox()->setFocus();
	ASSERT_NE(page->GetRecordingFrame(), nullptr);
	// The frame exists only while a rectangle field has focus. Its geometry equals the fields.
	EXPECT_FALSE(page->GetRecordingFrame()->IsOutside());
	EXPECT_EQ(page->GetRecordingFrame()->geometry(), QRect(100, 50, 640, 480));
	// Editing a field moves the frame at once: the width becomes 800 and the rest stays.
	page->GetVideoWSpinBox()->setValue(800);
	EXPECT_EQ(page->GetRecordingFrame()->geometry(), QRect(100, 50, 800, 480));
	page->GetVideoHSpinBox()->setFocus(); // from one field to another: the frame stays
	EXPECT_NE(page->GetRecordingFrame(), nullptr);
	// Focus leaving the rectangle fields for another field removes the frame.
	page->GetFrameRateSpinBox()->setFocus();
	EXPECT_EQ(page->GetRecordingFrame(), nullptr);
}

TEST(PageInput, FocusOnAnotherWindowOfTheProgramCancelsTheSelection) {
	auto page = MakePage();
	page->show();
	QApplication::setActiveWindow(page.get());
	ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
	page->SetVideoArea(PageInput::VIDEO_AREA_FIXED);
	page->OnUpdateVideoAreaFields();
	page->StartSelection(false);
	ASSERT_FALSE(page->Validate());

	// Focus that moves within the page does not end the selection.
	page->OnFocusChange(nullptr, page->GetVideoXSpinBox());
	page->OnFocusChange(page->GetVideoXSpinBox(), nullptr);
	EXPECT_FALSE(page->Validate());

	// A separate top-level widget of the same program. Focus on its button is focus outside the
	// page.
	QWidget other;
	QPushButton* button = new QPushButton(&other);
	page->OnFocusChange(nullptr, button);
	// Focus outside the page ends the selection during the call, so Validate passes at once.
	EXPECT_TRUE(page->Validate());
	// Only after deferred deletions run is the overlay gone and the page's pointer to it null.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_EQ(page->GetSelectionOverlay(), nullptr);
}
