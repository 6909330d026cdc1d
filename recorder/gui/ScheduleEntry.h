#pragma once

#include "gui/EnumStrings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>

// What a schedule entry does when its time comes. The values are also the indices of the action
// combo box of a schedule entry.
enum enum_schedule_action {
	SCHEDULE_ACTION_START,
	SCHEDULE_ACTION_PAUSE,
	SCHEDULE_ACTION_COUNT // must be last
};

// The time zone in which the schedule's times are meant. The values are also the indices of the
// schedule dialog's time zone combo box.
enum enum_schedule_time_zone {
	SCHEDULE_TIME_ZONE_LOCAL,
	SCHEDULE_TIME_ZONE_UTC,
	SCHEDULE_TIME_ZONE_COUNT // must be last
};

template<> const EnumStrings<enum_schedule_action> EnumStrings<enum_schedule_action>::SINGLETON;
template<> const EnumStrings<enum_schedule_time_zone> EnumStrings<enum_schedule_time_zone>::SINGLETON;

// One moment of the recording schedule (the date-time carries its own time zone) and its action.
struct ScheduleEntry {
	QDateTime time;
	enum_schedule_action action;
};

// The translated display text of an action ("Start", "Pause").
QString GetScheduleActionText(enum_schedule_action action);
// The time zone of a schedule: the system's local zone, or UTC.
QTimeZone GetScheduleQTimeZone(enum_schedule_time_zone time_zone);
