/*
 * Edits the recording schedule and time zone kept by the PageRecord that owns the dialog. The
 * constructor copies the page's entries into a WidgetRack of entry widgets and the page's zone
 * into a combo box. Add, Remove and the move buttons act on the rack's selection. Changing the
 * zone re-zones every entry and the live clock label, which a single-shot timer re-arms once per
 * second. When the dialog closes, OnWriteBack rebuilds the entry list in rack order and stores it,
 * with the zone, back in the page.
 */
#include "gui/DialogRecordSchedule.h"

#include "gui/PageRecord.h"
#include "gui/RecordScheduleEntryWidget.h"
#include "gui/ScheduleEntry.h"
#include "gui/WidgetRack.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The combo box lists the zones in enum order; anything but the first entry means UTC.
enum_schedule_time_zone TimeZoneFromIndex(int index) {
	return (index == 0)? SCHEDULE_TIME_ZONE_LOCAL : SCHEDULE_TIME_ZONE_UTC;
}

// The cast holds because this dialog puts only RecordScheduleEntryWidgets into the rack.
RecordScheduleEntryWidget* EntryAt(WidgetRack* rack, unsigned int index) {
	return static_cast<RecordScheduleEntryWidget*>(rack->GetWidget(index));
}

}

DialogRecordSchedule::DialogRecordSchedule(PageRecord* parent)
	: QDialog(parent) {

	m_parent_page = parent;

	setWindowTitle(tr("Recording schedule"));

	QLabel* label_time_zone = new QLabel(tr("Time zone:"), this);
	m_combobox_time_zone = new QComboBox(this);
	m_combobox_time_zone->addItem(tr("Local time"));
	m_combobox_time_zone->addItem(tr("UTC"));
	// A stored value outside the enum range is pulled to the first or last zone instead of leaving
	// the combo box with no valid selection.
	m_combobox_time_zone->setCurrentIndex(std::clamp((int) m_parent_page->GetScheduleTimeZone(), 0, (int) SCHEDULE_TIME_ZONE_COUNT - 1));
	QLabel* label_current_time = new QLabel(tr("Current time:"), this);
	m_label_current_time = new QLabel(this);
	m_label_current_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
	// Wide enough for any time, so the row does not jump as the clock ticks.
	m_label_current_time->setMinimumWidth(m_label_current_time->fontMetrics().horizontalAdvance("0000-00-00 00:00:00 XXXXX") + 10);

	m_widgetrack_schedule = new WidgetRack(this);
	m_widgetrack_schedule->setMinimumSize(500, 300);
	const std::vector<ScheduleEntry>& schedule = m_parent_page->GetSchedule();
	for(unsigned int i = 0; i < schedule.size(); ++i) {
		RecordScheduleEntryWidget* entry = new RecordScheduleEntryWidget(m_widgetrack_schedule->viewport());
		// Each entry first gets its stored time's own zone. The OnTimeZoneChanged call at the end
		// of the constructor then moves every entry to the combo box's zone.
		entry->SetTimeZone(schedule[i].time.timeZone());
		entry->SetTime(schedule[i].time);
		entry->SetAction(schedule[i].action);
		m_widgetrack_schedule->AddWidget(i, entry);
	}

	QPushButton* button_add = new QPushButton(QIcon::fromTheme("list-add"), tr("Add"), this);
	QPushButton* button_remove = new QPushButton(QIcon::fromTheme("list-remove"), tr("Remove"), this);
	QPushButton* button_move_up = new QPushButton(QIcon::fromTheme("go-up"), tr("Move up"), this);
	QPushButton* button_move_down = new QPushButton(QIcon::fromTheme("go-down"), tr("Move down"), this);
	QPushButton* button_close = new QPushButton(tr("Close"), this);

	m_timer_clock = new QTimer(this);
	// A single-shot timer is re-armed with the exact time left to the next second, so ticks stay
	// on second boundaries instead of drifting the way a repeating 1000 ms timer would.
	m_timer_clock->setSingleShot(true);
	// A coarse timer may fire up to 5 % off, which would move the ticks away from whole seconds.
	m_timer_clock->setTimerType(Qt::PreciseTimer);

	// The activated signal fires only for a user's choice, not for setCurrentIndex, so the
	// constructor has to call OnTimeZoneChanged itself.
	connect(m_combobox_time_zone, &QComboBox::activated, this, &DialogRecordSchedule::OnTimeZoneChanged);
	connect(button_add, &QPushButton::clicked, this, &DialogRecordSchedule::OnAdd);
	connect(button_remove, &QPushButton::clicked, this, &DialogRecordSchedule::OnRemove);
	connect(button_move_up, &QPushButton::clicked, this, &DialogRecordSchedule::OnMoveUp);
	connect(button_move_down, &QPushButton::clicked, this, &DialogRecordSchedule::OnMoveDown);
	connect(button_close, &QPushButton::clicked, this, &DialogRecordSchedule::accept);
	// Closing by any means (the window's close box and Escape reject) keeps the edits.
	connect(this, &QDialog::accepted, this, &DialogRecordSchedule::OnWriteBack);
	connect(this, &QDialog::rejected, this, &DialogRecordSchedule::OnWriteBack);
	connect(m_timer_clock, &QTimer::timeout, this, &DialogRecordSchedule::OnUpdateTime);

	QVBoxLayout* layout = new QVBoxLayout(this);
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->addWidget(label_time_zone);
		layout2->addWidget(m_combobox_time_zone);
		layout2->addSpacing(10);
		layout2->addStretch();
		layout2->addWidget(label_current_time);
		layout2->addWidget(m_label_current_time);
	}
	layout->addWidget(m_widgetrack_schedule);
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->addWidget(button_add);
		layout2->addWidget(button_remove);
		layout2->addWidget(button_move_up);
		layout2->addWidget(button_move_down);
	}
	{
		QHBoxLayout* layout2 = new QHBoxLayout();
		layout->addLayout(layout2);
		layout2->addStretch();
		layout2->addWidget(button_close);
		layout2->addStretch();
	}

	OnTimeZoneChanged(); // also starts the clock
	// The dialog cannot be shrunk below what its layout needs.
	setMinimumSize(minimumSizeHint());
}

void DialogRecordSchedule::OnAdd() {
	unsigned int selected = m_widgetrack_schedule->GetSelected();
	bool has_selection = (selected != WidgetRack::NO_SELECTION);
	// A new entry goes right after the selected one, or at the end when nothing is selected.
	unsigned int index = has_selection? selected + 1 : m_widgetrack_schedule->GetWidgetCount();
	QDateTime time;
	if(has_selection) {
		time = EntryAt(m_widgetrack_schedule, selected)->GetTime();
	} else {
		// The next full hour, but at least a minute away, so the new entry is not due before the
		// user has had a chance to look at it.
		QTimeZone time_zone = GetScheduleQTimeZone(TimeZoneFromIndex(m_combobox_time_zone->currentIndex()));
		// For example, at 13:59:30 adding 60 s gives 14:00:30, truncating gives 14:00 and adding
		// an hour gives 15:00. At 13:20 the result is 14:00.
		time = QDateTime::currentDateTimeUtc().toTimeZone(time_zone).addSecs(60);
		time.setTime(QTime(time.time().hour(), 0));
		time = time.addSecs(3600);
	}
	RecordScheduleEntryWidget* entry = new RecordScheduleEntryWidget(m_widgetrack_schedule->viewport());
	// The entry takes the zone of the time it was given: the selected entry's zone or the combo
	// box's zone.
	entry->SetTimeZone(time.timeZone());
	entry->SetTime(time);
	entry->SetAction(SCHEDULE_ACTION_START);
	m_widgetrack_schedule->AddWidget(index, entry);
	// Selecting and scrolling to the new entry means the next Add inserts after it.
	m_widgetrack_schedule->SetSelected(index);
	m_widgetrack_schedule->MakeVisible(entry);
}

void DialogRecordSchedule::OnRemove() {
	unsigned int selected = m_widgetrack_schedule->GetSelected();
	if(selected == WidgetRack::NO_SELECTION)
		return;
	m_widgetrack_schedule->RemoveWidget(selected);
	unsigned int count = m_widgetrack_schedule->GetWidgetCount();
	if(count != 0)
		m_widgetrack_schedule->SetSelected(std::min(selected, count - 1));
}

void DialogRecordSchedule::OnMoveUp() {
	unsigned int selected = m_widgetrack_schedule->GetSelected();
	if(selected == WidgetRack::NO_SELECTION || selected == 0)
		return;
	m_widgetrack_schedule->MoveWidget(selected, selected - 1);
	m_widgetrack_schedule->MakeVisible(m_widgetrack_schedule->GetWidget(selected - 1));
}

void DialogRecordSchedule::OnMoveDown() {
	unsigned int selected = m_widgetrack_schedule->GetSelected();
	// The last entry has nowhere to move down to.
	if(selected == WidgetRack::NO_SELECTION || selected + 1 >= m_widgetrack_schedule->GetWidgetCount())
		return;
	m_widgetrack_schedule->MoveWidget(selected, selected + 1);
	m_widgetrack_schedule->MakeVisible(m_widgetrack_schedule->GetWidget(selected + 1));
}

void DialogRecordSchedule::OnTimeZoneChanged() {
	// Clearing the target makes OnUpdateTime restart from the current second, so the label shows
	// the new zone at once. Calling start on the running timer also resets it.
	m_next_second = QDateTime();
	QTimeZone time_zone = GetScheduleQTimeZone(TimeZoneFromIndex(m_combobox_time_zone->currentIndex()));
	for(unsigned int i = 0; i < m_widgetrack_schedule->GetWidgetCount(); ++i) {
		EntryAt(m_widgetrack_schedule, i)->SetTimeZone(time_zone);
	}
	OnUpdateTime();
}

void DialogRecordSchedule::OnUpdateTime() {
	QDateTime now = QDateTime::currentDateTimeUtc();
	// A timer that fires a little early still shows the second it was meant for; one that is late
	// or far too early (the clock was changed) starts over from the current second.
	if(m_next_second.isNull() || m_next_second < now || m_next_second > now.addMSecs(100)) {
		m_next_second = now.addMSecs(-now.time().msec());
	}
	QTimeZone time_zone = GetScheduleQTimeZone(TimeZoneFromIndex(m_combobox_time_zone->currentIndex()));
	// The trailing "t" appends the zone's abbreviation, which the label's minimum width already
	// allows for.
	m_label_current_time->setText(m_next_second.toTimeZone(time_zone).toString("yyyy-MM-dd hh:mm:ss t"));
	m_next_second = m_next_second.addSecs(1);
	// The delay is always positive, between about 900 and 1100 ms, because the target lies ahead
	// of now.
	m_timer_clock->start(now.msecsTo(m_next_second));
}

void DialogRecordSchedule::OnWriteBack() {
	// This runs on both accept and reject and overwrites the page's whole schedule. Entries are
	// stored in the order the user arranged them in the rack, not sorted by time.
	m_parent_page->SetScheduleTimeZone(TimeZoneFromIndex(m_combobox_time_zone->currentIndex()));
	std::vector<ScheduleEntry> schedule;
	for(unsigned int i = 0; i < m_widgetrack_schedule->GetWidgetCount(); ++i) {
		RecordScheduleEntryWidget* entry = EntryAt(m_widgetrack_schedule, i);
		schedule.push_back(ScheduleEntry{entry->GetTime(), entry->GetAction()});
	}
	m_parent_page->SetSchedule(schedule);
}
