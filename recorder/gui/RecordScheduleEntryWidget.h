#pragma once

#include "gui/ScheduleEntry.h"

#include <QTimeZone>
#include <QWidget>

class QComboBox;
class QDateTimeEdit;

// One row of the schedule dialog: the time of an entry and its action. GUI thread only.
class RecordScheduleEntryWidget : public QWidget {
	Q_OBJECT

private:
	QDateTimeEdit* m_datetimeedit_time;
	QComboBox* m_combobox_action;

	// The zone in which the editor shows the time. The editor itself only knows local time and UTC
	// (and local time cannot show the readings inside a daylight-saving gap), so it holds the
	// wall-clock reading in this zone as if it were UTC.
	QTimeZone m_time_zone;

public:
	// Starts with the system's local time zone.
	explicit RecordScheduleEntryWidget(QWidget* parent);

	// From now on the editor shows the time in `time_zone`. The moment stays the same; only its
	// wall-clock reading changes.
	void SetTimeZone(const QTimeZone& time_zone);
	// The edited moment, carrying the widget's time zone.
	QDateTime GetTime();
	// Shows the moment `time` in the widget's time zone. An invalid `time` leaves the editor as it is.
	void SetTime(const QDateTime& time);
	// The chosen action; always one of the actions.
	enum_schedule_action GetAction();
	void SetAction(enum_schedule_action action);

	QDateTimeEdit* GetDateTimeEdit() const { return m_datetimeedit_time; }
	QComboBox* GetActionComboBox() const { return m_combobox_action; }

};
