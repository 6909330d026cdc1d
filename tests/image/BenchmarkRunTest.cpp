// The built-in benchmark, run as the user runs it: "vistrel --benchmark --help" measures, logs its
// lines in order and ends with exit code 0.
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace {

TEST(BenchmarkRun, LogsEveryCaseInOrderAndExits) {
	std::string output;
	// The offscreen Qt platform lets the program start without a display; the captured output is
	// printed whenever an assertion fails.
	int exit_code = testsupport::RunCommand({VISTREL_BINARY, "--benchmark", "--help"}, {"QT_QPA_PLATFORM=offscreen"}, &output);
	ASSERT_EQ(exit_code, 0) << output;

	QStringList expected = {
		"[Benchmark] Starting scaler benchmark ...",
		"[BenchmarkScale] BGRA 1920x1080 to BGRA 1920x1080",
		"[BenchmarkScale] BGRA  1280x720 to BGRA 1920x1080",
		"[BenchmarkScale] BGRA 1920x1080 to BGRA  1280x720",
		"[BenchmarkScale] BGRA 1920x1080 to BGRA   960x540",
		"[BenchmarkScale] BGRA 1920x1080 to BGRA   640x360",
		"[Benchmark] Starting converter benchmark ...",
		"[BenchmarkConvert] BGRA 1920x1080 to YUV444 1920x1080",
		"[BenchmarkConvert] BGRA 1920x1080 to YUV422 1920x1080",
		"[BenchmarkConvert] BGRA 1920x1080 to YUV420 1920x1080",
		"[BenchmarkConvert] BGRA 1920x1080 to NV12   1920x1080",
		"[BenchmarkConvert] BGRA 1920x1080 to BGR    1920x1080",
	};
	QStringList lines;
	for(const QString& line : QString::fromStdString(output).split('\n')) {
		// The "[Benchmark" prefix keeps the section headers and the per-case lines alike and drops
		// any other output.
		if(line.startsWith("[Benchmark"))
			lines.append(line);
	}
	// Checking the count first keeps the indexing below in range.
	ASSERT_EQ(lines.size(), expected.size()) << output;
	// After each case's fixed prefix come right-aligned six-character fields, for example "   812
	// us", and percentages of at least three characters, such as "( 46%)" or "(  8%)".
	const QRegularExpression timings("^  \\|  SWScale [ \\d]{5}\\d us  \\|  Fallback [ \\d]{5}\\d us \\([ \\d]{2}\\d+%\\)  \\|  SSSE3 [ \\d]{5}\\d us \\([ \\d]{2}\\d+%\\)$");
	for(int i = 0; i < expected.size(); ++i) {
		EXPECT_TRUE(lines[i].startsWith(expected[i])) << lines[i].toStdString();
		if(lines[i].startsWith("[BenchmarkScale]") || lines[i].startsWith("[BenchmarkConvert]")) {
			// The expected prefixes are padded to equal width, so the rest starts exactly at the
			// timing columns.
			QString rest = lines[i].mid(expected[i].size());
			EXPECT_TRUE(timings.match(rest).hasMatch()) << lines[i].toStdString();
		}
	}
}

}
