/*
 * Registers the string names of the schedule enums with EnumStrings, and maps an action to its
 * translated label and a schedule zone to a Qt time zone.
 */
#include "gui/ScheduleEntry.h"

template<> const EnumStrings<enum_schedule_action> EnumStrings<enum_schedule_action>::SINGLETON({
	{SCHEDULE_ACTION_START, "start"},
	{SCHEDULE_ACTION_PAUSE, "pause"},
});

template<> const EnumStrings<enum_schedule_time_zone> EnumStrings<enum_schedule_time_zone>::SINGLETON({
	{SCHEDULE_TIME_ZONE_LOCAL, "local"},
	{SCHEDULE_TIME_ZONE_UTC, "utc"},
});

QString GetScheduleActionText(enum_schedule_action action) {
	switch(action) {
		case SCHEDULE_ACTION_PAUSE: return QCoreApplication::translate("PageRecord", "Pause");
		// Any value other than pause, including SCHEDULE_ACTION_COUNT, shows as Start.
		default: return QCoreApplication::translate("PageRecord", "Start");
	}
}

QTimeZone GetScheduleQTimeZone(enum_schedule_time_zone time_zone) {
	if(time_zone == SCHEDULE_TIME_ZONE_UTC)
		return QTimeZone::utc();
	// Anything but UTC, including the count value, means the system's local zone.
	return QTimeZone::systemTimeZone();
}
