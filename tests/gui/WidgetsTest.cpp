// The shared small widgets and dialogs: enumeration tables, the widget rack's selection and
// geometry, eliding, and the two modal dialog functions.
#include "gui/Dialogs.h"
#include "gui/ElidedLabel.h"
#include "gui/EnumStrings.h"
#include "gui/HiddenScrollArea.h"
#include "gui/QComboBoxWithSignal.h"
#include "gui/QTextEditSmall.h"
#include "gui/ScheduleEntry.h"
#include "gui/WidgetRack.h"
#include "main/Icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

// A table with a gap in its values and words that differ only in case from other words.
// A fixed underlying type makes every int a valid value, so unknown values can be tried.
enum enum_test_codec : int {
	TEST_CODEC_H264 = 0,
	TEST_CODEC_VP8 = 1,
	TEST_CODEC_OTHER = 3,
	// TEST_CODEC_UNLISTED takes the gap value 2 and has no entry in the table below. It can
	// therefore serve as a fallback that no listed word produces, and as a value that EnumToString
	// has no word for.
	TEST_CODEC_UNLISTED = 2,
};
// The entries are given out of value order (3, 0, 1), so the tests also cover a table that is not
// sorted by value.
template<> const EnumStrings<enum_test_codec> EnumStrings<enum_test_codec>::SINGLETON({
	{TEST_CODEC_OTHER, "other"},
	{TEST_CODEC_H264, "h264"},
	{TEST_CODEC_VP8, "vp8"},
});

TEST(EnumStrings, RoundTripsEveryEntry) {
	// Each listed value goes to its word and back. The fallback is UNLISTED, so a failed lookup
	// can never pass for a correct result.
	for(enum_test_codec value : {TEST_CODEC_H264, TEST_CODEC_VP8, TEST_CODEC_OTHER})
		EXPECT_EQ(StringToEnum(EnumToString(value), TEST_CODEC_UNLISTED), value);
	// The schedule enums carry their own tables. These checks pin their exact lowercase words in
	// both directions.
	EXPECT_EQ(EnumToString(SCHEDULE_ACTION_START), "start");
	EXPECT_EQ(EnumToString(SCHEDULE_ACTION_PAUSE), "pause");
	EXPECT_EQ(EnumToString(SCHEDULE_TIME_ZONE_LOCAL), "local");
	EXPECT_EQ(EnumToString(SCHEDULE_TIME_ZONE_UTC), "utc");
	EXPECT_EQ(StringToEnum(QString("pause"), SCHEDULE_ACTION_START), SCHEDULE_ACTION_PAUSE);
	EXPECT_EQ(StringToEnum(QString("utc"), SCHEDULE_TIME_ZONE_LOCAL), SCHEDULE_TIME_ZONE_UTC);
}

// Matching is exact. Changed case, a shorter or longer word, a leading space and the empty string
// all return the fallback. Each fallback differs from the value a case-insensitive or prefix match
// would give, so such a match would fail the check.
TEST(EnumStrings, UnknownOrMiscasedWordsFallBack) {
	struct Case { const char* text; enum_test_codec fallback; };
	const Case cases[] = {
		{"H264", TEST_CODEC_VP8}, {"Other", TEST_CODEC_H264}, {"OTHER", TEST_CODEC_VP8},
		{"", TEST_CODEC_OTHER}, {"h26", TEST_CODEC_VP8}, {"h2645", TEST_CODEC_VP8},
		{"zzz", TEST_CODEC_H264}, {"aaa", TEST_CODEC_OTHER}, {" vp8", TEST_CODEC_H264},
	};
	for(const Case& c : cases)
		EXPECT_EQ(StringToEnum(QString(c.text), c.fallback), c.fallback) << c.text;
	// The schedule tables are just as strict about case: "Start" and "UTC" fall back.
	EXPECT_EQ(StringToEnum(QString("Start"), SCHEDULE_ACTION_PAUSE), SCHEDULE_ACTION_PAUSE);
	EXPECT_EQ(StringToEnum(QString("UTC"), SCHEDULE_TIME_ZONE_LOCAL), SCHEDULE_TIME_ZONE_LOCAL);
}

TEST(EnumStrings, UnknownValuesGiveAnEmptyString) {
	// The values are -1 (below the table), 2 (the gap), 4 (just past the largest) and 1000. Each
	// must give a string that is empty but not null.
	for(int value : {-1, 2, 4, 1000}) {
		QString text = EnumToString((enum_test_codec) value);
		EXPECT_TRUE(text.isEmpty()) << value;
		EXPECT_FALSE(text.isNull()) << value;
	}
	// The schedule action table likewise has no word for 2, and the test expects an empty string
	// for it.
	EXPECT_TRUE(EnumToString((enum_schedule_action) 2).isEmpty());
}

namespace {

// A row of fixed height that remembers its name.
QWidget* MakeRow(WidgetRack* rack, const QString& name, int height = 30) {
	// Rows are children of the rack's viewport. Their fixed height makes the rack's stacking
	// arithmetic predictable in the geometry test.
	QWidget* row = new QWidget(rack->viewport());
	row->setObjectName(name);
	row->setFixedHeight(height);
	return row;
}

// The object names are joined in rack order, e.g. "abcde", so checking the order is a single
// string comparison.
QString Rows(WidgetRack* rack) {
	QString s;
	for(unsigned i = 0; i < rack->GetWidgetCount(); ++i)
		s += rack->GetWidget(i)->objectName();
	return s;
}

}

// With no rows, the scroll range is 0 to 0 and nothing is selected.
TEST(WidgetRack, EmptyRackHasNoRangeAndNoSelection) {
	WidgetRack rack(nullptr);
	rack.resize(200, 100);
	rack.show();
	EXPECT_EQ(rack.GetWidgetCount(), 0u);
	EXPECT_EQ(rack.GetSelected(), WidgetRack::NO_SELECTION);
	EXPECT_EQ(rack.verticalScrollBar()->minimum(), 0);
	EXPECT_EQ(rack.verticalScrollBar()->maximum(), 0);
}

// Each case starts from rows "abcde" with one row selected (or none), runs one operation and
// checks the order of the rows and which one is selected afterwards.
TEST(WidgetRack, SelectionFollowsItsWidget) {
	struct Case {
		const char* what;
		unsigned selected;
		std::function<void(WidgetRack*)> op;
		const char* rows;
		unsigned expected; // index after the operation
	};
	const unsigned NONE = WidgetRack::NO_SELECTION;
	// The selection follows its widget, not its index. For example, with "c" selected at 2,
	// MoveWidget(1, 2) moves "b" below it, giving "acbde" with the selection now at 1. Inserting
	// at the selected index pushes the selection down, and removing the selected row clears the
	// selection.
	const std::vector<Case> cases = {
		{"insert above selection", 2, [](WidgetRack* r) { r->AddWidget(1, MakeRow(r, "x")); }, "axbcde", 3},
		{"insert at selection", 2, [](WidgetRack* r) { r->AddWidget(2, MakeRow(r, "x")); }, "abxcde", 3},
		{"insert below selection", 2, [](WidgetRack* r) { r->AddWidget(3, MakeRow(r, "x")); }, "abcxde", 2},
		{"insert at end", 4, [](WidgetRack* r) { r->AddWidget(5, MakeRow(r, "x")); }, "abcdex", 4},
		{"insert without selection", NONE, [](WidgetRack* r) { r->AddWidget(0, MakeRow(r, "x")); }, "xabcde", NONE},
		{"remove selected", 2, [](WidgetRack* r) { r->RemoveWidget(2); }, "abde", NONE},
		{"remove above selection", 2, [](WidgetRack* r) { r->RemoveWidget(0); }, "bcde", 1},
		{"remove below selection", 2, [](WidgetRack* r) { r->RemoveWidget(4); }, "abcd", 2},
		{"remove without selection", NONE, [](WidgetRack* r) { r->RemoveWidget(0); }, "bcde", NONE},
		{"move selected down", 1, [](WidgetRack* r) { r->MoveWidget(1, 3); }, "acdbe", 3},
		{"move selected up", 3, [](WidgetRack* r) { r->MoveWidget(3, 0); }, "dabce", 0},
		{"move other down across selection", 2, [](WidgetRack* r) { r->MoveWidget(0, 4); }, "bcdea", 1},
		{"move other down onto selection", 2, [](WidgetRack* r) { r->MoveWidget(1, 2); }, "acbde", 1},
		{"move other up across selection", 2, [](WidgetRack* r) { r->MoveWidget(4, 0); }, "eabcd", 3},
		{"move other up onto selection", 2, [](WidgetRack* r) { r->MoveWidget(3, 2); }, "abdce", 3},
		{"move other below selection", 1, [](WidgetRack* r) { r->MoveWidget(3, 4); }, "abced", 1},
		{"move other above selection", 4, [](WidgetRack* r) { r->MoveWidget(0, 2); }, "bcade", 4},
		{"move without selection", NONE, [](WidgetRack* r) { r->MoveWidget(0, 4); }, "bcdea", NONE},
	};
	// Every case builds a fresh rack with rows "a" to "e", because each operation changes the
	// rows.
	for(const Case& c : cases) {
		WidgetRack rack(nullptr);
		rack.resize(200, 100);
		for(unsigned i = 0; i < 5; ++i)
			rack.AddWidget(i, MakeRow(&rack, QString(QChar('a' + i))));
		if(c.selected != NONE)
			rack.SetSelected(c.selected);
		// The selected widget's pointer is kept from before the operation. This lets the check
		// below confirm that the same widget is selected afterwards, not merely the same index.
		QWidget* selected_widget = (c.selected == NONE)? nullptr : rack.GetWidget(c.selected);
		c.op(&rack);
		EXPECT_EQ(Rows(&rack), c.rows) << c.what;
		// ASSERT ends the test on a mismatch, so a wrong index is never passed to GetWidget below.
		ASSERT_EQ(rack.GetSelected(), c.expected) << c.what;
		if(c.expected != NONE) {
			EXPECT_EQ(rack.GetWidget(c.expected), selected_widget) << c.what;
			// Only the selected row is highlighted.
			for(unsigned i = 0; i < rack.GetWidgetCount(); ++i)
				EXPECT_EQ(rack.GetWidget(i)->backgroundRole(), (i == c.expected)? QPalette::Highlight : QPalette::Base) << c.what << i;
		}
	}
}

TEST(WidgetRack, StacksRowsWithGapsAndScrollsThemIntoView) {
	WidgetRack rack(nullptr);
	rack.resize(200, 100);
	rack.show();
	const int heights[] = {30, 50, 40, 20};
	for(unsigned i = 0; i < 4; ++i)
		rack.AddWidget(i, MakeRow(&rack, QString::number(i), heights[i]));
	// The viewport is smaller than the 100-pixel rack by whatever the style's frame takes. The
	// expectations are therefore computed from the real view height.
	int view = rack.viewport()->height();
	QScrollBar* bar = rack.verticalScrollBar();
	// 30 + 1 + 50 + 1 + 40 + 1 + 20 = 143 pixels of content.
	EXPECT_EQ(bar->maximum(), std::max(0, 143 - view));
	EXPECT_EQ(bar->pageStep(), view);
	int y = 0;
	for(unsigned i = 0; i < 4; ++i) {
		// Every row spans the full viewport width. Rows sit one pixel apart, so their tops are at
		// 0, 31, 82 and 123.
		EXPECT_EQ(rack.GetWidget(i)->geometry(), QRect(0, y, rack.viewport()->width(), heights[i])) << i;
		y += heights[i] + 1;
	}

	// The last row sticks out below: its bottom goes to the bottom of the view.
	rack.MakeVisible(rack.GetWidget(3));
	EXPECT_EQ(bar->value(), 143 - view);
	EXPECT_EQ(rack.GetWidget(3)->geometry().bottom(), view - 1);
	// A row above the view: its top goes to the top.
	rack.MakeVisible(rack.GetWidget(1));
	EXPECT_EQ(bar->value(), 31);
	EXPECT_EQ(rack.GetWidget(1)->y(), 0);
	// Already visible: nothing moves.
	rack.MakeVisible(rack.GetWidget(1));
	EXPECT_EQ(bar->value(), 31);

	// Focus entering a control inside a row selects that row.
	QLineEdit* edit = new QLineEdit(rack.GetWidget(0));
	edit->show();
	// OnFocusChange is called directly, with the old and new focus widgets as QApplication's
	// focusChanged passes them. Row 0 becomes selected and is scrolled to the top, value 0.
	rack.OnFocusChange(nullptr, edit);
	EXPECT_EQ(rack.GetSelected(), 0u);
	EXPECT_EQ(bar->value(), 0);
}

TEST(ElidedLabel, ElidesOnTheChosenSideOnly) {
	const QString text = "The quick brown fox jumps over the lazy dog, again and again and again";
	// This is the single-character ellipsis that Qt's text eliding inserts.
	const QChar ellipsis(0x2026);
	ElidedLabel right(text);
	ElidedLabel left(text, Qt::ElideLeft);
	ElidedLabel none(text, Qt::ElideNone);
	for(ElidedLabel* label : {&right, &left, &none}) {
		// An Ignored horizontal policy lets a layout shrink the label below its text width, which
		// is what makes eliding happen.
		EXPECT_EQ(label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
		label->resize(80, 20);
		label->show();
	}
	EXPECT_TRUE(right.GetElidedText().endsWith(ellipsis)) << right.GetElidedText().toStdString();
	EXPECT_TRUE(left.GetElidedText().startsWith(ellipsis)) << left.GetElidedText().toStdString();
	// With ElideNone the full text is kept even at 80 pixels.
	EXPECT_EQ(none.GetElidedText(), text);

	// Wide enough again: the full text; a new text is elided at once.
	right.resize(2000, 20);
	// Eliding is recomputed on every resize. At 2000 pixels the whole text fits again.
	EXPECT_EQ(right.GetElidedText(), text);
	right.resize(80, 20);
	right.setText(text + " more");
	// text() keeps the full string, while only GetElidedText() is shortened.
	EXPECT_EQ(right.text(), text + " more");
	EXPECT_TRUE(right.GetElidedText().endsWith(ellipsis));
	EXPECT_EQ(right.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
}

TEST(SmallWidgets, SizeHintsAndPopupSignals) {
	HiddenScrollArea area;
	QWidget* content = new QWidget;
	content->setMinimumSize(321, 123);
	area.setWidget(content);
	// The area's size hints follow its content widget's hints, and the area has no frame of its
	// own.
	EXPECT_EQ(area.sizeHint(), content->sizeHint());
	EXPECT_EQ(area.minimumSizeHint(), content->minimumSizeHint());
	EXPECT_EQ(area.frameShape(), QFrame::NoFrame);

	QTextEditSmall edit;
	// A width of -1 in the hint means no width preference; only the height of 100 is set.
	EXPECT_EQ(edit.sizeHint(), QSize(-1, 100));

	QComboBoxWithSignal combo;
	combo.addItem("a");
	int shown = 0, hidden = 0;
	// The counters record how many times each popup signal is emitted.
	QObject::connect(&combo, &QComboBoxWithSignal::popupShown, [&]() { ++shown; });
	QObject::connect(&combo, &QComboBoxWithSignal::popupHidden, [&]() { ++hidden; });
	combo.show();
	combo.showPopup();
	EXPECT_EQ(shown, 1);
	combo.hidePopup();
	EXPECT_EQ(hidden, 1);
}

namespace {

// Runs `action` on the modal dialog as soon as it is open.
void OnModal(std::function<void(QWidget*)> action) {
	// A zero-delay single shot is queued now and runs once an event loop processes events. The
	// blocking dialog call that follows runs such a loop, so the action sees the dialog already
	// open. OnModal must therefore be called before that call.
	QTimer::singleShot(0, [action]() {
		QWidget* modal = QApplication::activeModalWidget();
		ASSERT_NE(modal, nullptr);
		action(modal);
	});
}

// Texts are compared exactly, including the '&' mnemonic markers. If no button matches, nullptr is
// returned.
QPushButton* FindButton(QWidget* box, const QString& text) {
	for(QPushButton* button : box->findChildren<QPushButton*>()) {
		if(button->text() == text)
			return button;
	}
	return nullptr;
}

}

TEST(Dialogs, MessageBoxShowsTheRequestedButtonsAndReturnsTheClickedOne) {
	struct Case {
		int buttons;
		enum_button default_button;
		const char* click;
		std::vector<QString> texts;
		// This default_text field holds the text of the dialog's default button.
		const char* default_text; // "" for no default button
		enum_button result;
	};
	const Case cases[] = {
		{BUTTON_OK, BUTTON_OK, "&OK", {"&OK"}, "&OK", BUTTON_OK},
		{BUTTON_YES | BUTTON_NO, BUTTON_YES, "&No", {"&Yes", "&No"}, "&Yes", BUTTON_NO},
		{BUTTON_YES | BUTTON_NO, BUTTON_YES, "&Yes", {"&Yes", "&No"}, "&Yes", BUTTON_YES},
		{BUTTON_SAVE | BUTTON_DISCARD | BUTTON_CANCEL, BUTTON_NONE, "Discard", {"&Cancel", "Discard", "Save"}, "", BUTTON_DISCARD},
		{BUTTON_SAVE | BUTTON_DISCARD | BUTTON_CANCEL, BUTTON_NONE, "Save", {"&Cancel", "Discard", "Save"}, "", BUTTON_SAVE},
		{BUTTON_YES_ALWAYS | BUTTON_NO_NEVER, BUTTON_NO_NEVER, "Yes, always", {"Yes, always", "No, never"}, "No, never", BUTTON_YES_ALWAYS},
	};
	for(const Case& c : cases) {
		QString title;
		std::vector<QString> texts;
		QString default_text;
		// The lambda fills in these locals while the box is open, and they are read after
		// MessageBoxW returns.
		OnModal([&](QWidget* modal) {
			QMessageBox* box = qobject_cast<QMessageBox*>(modal);
			ASSERT_NE(box, nullptr);
			title = box->windowTitle();
			for(QAbstractButton* button : box->buttons())
				texts.push_back(button->text());
			if(box->defaultButton() != nullptr)
				default_text = box->defaultButton()->text();
			FindButton(box, c.click)->click();
		});
		// MessageBoxW blocks in the box's modal loop until the queued action clicks a button. The
		// clicked button is returned as an enum_button.
		enum_button result = MessageBoxW(QMessageBox::Warning, nullptr, "Vistrel 0.4.4", "Question?", c.buttons, c.default_button);
		EXPECT_EQ(result, c.result) << c.click;
		EXPECT_EQ(title, "Vistrel 0.4.4");
		// Both lists are sorted before comparing, because QMessageBox arranges buttons by role in
		// a style-dependent order.
		std::sort(texts.begin(), texts.end());
		std::vector<QString> expected = c.texts;
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(texts, expected) << c.click;
		EXPECT_EQ(default_text, c.default_text) << c.click;
	}
}

TEST(Dialogs, InputBoxReturnsTheTextOrNullOnCancel) {
	for(bool accept : {true, false}) {
		QString title, label, initial;
		OnModal([&](QWidget* modal) {
			QInputDialog* dialog = qobject_cast<QInputDialog*>(modal);
			ASSERT_NE(dialog, nullptr);
			title = dialog->windowTitle();
			label = dialog->labelText();
			initial = dialog->textValue();
			// The text is changed before both accept and reject. A cancel must then return null
			// even though text was typed.
			dialog->setTextValue("typed name");
			if(accept)
				dialog->accept();
			else
				dialog->reject();
		});
		QString result = InputBox(nullptr, "Vistrel 0.4.4", "Enter a name:", "start");
		EXPECT_EQ(title, "Vistrel 0.4.4");
		EXPECT_EQ(label, "Enter a name:");
		EXPECT_EQ(initial, "start");
		if(accept) {
			EXPECT_EQ(result, "typed name");
		} else {
			// isNull tells a cancel apart from an accepted empty string.
			EXPECT_TRUE(result.isNull());
		}
	}
}

// "Back to the start screen" on the done page shows a house. The style's "home" icon is a folder
// where no icon theme is installed, as here.
TEST(Icons, HomeIsNotAFolder) {
	// g_icon_go_home is only filled in by LoadIcons.
	LoadIcons();
	ASSERT_FALSE(g_icon_go_home.isNull());
	for(int size : {16, 24}) {
		// Both images are converted to ARGB32 so that the comparison is not decided by differing
		// pixel formats.
		QImage home = g_icon_go_home.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
		// The home icon must differ from all three of the style's folder pixmaps, at both 16 and
		// 24 pixels.
		for(QStyle::StandardPixmap folder : {QStyle::SP_DirIcon, QStyle::SP_DirOpenIcon, QStyle::SP_DirClosedIcon}) {
			QImage image = QApplication::style()->standardIcon(folder).pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
			EXPECT_NE(home, image) << "folder icon " << folder << " at " << size << " pixels";
		}
	}
}
