// The real Windows program under Wine: what it prints, its German catalogue, and a recording of the
// screen (through GDI) and of a capture endpoint (the sound server's default source) that the end of
// the session saves. Run by scripts/test-windows.sh, which provides the Wine prefix (WINEPREFIX), the
// display, the sound server and VISTREL_WINE_PROGRAM (the deployment folder's vistrel.exe).
#include "ProgramDriver.h"
#include "support/ChildProcess.h"
#include "support/MediaReader.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// After Qt's headers: X11's macros break them.
#include "ChangingWindow.h"

#include <chrono>
#include <map>
#include <thread>

namespace {

std::string Wine() {
	const char* wine = getenv("VISTREL_WINE");
	return (wine != nullptr)? wine : "wine";
}

// A Linux path as the Windows program names it (Wine maps the root folder to drive Z:).
std::string WindowsPath(const QString& path) {
	return "Z:" + path.toStdString();
}

class WineProgram : public testing::Test {
protected:
	std::string m_program;

	void SetUp() override {
		const char* program = getenv("VISTREL_WINE_PROGRAM");
		if(program == nullptr)
			GTEST_SKIP() << "Runs under Wine, started by scripts/test-windows.sh";
		m_program = program;
	}

	// Runs the program to its end; its console output without carriage returns.
	int Run(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* output) {
		std::vector<std::string> argv = {Wine(), m_program};
		argv.insert(argv.end(), args.begin(), args.end());
		int code = testsupport::RunCommand(argv, env, output);
		output->erase(std::remove(output->begin(), output->end(), '\r'), output->end());
		return code;
	}
};

TEST_F(WineProgram, HelpNamesTheWindowsFolders) {
	std::string output;
	EXPECT_EQ(Run({"--help"}, {}, &output), 0) << output;
	for(const char* text : {"Usage: vistrel [OPTIONS]", "%APPDATA%\\Vistrel\\settings.conf", "%APPDATA%\\Vistrel\\log-DATE_TIME.txt",
							"%TEMP%\\vistrel-stats-PID"})
		EXPECT_NE(output.find(text), std::string::npos) << text << " is not in:\n" << output;
	EXPECT_EQ(output.find("XDG_"), std::string::npos) << output;
}

// The program's catalogue is found next to it and used for the user's language (Qt takes it from LANG
// before asking the system).
TEST_F(WineProgram, SpeaksGermanToAGermanUser) {
	std::string output;
	EXPECT_EQ(Run({"--no-such-option"}, {"LANG=de_DE.UTF-8"}, &output), 1) << output;
	EXPECT_NE(output.find("Fehler: Unbekannte Befehlszeilenoption '--no-such-option'!"), std::string::npos) << output;
	EXPECT_EQ(Run({"--no-such-option"}, {"LANG=C"}, &output), 1) << output;
	EXPECT_NE(output.find("Error: Unknown command-line option '--no-such-option'!"), std::string::npos) << output;
}

struct RecordingCase {
	const char* container;
	const char* video_codec;
	const char* audio_codec;
	const char* suffix;
};

void PrintTo(const RecordingCase& c, std::ostream* os) {
	*os << c.container << "/" << c.video_codec << "/" << c.audio_codec;
}

class WineRecording : public WineProgram, public testing::WithParamInterface<RecordingCase> {};

// About 5 s of a window that changes colour and of a tone, saved when the session ends (Wine's
// wineboot sends the end-session messages as Windows does at log-off).
TEST_P(WineRecording, RecordsScreenAndSoundAndSavesAtTheEndOfTheSession) {
	const RecordingCase& c = GetParam();
	e2e::RecordingSettings s;
	s.x = 100;
	s.y = 100;
	s.audio_source = "default";
	s.container = c.container;
	s.suffix = c.suffix;
	s.video_codec = c.video_codec;
	s.audio_codec = c.audio_codec;
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	QDir().mkpath(dir.filePath("videos"));
	QString video = dir.filePath("videos/recording." + s.suffix);
	{
		QFile settings(dir.filePath("settings.conf"));
		ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
		settings.write(e2e::SettingsFileText(s, QString::fromStdString(WindowsPath(video))));
	}

	// The default source is the monitor of the default sink, into which the tone plays.
	testsupport::AudioServerModules modules;
	std::string error;
	ASSERT_FALSE(modules.Load({"module-sine", "sink=vistrel_sink", "frequency=1000"}, &error).empty()) << error;
	e2e::ChangingWindow window(s.x, s.y, s.width, s.height);

	QString stats = dir.filePath("stats");
	testsupport::ChildProcess program;
	ASSERT_TRUE(program.Start({Wine(), m_program, "--start-recording", "--settingsfile=" + WindowsPath(dir.filePath("settings.conf")),
							   "--statsfile=" + WindowsPath(stats), "--logfile=" + WindowsPath(dir.filePath("vistrel.log"))}));
	auto log = [&dir]() { return e2e::ReadFile(dir.filePath("vistrel.log")).toStdString(); };
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
	while(e2e::ReadStatistics(stats)["total_time"].toLongLong() < 5'000'000) {
		ASSERT_TRUE(program.IsRunning()) << log();
		ASSERT_EQ(log().find(" (E) "), std::string::npos) << log();
		ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not 5 s recorded after 90 s\n" << log();
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}

	std::string output;
	testsupport::RunCommand({Wine(), "wineboot", "--end-session"}, {}, &output);
	EXPECT_EQ(program.WaitForExit(60000), 0) << output << log();
	EXPECT_FALSE(QFile::exists(stats)) << "the statistics file outlives the program";

	testsupport::DecodedFile f = testsupport::DecodeMediaFile(video);
	ASSERT_TRUE(f.opened) << log();
	ASSERT_TRUE(f.video.present && f.audio.present) << log();
	EXPECT_EQ(f.video.width, s.width);
	EXPECT_EQ(f.video.height, s.height);
	EXPECT_GT(f.video.Duration(), 4.5);
	EXPECT_NEAR(f.audio.Duration(), f.video.Duration(), 0.5);
	for(const e2e::Colour& colour : e2e::COLOURS)
		EXPECT_TRUE(e2e::HasColour(f.video, colour)) << colour.name;
	size_t window_size = f.audio.sample_rate / 5;
	ASSERT_GT(f.audio.samples.size(), 2 * window_size);
	size_t middle = f.audio.samples.size() / 2;
	double tone = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, 1000.0);
	double elsewhere = testsupport::ToneAmplitude(f.audio.samples, middle, window_size, f.audio.sample_rate, 3000.0);
	EXPECT_GT(tone, 0.02);
	EXPECT_GT(tone, 10.0 * elsewhere);
	if(HasFailure()) {
		// The recording and the log stay for a look.
		dir.setAutoRemove(false);
		ADD_FAILURE() << "kept in " << dir.path().toStdString();
	}
}

INSTANTIATE_TEST_SUITE_P(Formats, WineRecording, testing::Values(
		RecordingCase{"mkv", "h264", "aac", "mkv"},
		RecordingCase{"webm", "vp8", "vorbis", "webm"}),
	[](const testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.container); });

}
