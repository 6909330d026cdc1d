/*
 * Checks the logger's output in two ways. Most tests run the logger probe as a separate process,
 * passing it a log path and a scenario name, then compare its exit code, its console output and
 * the lines of its log file. The last two tests call Logger inside this process and read its lines
 * through LogCapture. Every file line carries a time stamp and a one-letter marker, and lines
 * taken from stderr are marked S.
 */
#include "main/Logger.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Returns an empty list when the file can't be opened, so a missing log shows up as a size
// mismatch in the caller's assertions.
QStringList ReadLines(const QString& path) {
	QFile file(path);
	if(!file.open(QIODevice::ReadOnly))
		return {};
	QString text = QString::fromUtf8(file.readAll());
	QStringList lines = text.split('\n');
	// A file ending in '\n' splits into a trailing empty element, which is dropped so the size
	// equals the line count; '\r' is not stripped, and the unterminated-bytes test relies on that.
	if(!lines.isEmpty() && lines.last().isEmpty())
		lines.removeLast();
	return lines;
}

struct ProbeRun {
	int exit_code;
	std::string console;
	QStringList file_lines;
};

ProbeRun RunProbe(const char* scenario) {
	// The folder and the log inside it are deleted when this function returns, so the lines must
	// be read before then.
	QTemporaryDir dir;
	QString log = dir.filePath("log.txt");
	ProbeRun run;
	// The probe gets the log path and the scenario as its arguments, and everything it prints to
	// the console is gathered into run.console.
	run.exit_code = testsupport::RunCommand({LOGGER_PROBE, log.toStdString(), scenario}, {}, &run.console);
	run.file_lines = ReadLines(log);
	return run;
}

// Every file line starts with the time and a marker.
const QRegularExpression FILE_LINE("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\((I|W|E|S)\\) (.*)$");

}

TEST(Logger, FileAndConsoleFormat) {
	ProbeRun run = RunProbe("plain");
	ASSERT_EQ(run.exit_code, 0);
	// Exactly four lines: one for each level and then the last line. Text written to stderr after
	// the logger ended must not appear here.
	ASSERT_EQ(run.file_lines.size(), 4) << run.file_lines.join("\n").toStdString();
	const char* expected[][2] = {{"I", "info line"}, {"W", "warning line"}, {"E", "error line"}, {"I", "last line"}};
	for(int i = 0; i < 4; ++i) {
		auto m = FILE_LINE.match(run.file_lines[i]);
		ASSERT_TRUE(m.hasMatch()) << run.file_lines[i].toStdString();
		EXPECT_EQ(m.captured(1), expected[i][0]);
		EXPECT_EQ(m.captured(2), expected[i][1]);
	}
	// Colours only on the console; after the logger is gone, stderr is the original one again.
	EXPECT_NE(run.console.find("info line\n"), std::string::npos);
	// On the console, warnings and errors are wrapped in a colour escape and a reset. The matching
	// file lines above have no escapes, since captured(2) equals the bare text.
	EXPECT_NE(run.console.find("\033[1;33mwarning line\033[0m\n"), std::string::npos);
	EXPECT_NE(run.console.find("\033[1;31merror line\033[0m\n"), std::string::npos);
	EXPECT_NE(run.console.find("after logger\n"), std::string::npos);
	// The text must reach the console unchanged, not in the S-marked form the capture would give
	// it.
	EXPECT_EQ(run.console.find("(S) after logger"), std::string::npos);
}

TEST(Logger, CapturesLongStderrLineWhole) {
	ProbeRun run = RunProbe("long");
	ASSERT_EQ(run.exit_code, 0);
	// Only lines that came through the stderr capture carry the S marker.
	QStringList captured = run.file_lines.filter(" (S) ");
	ASSERT_EQ(captured.size(), 1);
	// A 10000-character line arrives as one S line, so it is not split into several file lines.
	EXPECT_TRUE(captured[0].endsWith(" (S) " + QString(10000, 'x')));
	// Dimmed on the console.
	EXPECT_NE(run.console.find("\033[2m" + std::string(10000, 'x') + "\033[0m\n"), std::string::npos);
}

TEST(Logger, LinesFromSeveralThreadsNeverInterleave) {
	ProbeRun run = RunProbe("threads");
	ASSERT_EQ(run.exit_code, 0);
	// The scenario's three threads each write 200 lines of 100 copies of one letter. A line that
	// mixed two writers would fail the regex or match no letter, and its count would fall below
	// 200.
	int counts[3] = {};
	for(const QString& line : run.file_lines) {
		auto m = FILE_LINE.match(line);
		ASSERT_TRUE(m.hasMatch()) << line.toStdString();
		QString text = m.captured(2);
		for(int k = 0; k < 3; ++k) {
			if(text == QString(100, QChar('a' + k)))
				++counts[k];
		}
	}
	EXPECT_EQ(counts[0], 200);
	EXPECT_EQ(counts[1], 200);
	EXPECT_EQ(counts[2], 200);
}

TEST(Logger, UnterminatedStderrBytesAreDroppedAtExit) {
	ProbeRun run = RunProbe("unterminated");
	ASSERT_EQ(run.exit_code, 0);
	QStringList captured = run.file_lines.filter(" (S) ");
	ASSERT_EQ(captured.size(), 1);
	// The carriage return stays part of the line because only '\n' ends a captured line; the
	// trailing "abc", which has no newline, is never written.
	EXPECT_TRUE(captured[0].endsWith(" (S) complete\r"));
	EXPECT_TRUE(run.file_lines.filter("abc").isEmpty());
}

TEST(Logger, EndsWithoutWaitingForAChildThatHoldsTheCapture) {
	// A child started without fork handlers keeps the capture open for a minute; the logger must
	// still end at once, with every line written before its end.
	QTemporaryDir dir;
	QString log = dir.filePath("log.txt");
	testsupport::ChildProcess probe;
	ASSERT_TRUE(probe.Start({LOGGER_PROBE, log.toStdString(), "spawn-child", "60"}));
	int code = probe.WaitForExit(20000);
	QStringList lines = ReadLines(log);
	// The probe logs its child's process id as the last word of an info line.
	QStringList child = lines.filter(QRegularExpression(" \\(I\\) child \\d+$"));
	if(!child.isEmpty())
		kill(pid_t(child[0].section(' ', -1).toInt()), SIGKILL);
	EXPECT_EQ(code, 0) << "the logger waited for the child's end";
	ASSERT_FALSE(lines.isEmpty());
	// The probe's last message still reaches the file, so ending without waiting loses no lines.
	EXPECT_TRUE(lines.last().endsWith(" (I) last line"));
}

TEST(Logger, NewLineSignalCarriesPlainText) {
	testsupport::LogCapture capture;
	Logger::LogWarning("[Test] Warning: something");
	Logger::LogError("[Test] Error: else");
	auto lines = capture.Lines();
	// The capture gets the type and the bare message, without the time stamp and marker of the
	// file format.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].first, Logger::TYPE_WARNING);
	EXPECT_EQ(lines[0].second, "[Test] Warning: something");
	EXPECT_EQ(lines[1].first, Logger::TYPE_ERROR);
}

TEST(Logger, LogFileOpensForAppendingAndAFailedOpenIsReported) {
	QTemporaryDir dir;
	QString path = dir.filePath("append.txt");
	{
		QFile f(path);
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write("existing\n");
	}
	// The existing line is kept, so the file is opened for appending, not truncated.
	EXPECT_TRUE(Logger::GetInstance()->SetLogFile(path));
	Logger::LogInfo("appended");
	testsupport::LogCapture capture;
	// A file that can't be opened (no such folder, a folder in its place) is said so, and the
	// program goes on with the console only.
	for(const QString& bad : {dir.filePath("no/such/folder/log.txt"), dir.path()}) {
		EXPECT_FALSE(Logger::GetInstance()->SetLogFile(bad));
		Logger::LogInfo("console only");
	}
	// Exactly two lines remain: after a failed SetLogFile, the earlier file no longer receives the
	// "console only" lines.
	QStringList lines = ReadLines(path);
	ASSERT_EQ(lines.size(), 2);
	EXPECT_EQ(lines[0], "existing");
	EXPECT_TRUE(lines[1].endsWith(" (I) appended"));
	auto logged = capture.Lines();
	// Four entries: a warning and then a "console only" info line for each bad path, so the
	// warnings sit at 0 and 2.
	ASSERT_EQ(logged.size(), 4u);
	EXPECT_EQ(logged[0].first, Logger::TYPE_WARNING);
	EXPECT_TRUE(logged[0].second.startsWith("[Logger::SetLogFile] Warning: Can't open log file '" + dir.filePath("no/such/folder/log.txt") + "'"))
		<< logged[0].second.toStdString();
	EXPECT_EQ(logged[2].first, Logger::TYPE_WARNING);
	EXPECT_TRUE(logged[2].second.contains(dir.path())) << logged[2].second.toStdString();
	// The failed open left the folder where it was instead of replacing it with a file.
	EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}
