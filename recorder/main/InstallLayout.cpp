#include "main/InstallLayout.h"

#include <QDir>
#include <QFileInfo>

// The build defines VISTREL_DATA_DIR_FROM_PROGRAM and VISTREL_DOC_DIR_FROM_PROGRAM: the installed
// folders relative to the installed program's folder (normally "../share/vistrel" and
// "../share/doc/vistrel").

QString FindProgramDataDir(const QString& program_dir, const QString& subdir) {
	QString beside = QDir::cleanPath(program_dir + "/" + subdir);
	if(QFileInfo(beside).isDir())
		return beside;
	QString installed = QDir::cleanPath(program_dir + "/" VISTREL_DATA_DIR_FROM_PROGRAM "/" + subdir);
	if(QFileInfo(installed).isDir())
		return installed;
	return beside;
}

QString FindProgramDocFile(const QString& program_dir, const QString& name) {
	for(const char* dir : {".", VISTREL_DOC_DIR_FROM_PROGRAM}) {
		QString path = QDir::cleanPath(program_dir + "/" + dir + "/" + name);
		if(QFileInfo(path).isFile())
			return path;
	}
	return QString();
}
