// Audio/video sync measured end to end: the analysis finds the offsets of a file made with known ones,
// and the real program, recording the screen and "loopback" as a user would, keeps every flash of the
// sync stimulus with its beep, about together.
#include "SyncAnalysis.h"
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while(std::chrono::steady_clock::now() < deadline) {
		if(condition())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return condition();
}

QString ReadFile(const QString& path) {
	QFile f(path);
	return f.open(QIODevice::ReadOnly)? QString::fromUtf8(f.readAll()) : QString();
}

std::map<QString, QString> ReadStats(const QString& path) {
	std::map<QString, QString> values;
	for(const QString& line : ReadFile(path).split('\n', Qt::SkipEmptyParts)) {
		int tab = line.indexOf('\t');
		if(tab > 0)
			values[line.left(tab)] = line.mid(tab + 1);
	}
	return values;
}

void PrintFigures(const char* what, const avsync::SyncFigures& figures) {
	printf("%s: %s\n", what, avsync::FormatFigures(figures).c_str());
	for(size_t i = 0; i < figures.paired; ++i)
		printf("  flash at %7.3f s: beep %+6.1f ms\n", figures.times[i], figures.offsets[i] * 1e3);
}

}

TEST(SyncMeasure, KnownOffsetsInAFile) {
	if(!testsupport::HaveProgram("ffmpeg")) {
		if(testsupport::InCI())
			FAIL() << "ffmpeg is not installed";
		GTEST_SKIP() << "ffmpeg is not installed";
	}
	// Each flash is first shown by frame k at 30 fps (it starts just before that frame's time); each
	// beep follows that frame by 10 ms plus 4 ms per second. A 1 kHz sine plays throughout, as on the
	// test audio server.
	const int frames[] = {30, 57, 101, 125, 170};
	std::string flash_on, beeps;
	std::vector<double> flash_times, offsets;
	for(int k : frames) {
		double t = k / 30.0, offset = 0.010 + 0.004 * t;
		flash_times.push_back(t);
		offsets.push_back(offset);
		char text[200];
		snprintf(text, sizeof(text), "%sbetween(t,%.6f,%.6f)", flash_on.empty()? "" : "+", t - 0.005, t + 0.05);
		flash_on += text;
		snprintf(text, sizeof(text), "+%g*sin(2*PI*%g*(t-%.6f))*between(t,%.6f,%.6f)", avsync::BEEP_AMPLITUDE, avsync::BEEP_HZ,
				 t + offset, t + offset, t + offset + avsync::BEEP_SECONDS);
		beeps += text;
	}
	QTemporaryDir dir;
	std::string file = dir.filePath("known.mkv").toStdString(), output;
	// Encoded as the program encodes it: H.264 and Vorbis in Matroska, whose timestamps are milliseconds.
	int status = testsupport::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
		"color=black:s=160x120:r=30:d=7,drawbox=c=white:t=fill:enable='" + flash_on + "'", "-f", "lavfi", "-i",
		"aevalsrc='0.3*sin(2*PI*1000*t)" + beeps + "':s=48000:d=7", "-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p",
		"-c:a", "libvorbis", file}, {}, &output);
	ASSERT_EQ(status, 0) << output;

	avsync::FileOnsets onsets = avsync::FindFileOnsets(file);
	ASSERT_TRUE(onsets.opened) << onsets.error;
	avsync::SyncFigures figures = avsync::MeasureSync(onsets.flashes, onsets.beeps);
	PrintFigures("known offsets", figures);
	EXPECT_EQ(figures.flashes, flash_times.size());
	EXPECT_EQ(figures.beeps, flash_times.size());
	ASSERT_EQ(figures.paired, flash_times.size());
	for(size_t i = 0; i < figures.paired; ++i)
		EXPECT_NEAR(figures.offsets[i], offsets[i], 0.0015) << "event " << i;
}

// At every frame rate: a change of the screen lands on its nearest frame, so the picture is neither
// late nor early on average.
class SyncMeasureRate : public testing::TestWithParam<int> {};

TEST_P(SyncMeasureRate, ProgramKeepsFlashesWithTheirBeeps) {
	const int frame_rate = GetParam();
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	constexpr int AREA_X = 1400, AREA_Y = 100, AREA_WIDTH = 320, AREA_HEIGHT = 240;
	QTemporaryDir dir;
	QString settings_file = dir.filePath("settings.conf"), stats_file = dir.filePath("stats"), log = dir.filePath("vistrel.log");
	QString video_file = dir.filePath("sync.mkv");
	{
		QFile f(settings_file);
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write(QString("[welcome]\nskip_page=true\n"
						"[input]\nvideo_area=fixed\nvideo_x=%1\nvideo_y=%2\nvideo_width=%3\nvideo_height=%4\nvideo_record_cursor=false\n"
						"video_frame_rate=%6\nvideo_scale=false\naudio_enabled=true\naudio_source=loopback\naudio_source2=\n"
						"[output]\nfile=%5\nseparate_files=false\nadd_timestamp=false\ncontainer=mkv\nvideo_codec=h264\nvideo_h264_preset=1\n"
						"audio_codec=vorbis\naudio_kbit_rate=128\n[record]\nhotkey_enable=false\n")
				.arg(AREA_X).arg(AREA_Y).arg(AREA_WIDTH).arg(AREA_HEIGHT).arg(video_file).arg(frame_rate).toUtf8());
	}
	std::string home = dir.path().toStdString();
	testsupport::ChildProcess program;
	ASSERT_TRUE(program.Start({VISTREL_BINARY, "--start-recording", "--no-systray", "--start-hidden", "--settingsfile=" + settings_file.toStdString(),
							   "--statsfile=" + stats_file.toStdString(), "--logfile=" + log.toStdString()},
							  {"QT_QPA_PLATFORM=xcb", "HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home, "XDG_STATE_HOME=" + home,
							   "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}));
	// The stimulus starts once the recording has run for a few seconds: today the audio timestamps
	// take that long to settle, and this test measures the steady state.
	ASSERT_TRUE(WaitFor([&] {
		std::map<QString, QString> stats = ReadStats(stats_file);
		return stats["recording"] == "1" && stats["total_time"].toLongLong() >= 5000000;
	}, 30000)) << ReadFile(log).toStdString();

	std::string stimulus_output;
	int stimulus_status = testsupport::RunCommand({SYNC_STIMULUS_BINARY, "--seconds=9", "--geometry=" + std::to_string(AREA_WIDTH) + "x" +
		std::to_string(AREA_HEIGHT) + "+" + std::to_string(AREA_X) + "+" + std::to_string(AREA_Y)}, {}, &stimulus_output);
	printf("%s", stimulus_output.c_str());
	ASSERT_EQ(stimulus_status, 0) << stimulus_output;
	size_t events = 0;
	ASSERT_EQ(sscanf(stimulus_output.c_str(), "events: %zu", &events), 1) << stimulus_output;
	ASSERT_GE(events, 5u);

	// SIGTERM saves.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	kill(program.GetPid(), SIGTERM);
	ASSERT_EQ(program.WaitForExit(30000), 0) << ReadFile(log).toStdString();

	avsync::FileOnsets onsets = avsync::FindFileOnsets(video_file.toStdString());
	ASSERT_TRUE(onsets.opened) << onsets.error;
	avsync::SyncFigures figures = avsync::MeasureSync(onsets.flashes, onsets.beeps);
	PrintFigures("recorded by the program", figures);
	EXPECT_EQ(figures.flashes, events);
	EXPECT_EQ(figures.beeps, events);
	EXPECT_EQ(figures.paired, events);
	// Against what exact device timestamps give: a slip of a frame or a half-frame bias of the picture
	// shows in the mean (steadier than the median of a few events, which the flashes' own spread of a
	// frame interval leaves loose).
	double reference_median_ms = 0.0, reference_mean_ms = 0.0;
	size_t at = stimulus_output.find("reference: ");
	ASSERT_NE(at, std::string::npos) << stimulus_output;
	at = stimulus_output.find("offset median ", at);
	ASSERT_NE(at, std::string::npos) << stimulus_output;
	ASSERT_EQ(sscanf(stimulus_output.c_str() + at, "offset median %lf ms, mean %lf ms", &reference_median_ms, &reference_mean_ms), 2)
		<< stimulus_output;
	// Each flash lands on the frame nearest to it, so its own offset is off by up to half a frame interval
	// either way (uniformly): the mean of n events scatters by interval / sqrt(12 n). The bound is 8 ms
	// or three times that, whichever is larger (the benchmark's long runs measure it closely).
	double interval_ms = 1000.0 / frame_rate;
	double bound_ms = std::max(8.0, 3.0 * interval_ms / std::sqrt(12.0 * double(std::max<size_t>(1, figures.paired))));
	EXPECT_NEAR(figures.mean * 1e3, reference_mean_ms, bound_ms) << frame_rate << " fps";
	// The flash is only seen at the frame nearest to it: about one frame interval of spread is the floor.
	EXPECT_LT(figures.p90 - figures.p10, 1.0 / frame_rate + 0.010) << frame_rate << " fps";
}

INSTANTIATE_TEST_SUITE_P(FrameRates, SyncMeasureRate, testing::Values(15, 30, 60),
	[](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "fps"; });
