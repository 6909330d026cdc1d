#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

class QSettings;

// Writing the settings file and the profile files, and reading a hand-written value. A file is
// replaced the safe way (a new file next to it, renamed over the old one), so a failed write keeps
// what was stored; these functions make the failure known and say why. GUI thread only.
class SettingsFile {
	Q_DECLARE_TR_FUNCTIONS(SettingsFile)

public:
	// Replaces the INI file `file` with exactly what `fill` writes into an empty QSettings. Returns
	// false when it could not be written, with one translated sentence the user can act on in
	// `*reason`; the file is then as it was. (QSettings itself would keep the changes it failed to
	// write in its per-process cache and write them later, when the file is only being read.)
	static bool Write(const QString& file, const std::function<void(QSettings*)>& fill, QString* reason);

	// Why `file` cannot be replaced, found by trying the steps of a save without touching the file:
	// a folder in its place, a file that can't be changed, a folder where no file can be created, a
	// name the file system refuses (too long). When each step works, a full disk is the likely cause.
	static QString WriteFailureReason(const QString& file);

	// The text of `key` ("group/name") in the INI file `file` exactly as it is written there: from the
	// "=" to the end of the line or to a ";" comment outside quotes, without the spaces around it. The
	// last line of the key counts, as for QSettings. False if the file or the key is not there.
	static bool ReadRawValue(const QString& file, const QString& key, QString* value);

};
