// The schedule editor: what it shows of the recording page's schedule, adding, removing and moving
// entries, the time zone, the clock, and writing the edits back however the dialog is closed.
#include "gui/GuiTestUtil.h"

#include "gui/DialogRecordSchedule.h"
#include "gui/MainWindow.h"
#include "gui/PageRecord.h"
#include "gui/RecordScheduleEntryWidget.h"
#include "gui/ScheduleEntry.h"
#include "gui/WidgetRack.h"
#include "main/CommandLineOptions.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QEventLoop>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// A local zone 5:45 ahead of UTC: a full hour there is never a full hour in UTC, so every check
// below tells the two zones apart. Set before main, before anything asks for the local zone.
const bool g_time_zone_set = []() {
	// tzset makes the C library take the new TZ at once, so a zone read earlier by the library
	// cannot linger; the offset check in SetUp fails every test if it did not take.
	setenv("TZ", "Asia/Kathmandu", 1);
	tzset();
	return true;
}();

// Used both to clear the rack's selection and as the expected selection after a click that leaves
// none.
const unsigned NONE = WidgetRack::NO_SELECTION;
const char* const FORMAT = "yyyy-MM-dd hh:mm:ss";

// setTimeZone keeps the wall-clock reading and changes the moment, unlike toTimeZone:
// At("2030-01-01 12:00:00", UTC) is the moment that reads 17:45 in the local zone.
QDateTime At(const QString& text, const QTimeZone& zone) {
	QDateTime time = QDateTime::fromString(text, FORMAT);
	time.setTimeZone(zone);
	return time;
}

// Lists in the form "10S 11P": entries on 2030-01-01 at that UTC hour, with action Start or Pause.
std::vector<ScheduleEntry> Entries(const QString& list) {
	// Only the first two characters (the hour) and the last one count, and any last character but
	// P gives Start: "10S 11P" is 10:00 UTC Start, 11:00 UTC Pause; SkipEmptyParts makes "" an
	// empty schedule.
	std::vector<ScheduleEntry> entries;
	for(const QString& item : list.split(' ', Qt::SkipEmptyParts)) {
		QDateTime time = At(QString("2030-01-01 %1:00:00").arg(item.left(2)), QTimeZone::utc());
		entries.push_back({time, (item.back() == 'P')? SCHEDULE_ACTION_PAUSE : SCHEDULE_ACTION_START});
	}
	return entries;
}

QString Describe(const QDateTime& time, enum_schedule_action action) {
	// Converting to UTC makes entries held in either zone read alike: the local moment 2030-01-01
	// 17:45 with Pause reads "12P".
	QDateTime utc = time.toUTC();
	QString text = utc.toString("hh") + ((action == SCHEDULE_ACTION_PAUSE)? "P" : "S");
	// Anything but a whole hour on that day would be a fault; show it in full.
	if(utc.date() != QDate(2030, 1, 1) || utc.time().minute() != 0 || utc.time().second() != 0)
		text += "@" + utc.toString(FORMAT);
	return text;
}

// Joins with spaces so the result has the same form that Entries reads, and an empty list gives
// "".
QString Describe(const std::vector<ScheduleEntry>& entries) {
	QStringList items;
	for(const ScheduleEntry& entry : entries)
		items.append(Describe(entry.time, entry.action));
	return items.join(' ');
}

// The cast takes for granted that the rack holds only entry widgets, in schedule order.
RecordScheduleEntryWidget* Entry(DialogRecordSchedule& dialog, unsigned index) {
	return static_cast<RecordScheduleEntryWidget*>(dialog.GetWidgetRack()->GetWidget(index));
}

// Reads the dialog's editors rather than the page, so it shows edits before they are written back.
QString Describe(DialogRecordSchedule& dialog) {
	QStringList items;
	for(unsigned i = 0; i < dialog.GetWidgetRack()->GetWidgetCount(); ++i)
		items.append(Describe(Entry(dialog, i)->GetTime(), Entry(dialog, i)->GetAction()));
	return items.join(' ');
}

// A failed ASSERT here returns only from Click, not from the calling test, which goes on with the
// button unclicked.
void Click(QWidget* dialog, const QString& text) {
	QPushButton* button = guitest::FindButton(dialog, text);
	ASSERT_NE(button, nullptr) << text.toStdString();
	button->click();
}

// setCurrentIndex alone does not emit activated, which Qt emits only for a user's choice, so it is
// emitted by hand; the enum value serves as the combo index, so their orders must match.
void ChooseTimeZone(DialogRecordSchedule& dialog, enum_schedule_time_zone zone) {
	dialog.GetTimeZoneComboBox()->setCurrentIndex(zone);
	emit dialog.GetTimeZoneComboBox()->activated(zone);
}

// Each test builds its own main window, whose record page holds the schedule that every dialog
// below reads and writes back.
class DialogRecordScheduleTest : public testing::Test {
protected:
	guitest::UserDir m_user_dir;
	CommandLineOptions m_options;
	MainWindow m_window;

	PageRecord* Page() { return m_window.GetPageRecord(); }

	// 5:45 is 20700 seconds; without this offset every expected reading below would be wrong, so
	// this fails first and plainly.
	void SetUp() override {
		ASSERT_TRUE(g_time_zone_set);
		ASSERT_EQ(QDateTime::currentDateTime().offsetFromUtc(), 5 * 3600 + 45 * 60);
	}
};

}

// reading1 is 12:00 UTC, which reads 17:45 locally; reading2 is 08:30 local, which reads 02:45 in
// UTC.
TEST_F(DialogRecordScheduleTest, ShowsThePageEntriesInItsTimeZone) {
	// One entry made in UTC, one in local time; the editors show both in the page's zone.
	struct Case { enum_schedule_time_zone zone; const char* reading1; const char* reading2; };
	const Case cases[] = {
		{SCHEDULE_TIME_ZONE_LOCAL, "2030-01-01 17:45:00", "2030-06-01 08:30:00"},
		{SCHEDULE_TIME_ZONE_UTC, "2030-01-01 12:00:00", "2030-06-01 02:45:00"},
	};
	const std::vector<ScheduleEntry> schedule = {
		{At("2030-01-01 12:00:00", QTimeZone::utc()), SCHEDULE_ACTION_PAUSE},
		{At("2030-06-01 08:30:00", QTimeZone::systemTimeZone()), SCHEDULE_ACTION_START},
	};
	// The same page is reused, so each case sets both its zone and its schedule again.
	for(const Case& c : cases) {
		SCOPED_TRACE(c.zone);
		Page()->SetScheduleTimeZone(c.zone);
		Page()->SetSchedule(schedule);
		DialogRecordSchedule dialog(Page());
		EXPECT_EQ(dialog.windowTitle(), "Recording schedule");
		EXPECT_EQ(dialog.GetTimeZoneComboBox()->currentIndex(), c.zone);
		ASSERT_EQ(dialog.GetWidgetRack()->GetWidgetCount(), 2u);
		EXPECT_EQ(dialog.GetWidgetRack()->GetSelected(), NONE);
		const char* readings[] = {c.reading1, c.reading2};
		for(unsigned i = 0; i < 2; ++i) {
			EXPECT_EQ(Entry(dialog, i)->GetDateTimeEdit()->text(), readings[i]);
			EXPECT_EQ(Entry(dialog, i)->GetTime(), schedule[i].time);
			EXPECT_EQ(Entry(dialog, i)->GetTime().timeZone(), GetScheduleQTimeZone(c.zone));
			EXPECT_EQ(Entry(dialog, i)->GetActionComboBox()->currentText(), GetScheduleActionText(schedule[i].action));
		}
	}
}

// selected is the index before the click and now_selected the index after it; Move up at the top
// and Move down at the bottom change neither list nor selection.
TEST_F(DialogRecordScheduleTest, ButtonsEditTheList) {
	struct Case { const char* initial; unsigned selected; const char* button; const char* list; unsigned now_selected; };
	const Case cases[] = {
		// The entry now at the same place is selected, or the last one.
		{"10S 11P 12P", 0, "Remove", "11P 12P", 0},
		{"10S 11P 12P", 1, "Remove", "10S 12P", 1},
		{"10S 11P 12P", 2, "Remove", "10S 11P", 1},
		{"10S", 0, "Remove", "", NONE},
		{"10S 11P 12P", NONE, "Remove", "10S 11P 12P", NONE},
		{"", NONE, "Remove", "", NONE},
		{"10S 11P 12P", 1, "Move up", "11P 10S 12P", 0},
		{"10S 11P 12P", 2, "Move up", "10S 12P 11P", 1},
		{"10S 11P 12P", 0, "Move up", "10S 11P 12P", 0},
		{"10S 11P 12P", NONE, "Move up", "10S 11P 12P", NONE},
		{"10S 11P 12P", 1, "Move down", "10S 12P 11P", 2},
		{"10S 11P 12P", 0, "Move down", "11P 10S 12P", 1},
		{"10S 11P 12P", 2, "Move down", "10S 11P 12P", 2},
		{"10S 11P 12P", NONE, "Move down", "10S 11P 12P", NONE},
		// A copy of the selected time right after it, with the first action.
		{"10S 11P 12P", 1, "Add", "10S 11P 11S 12P", 2},
		{"10S 11P 12P", 2, "Add", "10S 11P 12P 12S", 3},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(std::string(c.button) + " " + std::to_string((int) c.selected) + " of " + c.initial);
		Page()->SetScheduleTimeZone(SCHEDULE_TIME_ZONE_UTC);
		Page()->SetSchedule(Entries(c.initial));
		DialogRecordSchedule dialog(Page());
		dialog.GetWidgetRack()->SetSelected(c.selected);
		Click(&dialog, c.button);
		EXPECT_EQ(Describe(dialog), c.list);
		EXPECT_EQ(dialog.GetWidgetRack()->GetSelected(), c.now_selected);
	}
}

// Each zone has its own full hours: the local ones fall at a quarter past in UTC.
TEST_F(DialogRecordScheduleTest, AddWithoutSelectionTakesTheNextFullHourInTheChosenZone) {
	for(enum_schedule_time_zone zone : {SCHEDULE_TIME_ZONE_LOCAL, SCHEDULE_TIME_ZONE_UTC}) {
		SCOPED_TRACE(zone);
		Page()->SetScheduleTimeZone(zone);
		Page()->SetSchedule(Entries("10P 11P"));
		DialogRecordSchedule dialog(Page());
		QDateTime before = QDateTime::currentDateTimeUtc();
		Click(&dialog, "Add");
		QDateTime after = QDateTime::currentDateTimeUtc();
		ASSERT_EQ(dialog.GetWidgetRack()->GetWidgetCount(), 3u);
		EXPECT_EQ(dialog.GetWidgetRack()->GetSelected(), 2u);
		RecordScheduleEntryWidget* entry = Entry(dialog, 2);
		EXPECT_EQ(entry->GetAction(), SCHEDULE_ACTION_START);
		QDateTime time = entry->GetTime();
		EXPECT_EQ(time.timeZone(), GetScheduleQTimeZone(zone));
		// The first full hour of the zone that is more than a minute away.
		EXPECT_EQ(time.toTimeZone(GetScheduleQTimeZone(zone)).time().toString("mm:ss.zzz"), "00:00.000");
		// The two bounds pin the first full hour past now plus a minute: a click at 10:59:30 gives
		// 12:00, one at 10:58:00 gives 11:00.
		EXPECT_GT(time, before.addSecs(60));
		EXPECT_LE(time.addSecs(-3600), after.addSecs(60));
		// The two entries that were there before stay untouched and ahead of the new one.
		EXPECT_EQ(Describe(dialog).left(7), "10P 11P");
	}
}

// Twenty entries overflow the shown dialog, so the scroll bar has a range; show() gives the
// widgets real geometry to measure.
TEST_F(DialogRecordScheduleTest, AddedEntryIsScrolledIntoView) {
	Page()->SetScheduleTimeZone(SCHEDULE_TIME_ZONE_UTC);
	Page()->SetSchedule(Entries("00S 01S 02S 03S 04S 05S 06S 07S 08S 09S 10S 11S 12S 13S 14S 15S 16S 17S 18S 19S"));
	DialogRecordSchedule dialog(Page());
	dialog.show();
	WidgetRack* rack = dialog.GetWidgetRack();
	ASSERT_EQ(rack->verticalScrollBar()->value(), 0);
	ASSERT_GT(rack->verticalScrollBar()->maximum(), 0);
	rack->SetSelected(NONE);
	Click(&dialog, "Add");
	QWidget* entry = rack->GetWidget(20);
	// The new entry's rectangle in viewport coordinates, which must lie wholly inside the visible
	// area.
	QRect in_viewport(entry->mapTo(rack->viewport(), QPoint(0, 0)), entry->size());
	EXPECT_TRUE(rack->viewport()->rect().contains(in_viewport)) << in_viewport.y() << " " << rack->viewport()->height();
	EXPECT_GT(rack->verticalScrollBar()->value(), 0);
}

// 12:00 local is 06:15 UTC and 12:00 UTC is 17:45 local; 03:00 local on 1 January is 21:15 UTC the
// day before.
TEST_F(DialogRecordScheduleTest, TimeZoneChangeKeepsTheMomentsAndIsWrittenBack) {
	struct Case { enum_schedule_time_zone from; const char* reading_from; enum_schedule_time_zone to; const char* reading_to; };
	const Case cases[] = {
		{SCHEDULE_TIME_ZONE_LOCAL, "2030-06-01 12:00:00", SCHEDULE_TIME_ZONE_UTC, "2030-06-01 06:15:00"},
		{SCHEDULE_TIME_ZONE_UTC, "2030-06-01 12:00:00", SCHEDULE_TIME_ZONE_LOCAL, "2030-06-01 17:45:00"},
		// Across midnight.
		{SCHEDULE_TIME_ZONE_LOCAL, "2030-01-01 03:00:00", SCHEDULE_TIME_ZONE_UTC, "2029-12-31 21:15:00"},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.reading_from);
		QDateTime moment = At(c.reading_from, GetScheduleQTimeZone(c.from));
		Page()->SetScheduleTimeZone(c.from);
		Page()->SetSchedule({{moment, SCHEDULE_ACTION_PAUSE}});
		DialogRecordSchedule dialog(Page());
		ChooseTimeZone(dialog, c.to);
		EXPECT_EQ(Entry(dialog, 0)->GetDateTimeEdit()->text(), c.reading_to);
		// Close accepts the dialog, and that is when the zone and entries reach the page.
		Click(&dialog, "Close");
		EXPECT_EQ(dialog.result(), QDialog::Accepted);
		EXPECT_EQ(Page()->GetScheduleTimeZone(), c.to);
		ASSERT_EQ(Page()->GetSchedule().size(), 1u);
		const ScheduleEntry& entry = Page()->GetSchedule()[0];
		// What the settings file will hold: the reading in the entry's own zone.
		EXPECT_EQ(entry.time.toString(FORMAT), c.reading_to);
		EXPECT_EQ(entry.time.timeZone(), GetScheduleQTimeZone(c.to));
		EXPECT_EQ(entry.time, moment);
		EXPECT_EQ(entry.action, SCHEDULE_ACTION_PAUSE);
	}
}

// The callback runs once exec's modal loop is up: Move down on entry 0 gives 11S 10S 12S with
// entry 1 selected, Remove drops 10S, and the action change gives 11P 12S; close() rejects, yet
// the edits are kept.
TEST_F(DialogRecordScheduleTest, ClosingWithTheCloseBoxKeepsTheEdits) {
	Page()->SetScheduleTimeZone(SCHEDULE_TIME_ZONE_LOCAL);
	Page()->SetSchedule(Entries("10S 11S 12S"));
	DialogRecordSchedule dialog(Page());
	guitest::OnModal([&](QWidget* modal) {
		ASSERT_EQ(modal, &dialog);
		ChooseTimeZone(dialog, SCHEDULE_TIME_ZONE_UTC);
		dialog.GetWidgetRack()->SetSelected(0);
		Click(&dialog, "Move down");
		Click(&dialog, "Remove");
		Entry(dialog, 0)->GetActionComboBox()->setCurrentIndex(SCHEDULE_ACTION_PAUSE);
		dialog.close();
	});
	EXPECT_EQ(dialog.exec(), QDialog::Rejected);
	EXPECT_EQ(Page()->GetScheduleTimeZone(), SCHEDULE_TIME_ZONE_UTC);
	EXPECT_EQ(Describe(Page()->GetSchedule()), "11P 12S");
}

TEST_F(DialogRecordScheduleTest, ClockTicksOnWholeSecondsInTheChosenZone) {
	for(enum_schedule_time_zone zone : {SCHEDULE_TIME_ZONE_LOCAL, SCHEDULE_TIME_ZONE_UTC}) {
		SCOPED_TRACE(zone);
		Page()->SetScheduleTimeZone(zone);
		DialogRecordSchedule dialog(Page());
		// findChild returns the first match, so this takes the dialog's clock to be its only
		// direct QTimer child.
		QTimer* clock = dialog.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
		ASSERT_NE(clock, nullptr);
		ASSERT_TRUE(clock->isActive());
		QLabel* label = dialog.GetCurrentTimeLabel();
		EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

		// The label shows a second in the zone, with the zone's abbreviation; the clock fires when
		// the next second begins.
		QDateTime shown = At(label->text().left(19), GetScheduleQTimeZone(zone));
		ASSERT_TRUE(shown.isValid()) << label->text().toStdString();
		EXPECT_EQ(label->text(), shown.toString("yyyy-MM-dd hh:mm:ss t"));
		// before and after bracket remainingTime, so the next tick must fall between them shifted
		// by it, with 5 ms slack for the clock's granularity.
		QDateTime before = QDateTime::currentDateTimeUtc();
		int remaining_ms = clock->remainingTime();
		QDateTime after = QDateTime::currentDateTimeUtc();
		QDateTime tick = shown.addSecs(1);
		EXPECT_GE(tick, before.addMSecs(remaining_ms - 5));
		EXPECT_LE(tick, after.addMSecs(remaining_ms + 5));

		// The next tick shows the next second and sets up the one after.
		QEventLoop loop;
		QObject::connect(clock, &QTimer::timeout, &loop, &QEventLoop::quit);
		// A 5 second fallback ends the wait if the clock never fires, so a stopped timer fails the
		// checks below instead of hanging the run.
		QTimer::singleShot(5000, &loop, &QEventLoop::quit);
		loop.exec();
		EXPECT_EQ(label->text(), tick.toString("yyyy-MM-dd hh:mm:ss t"));
		EXPECT_TRUE(clock->isActive());
	}
}
