/*
 * Edits one schedule entry's time and action. The time editor holds a wall-clock reading tagged as
 * UTC, and GetTime and SetTime convert between that reading and a real moment in m_time_zone.
 */
#include "gui/RecordScheduleEntryWidget.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

RecordScheduleEntryWidget::RecordScheduleEntryWidget(QWidget* parent)
	: QWidget(parent) {

	m_time_zone = QTimeZone::systemTimeZone();

	QLabel* label_time = new QLabel(tr("Time:"), this);
	m_datetimeedit_time = new QDateTimeEdit(this);
	m_datetimeedit_time->setDisplayFormat("yyyy-MM-dd hh:mm:ss");
	m_datetimeedit_time->setCalendarPopup(true);
	m_datetimeedit_time->setTimeSpec(Qt::UTC);
	QLabel* label_action = new QLabel(tr("Action:"), this);
	m_combobox_action = new QComboBox(this);
	// The combo index equals the enum value, which SetAction and GetAction rely on.
	for(unsigned int i = 0; i < SCHEDULE_ACTION_COUNT; ++i) {
		m_combobox_action->addItem(GetScheduleActionText((enum_schedule_action) i));
	}

	QHBoxLayout* layout = new QHBoxLayout(this);
	layout->setContentsMargins(5, 5, 5, 5);
	layout->addWidget(label_time);
	layout->addWidget(m_datetimeedit_time);
	layout->addSpacing(10);
	layout->addWidget(label_action);
	layout->addWidget(m_combobox_action);
}

void RecordScheduleEntryWidget::SetTimeZone(const QTimeZone& time_zone) {
	// The moment is read with the old zone before the zone changes. For example, 12:00 shown in a
	// UTC+2 zone is 10:00 UTC, so switching to UTC shows 10:00.
	QDateTime time = GetTime();
	m_time_zone = time_zone;
	SetTime(time);
}

QDateTime RecordScheduleEntryWidget::GetTime() {
	QDateTime reading = m_datetimeedit_time->dateTime();
	return QDateTime(reading.date(), reading.time(), m_time_zone);
}

void RecordScheduleEntryWidget::SetTime(const QDateTime& time) {
	if(!time.isValid())
		return;
	QDateTime reading = time.toTimeZone(m_time_zone);
	m_datetimeedit_time->setDateTime(QDateTime(reading.date(), reading.time(), Qt::UTC));
}

enum_schedule_action RecordScheduleEntryWidget::GetAction() {
	// An empty combo box gives -1, which is clamped to the first action.
	return (enum_schedule_action) std::clamp(m_combobox_action->currentIndex(), 0, (int) SCHEDULE_ACTION_COUNT - 1);
}

void RecordScheduleEntryWidget::SetAction(enum_schedule_action action) {
	m_combobox_action->setCurrentIndex(action);
}
