#include "gui/RecordingInformation.h"

#include "main/Logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

QString ReadableTime(int64_t microseconds) {
	int64_t seconds = (microseconds + 500000) / 1000000;
	return QString("%1:%2:%3").arg(seconds / 3600).arg((seconds / 60) % 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
}

QString ReadableWidthHeight(unsigned int width, unsigned int height) {
	if(width == 0 && height == 0)
		return "?";
	return QString::number(width) + "x" + QString::number(height);
}

QString ReadableFileSize(uint64_t bytes) {
	if(bytes < 10240)
		return QString::number(bytes) + " B";
	if(bytes < 10485760)
		return QString::number((bytes + 512) >> 10) + " KiB";
	if(bytes > 10737418239)
		return QString::number(((bytes >> 20) + 512) >> 10) + " GiB";
	return QString::number(((bytes >> 10) + 512) >> 10) + " MiB";
}

QString ReadableBitRate(uint64_t bits_per_second) {
	if(bits_per_second < 10000)
		return QString::number(bits_per_second) + " bit/s";
	if(bits_per_second < 10000000)
		return QString::number((bits_per_second + 500) / 1000) + " kbit/s";
	if(bits_per_second > 9999999999)
		return QString::number((bits_per_second / 1000000 + 500) / 1000) + " Gbit/s";
	return QString::number((bits_per_second / 1000 + 500) / 1000) + " Mbit/s";
}

QByteArray GetStatisticsText(const RecordingStatistics& statistics) {
	// QByteArray::number ignores the locale, so other programs always read '.' as the decimal point.
	QByteArray text;
	text += "capturing\t" + QByteArray(statistics.capturing? "1" : "0");
	text += "\nrecording\t" + QByteArray(statistics.recording? "1" : "0");
	text += "\ntotal_time\t" + QByteArray::number(qint64(statistics.total_time));
	text += "\nframe_rate_in\t" + QByteArray::number(statistics.frame_rate_in, 'f', 8);
	text += "\nframe_rate_out\t" + QByteArray::number(statistics.frame_rate_out, 'f', 8);
	text += "\nsize_in_width\t" + QByteArray::number(statistics.size_in_width);
	text += "\nsize_in_height\t" + QByteArray::number(statistics.size_in_height);
	text += "\nsize_out_width\t" + QByteArray::number(statistics.size_out_width);
	text += "\nsize_out_height\t" + QByteArray::number(statistics.size_out_height);
	text += "\nfile_name\t" + statistics.file_name.toUtf8();
	text += "\nfile_size\t" + QByteArray::number(quint64(statistics.file_size));
	text += "\nbit_rate\t" + QByteArray::number(quint64(statistics.bit_rate));
	text += "\n";
	if(!statistics.warning.isEmpty())
		text += "warning\t" + QString(statistics.warning).replace('\n', "; ").toUtf8() + "\n";
	if(!statistics.failure.isEmpty())
		text += "failure\t" + QString(statistics.failure).replace('\n', "; ").toUtf8() + "\n";
	return text;
}

static std::filesystem::path NativePath(const QString& file) {
	return std::filesystem::path(QFile::encodeName(file).toStdString());
}

bool WriteStatisticsFile(const QString& file, const QByteArray& text, QString* error) {
	// The default name lies in the shared temporary folder, where anyone can plant a file or a
	// symbolic link under it. So nothing existing is ever opened: the temporary file is created
	// exclusively, and the rename replaces the directory entry instead of writing through it.
	QString temporary_name;
	bool written;
	{
		// Destroyed before the rename: a temporary file stays open until then, and Windows renames no
		// open file.
		QTemporaryFile temporary(file + "-new-XXXXXX");
		temporary.setAutoRemove(false);
		if(!temporary.open()) {
			if(error != nullptr)
				*error = temporary.errorString();
			return false;
		}
		temporary_name = temporary.fileName();
		written = (temporary.write(text) == text.size() && temporary.flush());
		if(!written && error != nullptr)
			*error = temporary.errorString();
	}
	if(written) {
		std::error_code rename_error;
		std::filesystem::rename(NativePath(temporary_name), NativePath(file), rename_error);
		if(!rename_error)
			return true;
		if(error != nullptr)
			*error = QString::fromLocal8Bit(rename_error.message().c_str());
	}
	QFile::remove(temporary_name);
	return false;
}

bool UpdateStatisticsFile(const QString& file, const QByteArray& text, bool* failing) {
	QString reason;
	bool written = WriteStatisticsFile(file, text, &reason);
	if(!written && !*failing) {
		Logger::LogWarning("[UpdateStatisticsFile] " + Logger::tr("Warning: Can't write the statistics file '%1': %2")
						   .arg(QDir::toNativeSeparators(file), reason));
	}
	*failing = !written;
	return written;
}

void RemoveStatisticsFile(const QString& file) {
	// Unlinks the entry itself; a symbolic link is removed, not followed, and a directory stays.
	QFile::remove(file);
}
