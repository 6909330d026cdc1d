#include "gui/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>

bool SettingsFile::Write(const QString& file, const std::function<void(QSettings*)>& fill, QString* reason) {
	QFileInfo info(file);
	QDir dir = info.absoluteDir();
	dir.mkpath(".");
	// QSettings writes a file of a name used only once, in the same folder (so the same disk), which
	// is then copied over the real one.
	QString temp_name;
	{
		// Only the name is kept: a temporary file stays open while its object lives, and on Windows
		// QSettings could then not put its new file in its place.
		QTemporaryFile temp(dir.filePath(".settings-XXXXXX"));
		temp.setAutoRemove(false);
		if(!temp.open()) {
			*reason = WriteFailureReason(file);
			return false;
		}
		temp_name = temp.fileName();
	}
	QByteArray data;
	bool filled;
	{
		QSettings settings(temp_name, QSettings::IniFormat);
		fill(&settings);
		settings.sync();
		filled = (settings.status() == QSettings::NoError);
	}
	if(filled) {
		// QSettings has put a new file in its place.
		QFile written(temp_name);
		filled = written.open(QIODevice::ReadOnly);
		if(filled)
			data = written.readAll();
	}
	QFile::remove(temp_name);
	if(!filled) {
		*reason = WriteFailureReason(file);
		return false;
	}
	QSaveFile output(file);
	output.setDirectWriteFallback(false);
	if(!info.isDir() && output.open(QIODevice::WriteOnly) && output.write(data) == data.size() && output.commit())
		return true;
	*reason = WriteFailureReason(file);
	return false;
}

QString SettingsFile::WriteFailureReason(const QString& file) {
	QFileInfo info(file);
	if(info.isDir())
		return tr("A folder has the name of the file.");
	if(info.exists()) {
		// Read-write without truncating: this changes nothing.
		QFile existing(file);
		if(!existing.open(QIODevice::ReadWrite))
			return tr("The file can't be changed (%1).").arg(existing.errorString());
	}
	QDir dir = info.absoluteDir();
	if(!dir.exists())
		return tr("The folder %1 does not exist.").arg(QDir::toNativeSeparators(dir.path()));
	{
		// The new file is written next to the old one first.
		QTemporaryFile temp(dir.filePath(".settings-XXXXXX"));
		if(!temp.open())
			return tr("No file can be created in the folder %1 (%2).").arg(QDir::toNativeSeparators(dir.path()), temp.errorString());
	}
	if(!info.exists()) {
		QFile created(file);
		if(!created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
			return tr("The file can't be created (%1).").arg(created.errorString());
		created.close();
		created.remove();
	}
	return tr("Writing the file failed; the disk may be full.");
}

bool SettingsFile::ReadRawValue(const QString& file, const QString& key, QString* value) {
	QFile input(file);
	if(!input.open(QIODevice::ReadOnly))
		return false;
	int slash = key.indexOf('/');
	QString group = (slash < 0)? QString("General") : key.left(slash);
	QString name = (slash < 0)? key : key.mid(slash + 1);
	QString section;
	bool found = false;
	while(!input.atEnd()) {
		QString line = QString::fromUtf8(input.readLine()).trimmed();
		if(line.startsWith('[')) {
			int end = line.indexOf(']');
			section = line.mid(1, (end < 0)? -1 : end - 1).trimmed();
			continue;
		}
		if(section != group)
			continue;
		int equals = line.indexOf('=');
		if(equals < 0 || line.left(equals).trimmed() != name)
			continue;
		QString text = line.mid(equals + 1);
		bool quoted = false;
		for(qsizetype i = 0; i < text.size(); ++i) {
			if(text[i] == '"') {
				quoted = !quoted;
			} else if(text[i] == ';' && !quoted) {
				text.truncate(i);
				break;
			}
		}
		*value = text.trimmed();
		found = true;
	}
	return found;
}
