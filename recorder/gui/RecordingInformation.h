#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Texts of the recording page's information panel and the statistics file.

// "h:mm:ss" of a time rounded to whole seconds; hours are not padded ("0:00:00", "100:00:00").
QString ReadableTime(int64_t microseconds);
// "1920x1080", or "?" when both are 0.
QString ReadableWidthHeight(unsigned int width, unsigned int height);
// "10239 B", "10 KiB", "10 MiB", "10 GiB".
QString ReadableFileSize(uint64_t bytes);
// "9999 bit/s", "10 kbit/s", "10 Mbit/s", "13 Gbit/s".
QString ReadableBitRate(uint64_t bits_per_second);

// One update of the statistics file.
struct RecordingStatistics {
	bool capturing = false, recording = false;
	int64_t total_time = 0; // us
	double frame_rate_in = 0.0, frame_rate_out = 0.0;
	unsigned int size_in_width = 0, size_in_height = 0, size_out_width = 0, size_out_height = 0;
	QString file_name;
	uint64_t file_size = 0, bit_rate = 0;
	QString warning; // what the watchdog found wrong (one line); empty when nothing
	QString failure; // what failed since the page started and what the files keep; empty when nothing
};

// The statistics file's UTF-8 text: one "key\tvalue\n" line per item, in fixed order; a "warning"
// line only while there is a warning and a "failure" line only once something failed, after the
// others, so readers of the fixed lines are not disturbed.
QByteArray GetStatisticsText(const RecordingStatistics& statistics);

// Replaces the statistics file `file` with `text` so that a reader finds the old or the new complete
// file. The new text goes to a new file created exclusively in the same folder (never an existing
// file or a symbolic link someone else put there), which is then renamed over `file`. Returns false
// (leaving no temporary file) when that fails, with the reason in `*error` if given.
bool WriteStatisticsFile(const QString& file, const QByteArray& text, QString* error = nullptr);
// WriteStatisticsFile as the recording page calls it every second: a failure is logged as a warning
// with its reason once, and again only after a write has worked in between (`*failing` carries that
// from call to call). Returns whether the file was written.
bool UpdateStatisticsFile(const QString& file, const QByteArray& text, bool* failing);
// Deletes the statistics file (not what a symbolic link there points to).
void RemoveStatisticsFile(const QString& file);
