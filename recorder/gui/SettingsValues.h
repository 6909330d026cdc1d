#pragma once

#include "gui/SettingsFile.h"

#include <QSettings>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <climits>

// Reading one value of the settings file or a profile: a key that is missing or holds something of
// the wrong kind yields the default. (An INI file gives every value back as text.)

// Every text setting is read here. QSettings reads a hand-written value with a comma outside quotes
// (file=~/Videos/a,b.mkv) as a list; the user meant the text as written, so it comes from the file.
inline QString ReadSettingString(QSettings* settings, const QString& key, const QString& default_value) {
	QVariant value = settings->value(key);
	if(!value.isValid())
		return default_value;
	if(value.typeId() == QMetaType::QStringList) {
		QString full_key = settings->group().isEmpty()? key : settings->group() + "/" + key;
		QString text;
		if(SettingsFile::ReadRawValue(settings->fileName(), full_key, &text))
			return text;
		return value.toStringList().join(',');
	}
	if(!value.canConvert<QString>())
		return default_value;
	return value.toString();
}

inline unsigned int ReadSettingUInt(QSettings* settings, const QString& key, unsigned int default_value) {
	bool ok = false;
	unsigned int result = settings->value(key).toUInt(&ok);
	return ok? result : default_value;
}

inline int ReadSettingInt(QSettings* settings, const QString& key, int default_value) {
	bool ok = false;
	int result = settings->value(key).toInt(&ok);
	return ok? result : default_value;
}

inline bool ReadSettingBool(QSettings* settings, const QString& key, bool default_value) {
	QVariant value = settings->value(key);
	if(value.typeId() == QMetaType::Bool)
		return value.toBool();
	QString text = value.toString().trimmed().toLower();
	if(text == "true" || text == "1")
		return true;
	if(text == "false" || text == "0")
		return false;
	return default_value;
}

// A stored unsigned value as an int for a spin box, which clamps it to its range itself.
inline int SettingToSpinBoxValue(unsigned int value) {
	return (value > (unsigned int) INT_MAX)? INT_MAX : (int) value;
}
