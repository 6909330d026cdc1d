/*
 * Chooses and installs translation catalogs for the system locale, and translates texts from the
 * platform layer.
 */
#include "main/Translations.h"

#include <QCoreApplication>
#include <QTranslator>

QStringList LocaleNameList(const QString& system_locale_name) {
	QStringList names;
	QString name = system_locale_name;
	while(!name.isEmpty() && name != "C") {
		names.append(name);
		qsizetype p = name.lastIndexOf('_');
		// Stops when no '_' is left or the name starts with one, so "_x" is tried once and never
		// shortened to an empty name.
		if(p <= 0)
			break;
		name.truncate(p);
	}
	return names;
}

bool InstallFirstTranslation(QTranslator& translator, const QString& prefix, const QStringList& names, const QString& directory) {
	for(const QString& name : names) {
		if(translator.load(prefix + name + ".qm", directory)) {
			QCoreApplication::installTranslator(&translator);
			return true;
		}
	}
	return false;
}

QString Translate(const Platform::UserText& text) {
	if(text.IsEmpty())
		return QString();
	// The source is translated first, and Fill then puts the arguments into the translated
	// pattern.
	return QString::fromStdString(text.Fill(QCoreApplication::translate(text.context, text.source).toStdString()));
}
