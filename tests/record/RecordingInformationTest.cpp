// The information panel's texts and the statistics file. The file sits in a folder that others can
// write to, so it is tested against links planted at its name and at its old temporary name.
#include "gui/RecordingInformation.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// A file that can't be opened reads as "<unreadable>", so a missing file never matches an expected
// text, empty or not.
QByteArray ReadFile(const QString& path) {
	QFile file(path);
	if(!file.open(QIODevice::ReadOnly))
		return "<unreadable>";
	return file.readAll();
}

// An ASSERT here returns only from this helper; the calling test goes on.
void WriteFile(const QString& path, const QByteArray& text) {
	QFile file(path);
	ASSERT_TRUE(file.open(QIODevice::WriteOnly));
	ASSERT_EQ(file.write(text), text.size());
}

// Hidden and system entries are listed too, so a leftover temporary or a planted link shows up;
// sorting by name keeps the list comparisons stable.
QStringList Entries(const QString& folder) {
	return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}

TEST(RecordingInformation, ReadableTexts) {
	struct TimeCase { int64_t microseconds; const char* text; };
	// Times round to the nearest second: 499999 us gives 0:00:00 and 500000 gives 0:00:01. The
	// hours are not capped, as 100:00:00 shows.
	const TimeCase times[] = {
		{0, "0:00:00"}, {499999, "0:00:00"}, {500000, "0:00:01"}, {59499999, "0:00:59"},
		{3599500000, "1:00:00"}, {3661000000, "1:01:01"}, {int64_t(100) * 3600 * 1000000, "100:00:00"},
	};
	for(const TimeCase& c : times)
		EXPECT_EQ(ReadableTime(c.microseconds), c.text) << c.microseconds;

	struct SizeCase { uint64_t bytes; const char* text; };
	// Sizes stay in the smaller unit below ten of the next one: 10239 B stays in bytes, while
	// 10240 becomes 10 KiB. Rounding is to nearest: 15871/1024 is about 15.499, giving 15, and
	// 15872/1024 is exactly 15.5, giving 16.
	const SizeCase sizes[] = {
		{0, "0 B"}, {10239, "10239 B"}, {10240, "10 KiB"}, {15871, "15 KiB"}, {15872, "16 KiB"},
		{10485759, "10240 KiB"}, {10485760, "10 MiB"}, {10737418239, "10240 MiB"}, {10737418240, "10 GiB"},
	};
	for(const SizeCase& c : sizes)
		EXPECT_EQ(ReadableFileSize(c.bytes), c.text) << c.bytes;

	struct RateCase { uint64_t bits_per_second; const char* text; };
	// Bit rates use steps of 1000 with the same below-ten rule: 10500 is 10.5 kbit/s, which rounds
	// to 11.
	const RateCase rates[] = {
		{0, "0 bit/s"}, {9999, "9999 bit/s"}, {10000, "10 kbit/s"}, {10499, "10 kbit/s"}, {10500, "11 kbit/s"},
		{9999999, "10000 kbit/s"}, {10000000, "10 Mbit/s"}, {9999999999, "10000 Mbit/s"},
		{10000000000, "10 Gbit/s"}, {12500000000, "13 Gbit/s"},
	};
	for(const RateCase& c : rates)
		EXPECT_EQ(ReadableBitRate(c.bits_per_second), c.text) << c.bits_per_second;

	// Only when both sides are 0 does the text become "?"; a single zero is still printed.
	EXPECT_EQ(ReadableWidthHeight(0, 0), "?");
	EXPECT_EQ(ReadableWidthHeight(1920, 1080), "1920x1080");
	EXPECT_EQ(ReadableWidthHeight(0, 480), "0x480");
	EXPECT_EQ(ReadableWidthHeight(640, 0), "640x0");
}

TEST(RecordingInformation, StatisticsTextIsFixedAndIgnoresTheLocale) {
	RecordingStatistics s;
	s.capturing = true;
	s.recording = false;
	// The total time is written as raw microseconds, with no rounding.
	s.total_time = 3723000001;
	s.frame_rate_in = 29.97;
	s.frame_rate_out = 1.0 / 3.0;
	s.size_in_width = 1366;
	s.size_in_height = 768;
	s.size_out_width = 1280;
	s.size_out_height = 720;
	// The file name is given as UTF-8 bytes, and the expected text holds the same bytes unescaped.
	s.file_name = QString::fromUtf8("\xc3\x9c" "bung 1.mkv");
	s.file_size = 10737418240;
	s.bit_rate = 2500000;

	// Other programs parse the numbers; a German user's settings must not turn '.' into ','.
	QLocale old_locale;
	// The default locale is switched to German only around this call and is restored at once, so
	// later tests are unaffected.
	QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
	QByteArray text = GetStatisticsText(s);
	QLocale::setDefault(old_locale);

	// Frame rates are written with eight decimals and a point: 1/3 becomes 0.33333333.
	EXPECT_EQ(text.toStdString(),
			  "capturing\t1\n"
			  "recording\t0\n"
			  "total_time\t3723000001\n"
			  "frame_rate_in\t29.97000000\n"
			  "frame_rate_out\t0.33333333\n"
			  "size_in_width\t1366\n"
			  "size_in_height\t768\n"
			  "size_out_width\t1280\n"
			  "size_out_height\t720\n"
			  "file_name\t\xc3\x9c" "bung 1.mkv\n"
			  "file_size\t10737418240\n"
			  "bit_rate\t2500000\n");

	// What went wrong comes after the fixed lines, each on one line.
	s.warning = "No video\nNo sound";
	// Each line break inside a warning or failure becomes "; ", so each one stays on a single line
	// after the fixed lines.
	s.failure = "The disk is full.\nThe second file failed.";
	EXPECT_TRUE(GetStatisticsText(s).endsWith("bit_rate\t2500000\nwarning\tNo video; No sound\n"
											  "failure\tThe disk is full.; The second file failed.\n"));
}

// Each test gets a fresh temporary folder, which is removed together with whatever is left in it.
class StatisticsFileTest : public testing::Test {
protected:
	QTemporaryDir m_dir;
	QString Path(const QString& name) const { return m_dir.filePath(name); }
};

TEST_F(StatisticsFileTest, ReplacesTheFileAndLeavesNoTemporary) {
	ASSERT_TRUE(m_dir.isValid());
	QString stats = Path("stats");
	ASSERT_TRUE(WriteStatisticsFile(stats, "one\n"));
	EXPECT_EQ(ReadFile(stats), "one\n");
	ASSERT_TRUE(WriteStatisticsFile(stats, "two\n"));
	EXPECT_EQ(ReadFile(stats), "two\n");
	// After two writes only "stats" is listed, so no temporary file is left behind by the
	// replacement.
	EXPECT_EQ(Entries(m_dir.path()), QStringList({"stats"}));

	RemoveStatisticsFile(stats);
	// Removing the file leaves the folder empty.
	EXPECT_TRUE(Entries(m_dir.path()).isEmpty());
}

TEST_F(StatisticsFileTest, PlantedLinksAreNeitherFollowedNorTruncated) {
	ASSERT_TRUE(m_dir.isValid());
	QString stats = Path("stats"), victim = Path("victim"), other_victim = Path("other-victim");
	WriteFile(victim, "victim\n");
	WriteFile(other_victim, "other victim\n");
	// Links are planted both at the file's name and at the "-new" name.
	ASSERT_TRUE(QFile::link(victim, stats));
	ASSERT_TRUE(QFile::link(other_victim, stats + "-new"));
	// A dangling link: following it would create a file wherever it points.
	QString dangling = Path("dangling");
	// The dangling link points at "created", which does not exist yet.
	ASSERT_TRUE(QFile::link(Path("created"), dangling));

	ASSERT_TRUE(WriteStatisticsFile(stats, "fresh\n"));
	ASSERT_TRUE(WriteStatisticsFile(dangling, "fresh\n"));

	EXPECT_EQ(ReadFile(victim), "victim\n");
	EXPECT_EQ(ReadFile(other_victim), "other victim\n");
	for(const QString& path : {stats, dangling}) {
		QFileInfo info(path);
		EXPECT_FALSE(info.isSymLink()) << path.toStdString();
		EXPECT_TRUE(info.isFile()) << path.toStdString();
		EXPECT_EQ(ReadFile(path), "fresh\n") << path.toStdString();
	}
	// The "-new" link is still a link afterwards, so the write neither wrote through it nor
	// removed it.
	EXPECT_TRUE(QFileInfo(stats + "-new").isSymLink());
	// No "created" appears in the listing, so the dangling link was replaced rather than followed.
	EXPECT_EQ(Entries(m_dir.path()), QStringList({"dangling", "other-victim", "stats", "stats-new", "victim"}));
}

TEST_F(StatisticsFileTest, FailureReturnsFalseAndLeavesNothingBehind) {
	ASSERT_TRUE(m_dir.isValid());
	QDir dir(m_dir.path());

	// The file's folder does not exist.
	EXPECT_FALSE(WriteStatisticsFile(Path("missing/stats"), "text\n"));
	EXPECT_TRUE(Entries(m_dir.path()).isEmpty());

	// The temporary file is written, but the rename cannot replace a directory.
	ASSERT_TRUE(dir.mkdir("stats"));
	WriteFile(Path("stats/inside"), "inside\n");
	// The rename onto a directory fails and the temporary file is removed; the directory and its
	// contents stay as they were.
	EXPECT_FALSE(WriteStatisticsFile(Path("stats"), "text\n"));
	EXPECT_EQ(Entries(m_dir.path()), QStringList({"stats"}));
	EXPECT_EQ(ReadFile(Path("stats/inside")), "inside\n");

	// A folder we may not write to (permissions do not bind the superuser).
	ASSERT_TRUE(dir.mkdir("read-only"));
	QString read_only = Path("read-only");
	ASSERT_TRUE(QFile::setPermissions(read_only, QFile::ReadOwner | QFile::ExeOwner));
	bool permissions_bind;
	{
		QFile probe(read_only + "/probe");
		// The probe tells whether the folder's permissions actually bind, since they don't for the
		// superuser; if the probe was created it is removed again.
		permissions_bind = !probe.open(QIODevice::WriteOnly);
		if(!permissions_bind)
			probe.remove();
	}
	if(permissions_bind) {
		EXPECT_FALSE(WriteStatisticsFile(read_only + "/stats", "text\n"));
		EXPECT_TRUE(Entries(read_only).isEmpty());
	}
	// The folder is made writable again so the temporary folder can delete it.
	QFile::setPermissions(read_only, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Every second's write that fails is not a new log line: the first failure is, with its reason, and
// the next one after the file could be written again.
TEST_F(StatisticsFileTest, FailuresAreLoggedOnceWithTheReason) {
	ASSERT_TRUE(m_dir.isValid());
	WriteFile(Path("plain"), "a file, not a folder\n");
	// A plain file used as a folder makes every write to this path fail.
	QString through_file = Path("plain/stats");
	testsupport::LogCapture log;
	// The flag is carried between calls; only a change from false to true writes a log line.
	bool failing = false;
	for(int i = 0; i < 3; ++i)
		EXPECT_FALSE(UpdateStatisticsFile(through_file, "text\n", &failing));
	EXPECT_TRUE(failing);
	// Three failures in a row give exactly one log line.
	EXPECT_EQ(log.Count("[UpdateStatisticsFile] Warning: Can't write the statistics file"), 1) << log.Dump().toStdString();
	// The log line includes the path and a reason after it.
	EXPECT_TRUE(log.Contains("Warning: Can't write the statistics file '" + through_file + "': ")) << log.Dump().toStdString();
	EXPECT_TRUE(UpdateStatisticsFile(Path("stats"), "text\n", &failing));
	// A successful write clears the flag, so the next failure is logged again, making two lines in
	// all.
	EXPECT_FALSE(failing);
	EXPECT_FALSE(UpdateStatisticsFile(through_file, "text\n", &failing));
	EXPECT_EQ(log.Count("[UpdateStatisticsFile] Warning: Can't write the statistics file"), 2);
}

TEST_F(StatisticsFileTest, RemovingALinkKeepsItsTarget) {
	ASSERT_TRUE(m_dir.isValid());
	QString stats = Path("stats"), victim = Path("victim");
	WriteFile(victim, "victim\n");
	ASSERT_TRUE(QFile::link(victim, stats));

	// Removal takes away the link itself, and its target keeps its contents.
	RemoveStatisticsFile(stats);
	EXPECT_FALSE(QFileInfo(stats).isSymLink());
	EXPECT_EQ(ReadFile(victim), "victim\n");
	EXPECT_EQ(Entries(m_dir.path()), QStringList({"victim"}));
}
