#pragma once

#include "platform/UserText.h"

#include <QString>
#include <QStringList>

class QTranslator;

// The locale names to try for a system locale name, most specific first:
// "de_DE" gives "de_DE", "de"; "C" and "" give nothing.
QStringList LocaleNameList(const QString& system_locale_name);

// Tries "<prefix><name>.qm" in `directory` for each name in order and installs the first that
// loads. Returns whether one was installed.
bool InstallFirstTranslation(QTranslator& translator, const QString& prefix, const QStringList& names, const QString& directory);

// A text of the platform layer in the user's language: translated in its own context, with its
// arguments put into the translation. Empty for an empty text.
QString Translate(const Platform::UserText& text);
