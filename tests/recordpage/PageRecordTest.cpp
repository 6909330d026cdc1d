// The recording page inside a main window: what it takes from the other pages, the names of its
// files, the schedule, the questions it asks, and real recordings of a private X server.
#include "../gui/GuiTestUtil.h"
#include "../hotkey/FakeHotkeyService.h"

#include "gui/HotkeyListener.h"
#include "gui/MainWindow.h"
#include "gui/PageDone.h"
#include "gui/PageOutput.h"
#include "gui/PageRecord.h"
#include "main/CommandLineOptions.h"
#include "main/Icons.h"
#include "support/LogCapture.h"
#include "support/MediaReader.h"
#include "support/TestServers.h"

#include <QComboBox>
#include <QDir>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// X11 after Qt: Xlib defines macros that clash with Qt's names.
#include "../e2e/ChangingWindow.h"

namespace {

class PageRecordTest : public testing::Test {
protected:
	guitest::UserDir m_user_dir;
	QTemporaryDir m_dir;
	std::unique_ptr<CommandLineOptions> m_options;

	void SetUp() override {
		LoadIcons();
		m_options = std::make_unique<CommandLineOptions>();
	}
	void TearDown() override {
		m_options.reset();
	}

	QString m_video_file; // empty: video.mkv in m_dir
	QString VideoFile() { return m_video_file.isEmpty()? m_dir.filePath("video.mkv") : m_video_file; }

	// A settings file that goes straight to recording a small fixed area into VideoFile().
	void WriteSettings(const QString& extra_input = QString(), const QString& extra_output = QString(), const QString& record = QString(),
					   const QString& container = "mkv") {
		QFile file(CommandLineOptions::GetSettingsFile());
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(QString("[welcome]\nskip_page=true\n"
						   "[input]\nvideo_area=fixed\nvideo_x=0\nvideo_y=0\nvideo_width=320\nvideo_height=240\nvideo_frame_rate=30\n"
						   "video_record_cursor=false\naudio_enabled=false\n%1\n"
						   "[output]\nfile=%2\nadd_timestamp=false\ncontainer=%5\nvideo_codec=h264\nvideo_h264_preset=0\n%3\n"
						   "[record]\nhotkey_enable=false\n%4\n")
				   .arg(extra_input, VideoFile(), extra_output, record, container).toUtf8());
	}

	static void Wait(int ms) { QTest::qWait(ms); }
};

// The file size limit of this process, as a file system at its largest file size sets it: writes
// beyond it fail (EFBIG) instead of raising SIGXFSZ. Restored on destruction.
class FileSizeLimit {
private:
	struct rlimit m_old_limit;
	sighandler_t m_old_handler;
public:
	explicit FileSizeLimit(rlim_t bytes) {
		getrlimit(RLIMIT_FSIZE, &m_old_limit);
		m_old_handler = signal(SIGXFSZ, SIG_IGN);
		struct rlimit limit = {bytes, m_old_limit.rlim_max};
		EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	}
	FileSizeLimit(const FileSizeLimit&) = delete;
	FileSizeLimit& operator=(const FileSizeLimit&) = delete;
	~FileSizeLimit() {
		setrlimit(RLIMIT_FSIZE, &m_old_limit);
		signal(SIGXFSZ, m_old_handler);
	}
};

std::vector<std::pair<QString, QString>> Pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
	std::vector<std::pair<QString, QString>> result;
	for(const auto& p : list)
		result.emplace_back(p.first, p.second);
	return result;
}

}

TEST(PageRecordStatic, OptionsFromString) {
	struct Case { const char* text; std::vector<std::pair<QString, QString>> expected; };
	const Case cases[] = {
		{"", {}},
		{",,", {}},
		{"crf=23,preset=fast", Pairs({{"crf", "23"}, {"preset", "fast"}})},
		// Empty parts are skipped, white space around keys and values goes, only the first "=" splits.
		{" a = 1 ,, b=x=y , flag ,c=", Pairs({{"a", "1"}, {"b", "x=y"}, {"flag", ""}, {"c", ""}})},
		// Order kept, duplicates not merged.
		{"k=2,k=1", Pairs({{"k", "2"}, {"k", "1"}})},
	};
	for(const Case& c : cases)
		EXPECT_EQ(GetOptionsFromString(c.text), c.expected) << c.text;
}

TEST(PageRecordStatic, OutputFileNames) {
	QDateTime time(QDate(2024, 1, 31), QTime(18, 5, 9));
	struct Case { const char* file_template; bool timestamp; unsigned int attempt; const char* expected; };
	const Case cases[] = {
		{"/v/video.mkv", false, 1, "/v/video.mkv"},
		{"/v/video.mkv", false, 3, "/v/video-3.mkv"},
		{"/v/video.mkv", true, 1, "/v/video-2024-01-31_18.05.09.mkv"},
		{"/v/video.mkv", true, 2, "/v/video-2024-01-31_18.05.09-2.mkv"},
		{"/v/.mkv", false, 2, "/v/2.mkv"},
		{"/v/.mkv", true, 1, "/v/2024-01-31_18.05.09.mkv"},
		{"/v/my.video.tar.mkv", false, 2, "/v/my.video.tar-2.mkv"},
		{"/v/noext", false, 2, "/v/noext-2"},
	};
	for(const Case& c : cases)
		EXPECT_EQ(PageRecord::GetOutputFileCandidate(c.file_template, c.timestamp? time : QDateTime(), c.attempt), c.expected) << c.file_template;

	// Files, folders and links (a dangling one too) at a name are skipped, and never written through;
	// the name chosen is created, empty.
	QTemporaryDir dir;
	for(const char* name : {"a.mkv", "a-2.mkv"}) {
		QFile f(dir.filePath(name));
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write("keep");
	}
	ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.mkv"), dir.filePath("a-3.mkv")));
	ASSERT_TRUE(QDir(dir.path()).mkdir("a-4.mkv"));
	struct NewCase {
		QString file_template;
		bool timestamp;
		QString expected; // a regular expression of the name in the folder
	};
	const NewCase new_cases[] = {
		{dir.filePath("a.mkv"), false, "a-5\\.mkv"},
		{dir.filePath("a.mkv"), false, "a-6\\.mkv"},
		{dir.filePath("b.mkv"), false, "b\\.mkv"},
		{dir.filePath("a.mkv"), true, "a-\\d{4}-\\d\\d-\\d\\d_\\d\\d\\.\\d\\d\\.\\d\\d\\.mkv"},
	};
	for(const NewCase& c : new_cases) {
		int fd = -1;
		QString error;
		QString file = PageRecord::CreateNewOutputFile(c.file_template, c.timestamp, &fd, &error);
		EXPECT_TRUE(QRegularExpression("^" + c.expected + "$").match(QFileInfo(file).fileName()).hasMatch()) << file.toStdString();
		EXPECT_NE(fd, -1);
		close(fd);
		EXPECT_EQ(QFileInfo(file).size(), 0);
	}
	EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere.mkv")));
	QFile kept(dir.filePath("a-2.mkv"));
	ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
	EXPECT_EQ(kept.readAll(), "keep");

	// A folder that is not there: the reason, and no name.
	int fd = -1;
	QString error;
	EXPECT_TRUE(PageRecord::CreateNewOutputFile(dir.filePath("missing/c.mkv"), false, &fd, &error).isNull());
	EXPECT_EQ(error, "No such file or directory");
}

// A start whose encoders cannot be opened leaves no file behind, so the next start gets the same name.
TEST_F(PageRecordTest, FailedStartLeavesNoFile) {
	WriteSettings(QString(), "video_codec=other\nvideo_codec_av=libx264\nvideo_options=preset=bogus\n");
	QByteArray old_display = qgetenv("DISPLAY");
	qputenv("DISPLAY", ":4242");
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	testsupport::LogCapture log;
	for(int i = 0; i < 3; ++i) {
		page->OnRecordStart();
		EXPECT_FALSE(page->IsOutputStarted());
	}
	EXPECT_EQ(log.Count("[PageRecord::StartOutput] Error: Something went wrong during initialization."), 3);
	EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList()) << log.Dump().toStdString();
	page->OnRecordCancel(false);
	qputenv("DISPLAY", old_display);
}

TEST(PageRecordStatic, KeyFrameIntervalAndSampleRate) {
	EXPECT_EQ(PageRecord::GetKeyFrameInterval(30), 60u);
	EXPECT_EQ(PageRecord::GetKeyFrameInterval(0), 1u);
	EXPECT_EQ(PageRecord::GetKeyFrameInterval(1), 2u);
	EXPECT_EQ(PageRecord::GetAudioSampleRate(PageOutput::CONTAINER_OTHER, "flv"), 44100u);
	EXPECT_EQ(PageRecord::GetAudioSampleRate(PageOutput::CONTAINER_OTHER, "flv2"), 48000u);
	EXPECT_EQ(PageRecord::GetAudioSampleRate(PageOutput::CONTAINER_MKV, "flv"), 48000u);
}

// What the page hands to the output manager, from the output page's fields.
TEST_F(PageRecordTest, OutputSettingsFromThePages) {
	struct Case {
		const char* output;
		std::vector<std::pair<QString, QString>> video_options, audio_options;
		unsigned int sample_rate;
	};
	const Case cases[] = {
		{"video_codec=h264\nvideo_h264_crf=18\nvideo_h264_preset=1\n", Pairs({{"crf", "18"}, {"preset", "superfast"}, {"g", "60"}}), {}, 48000},
		// The stored value is the one the encoder gets.
		{"video_codec=vp8\ncontainer=webm\nvideo_vp8_cpu_used=0\n", Pairs({{"deadline", "good"}, {"cpu-used", "0"}}), {}, 48000},
		{"video_codec=vp8\ncontainer=webm\nvideo_vp8_cpu_used=5\n", Pairs({{"deadline", "good"}, {"cpu-used", "5"}}), {}, 48000},
		{"video_codec=other\nvideo_codec_av=libx264\nvideo_options=\"tune = zerolatency,, x264-params=a=1\"\n"
		 "audio_codec=other\naudio_codec_av=aac\naudio_options=b=2",
		 Pairs({{"tune", "zerolatency"}, {"x264-params", "a=1"}}), Pairs({{"b", "2"}}), 48000},
		{"container=other\ncontainer_av=flv\nvideo_codec=h264\nvideo_h264_crf=23\nvideo_h264_preset=0\naudio_codec=mp3\n",
		 Pairs({{"crf", "23"}, {"preset", "ultrafast"}, {"g", "60"}}), {}, 44100},
	};
	for(const Case& c : cases) {
		QFile file(CommandLineOptions::GetSettingsFile());
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(QString("[welcome]\nskip_page=true\n[input]\nvideo_frame_rate=30\naudio_enabled=true\n"
						   "[output]\nfile=%1\naudio_kbit_rate=96\n%2\n").arg(VideoFile(), c.output).toUtf8());
		file.close();
		MainWindow window;
		PageRecord* page = window.GetPageRecord();
		window.GetPageOutput()->GetVideoKBitRateLineEdit()->setText("abc");
		page->StartPage();
		const OutputSettings& o = page->GetOutputSettings();
		EXPECT_EQ(o.video_options, c.video_options) << c.output;
		EXPECT_EQ(o.audio_options, c.audio_options) << c.output;
		EXPECT_EQ(o.audio_sample_rate, c.sample_rate) << c.output;
		EXPECT_EQ(o.audio_channels, 2u);
		EXPECT_EQ(o.video_kbit_rate, 0u) << "a bit rate that is not a number";
		EXPECT_EQ(o.audio_kbit_rate, 96u);
		EXPECT_TRUE(o.file.isEmpty());
		page->StopPage(false);
	}
}

// The VP8 speed as the user picks it: combo index 0 is "5 (fastest)", index 5 is "0 (slowest)".
TEST_F(PageRecordTest, VP8CpuUsedByComboIndex) {
	WriteSettings(QString(), "video_codec=vp8\ncontainer=webm\n", QString());
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	QComboBox* combo = window.GetPageOutput()->GetVP8CPUUsedComboBox();
	for(int index = 0; index <= 5; ++index) {
		combo->setCurrentIndex(index);
		page->StartPage();
		std::vector<std::pair<QString, QString>> options = page->GetOutputSettings().video_options;
		ASSERT_EQ(options.size(), 2u);
		EXPECT_EQ(options[1], std::make_pair(QString("cpu-used"), QString::number(5 - index))) << combo->currentText().toStdString();
		page->StopPage(false);
	}
}

TEST_F(PageRecordTest, ScheduleSettings) {
	// The times are wall-clock readings in the schedule's zone; the test runs in a zone far from UTC.
	ASSERT_NE(QTimeZone::systemTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()), 0) << "set TZ for this test";
	struct Case { const char* zone; QDateTime expected; };
	const Case cases[] = {
		{"utc", QDateTime(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::utc())},
		{"local", QDateTime(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::systemTimeZone())},
		{"bogus", QDateTime(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::systemTimeZone())},
	};
	for(const Case& c : cases) {
		WriteSettings(QString(), QString(), QString("schedule_time_zone=%1\nschedule_num_entries=2\nschedule_entry0_time=2030-01-01 12:00:00\n"
													"schedule_entry1_time=2030-01-01 13:00:00\nschedule_entry1_action=pause\n").arg(c.zone));
		MainWindow window;
		const std::vector<ScheduleEntry>& schedule = window.GetPageRecord()->GetSchedule();
		ASSERT_EQ(schedule.size(), 2u);
		EXPECT_EQ(schedule[0].time.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch()) << c.zone;
		EXPECT_EQ(schedule[0].action, SCHEDULE_ACTION_START);
		EXPECT_EQ(schedule[1].action, SCHEDULE_ACTION_PAUSE);
		window.SaveSettings();
		QSettings settings(CommandLineOptions::GetSettingsFile(), QSettings::IniFormat);
		EXPECT_EQ(settings.value("record/schedule_entry0_time").toString(), "2030-01-01 12:00:00") << c.zone;
	}

	// At most 1000 entries are loaded.
	QString many = "schedule_num_entries=1500\n";
	for(int i = 0; i < 1500; ++i)
		many += QString("schedule_entry%1_time=2030-01-01 12:00:00\n").arg(i);
	WriteSettings(QString(), QString(), many);
	MainWindow window;
	EXPECT_EQ(window.GetPageRecord()->GetSchedule().size(), 1000u);
}

// Activation skips what is past, counts down to the next entry, and carries out due entries strictly
// in list order.
TEST_F(PageRecordTest, ScheduleActivationAndOrder) {
	VISTREL_REQUIRE_X_SERVER(); // the scheduled start records the screen
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	QDateTime now = QDateTime::currentDateTimeUtc();
	auto entry = [](QDateTime time, enum_schedule_action action) { return ScheduleEntry{time, action}; };

	// Past entries (and an unreadable time) are skipped, never carried out.
	page->SetSchedule({entry(now.addSecs(-60), SCHEDULE_ACTION_START), entry(QDateTime(), SCHEDULE_ACTION_START),
					   entry(now.addSecs(300), SCHEDULE_ACTION_START)});
	testsupport::LogCapture log;
	page->OnScheduleActivate();
	ASSERT_TRUE(page->IsPageStarted());
	EXPECT_TRUE(page->IsScheduleActive());
	EXPECT_EQ(page->GetScheduleStatusLabel()->text(), "Schedule: Start in 0:05:00");
	EXPECT_FALSE(log.Contains("Triggering"));
	EXPECT_FALSE(page->IsOutputStarted());
	page->OnScheduleDeactivate();
	EXPECT_EQ(page->GetScheduleStatusLabel()->text(), "Schedule: (inactive)");

	// [late start, early pause]: nothing when the pause's time comes, both when the start's comes.
	now = QDateTime::currentDateTimeUtc();
	page->SetSchedule({entry(now.addMSecs(1200), SCHEDULE_ACTION_START), entry(now.addMSecs(600), SCHEDULE_ACTION_PAUSE),
					   entry(now.addMSecs(1200), SCHEDULE_ACTION_START)});
	page->OnScheduleActivate();
	Wait(900);
	EXPECT_FALSE(log.Contains("Triggering"));
	Wait(1000);
	std::vector<QString> actions;
	for(const auto& line : log.Lines()) {
		if(line.second.contains("Triggering scheduled action"))
			actions.push_back(line.second);
	}
	EXPECT_EQ(actions, std::vector<QString>({"[PageRecord::OnScheduleTimer] Triggering scheduled action 'start' ...",
											 "[PageRecord::OnScheduleTimer] Triggering scheduled action 'pause' ...",
											 "[PageRecord::OnScheduleTimer] Triggering scheduled action 'start' ..."})) << log.Dump().toStdString();
	EXPECT_EQ(page->GetScheduleStatusLabel()->text(), "Schedule: (none)");
	EXPECT_TRUE(page->IsOutputStarted()) << "start, pause, start";
	page->OnRecordCancel(false);
	EXPECT_FALSE(page->IsScheduleActive());
	EXPECT_FALSE(QFileInfo::exists(VideoFile()));
}

TEST_F(PageRecordTest, SaveBeforeRecordingAsks) {
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	window.GoPageRecord();
	QString question;
	guitest::AnswerMessageBox("&OK", &question);
	page->OnRecordSave(true);
	EXPECT_EQ(question, "You haven't recorded anything, there is nothing to save.");
	EXPECT_TRUE(page->IsPageStarted());
	EXPECT_EQ(window.GetCurrentPage(), page);
	page->OnRecordSave(false);
	EXPECT_FALSE(page->IsPageStarted());
	EXPECT_EQ(window.GetCurrentPage(), window.GetPageDone());
}

TEST_F(PageRecordTest, LogViewColoursAndErrorIcon) {
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	window.GoPageRecord();
	ASSERT_NE(page->GetSysTrayIcon(), nullptr);
	EXPECT_EQ(page->GetSysTrayIcon()->icon().cacheKey(), g_icon_cdx_paused.cacheKey());
	Logger::LogWarning("[Test] Warning: careful");
	Logger::LogError("[Test] Error: broken");
	QCoreApplication::processEvents();
	QTextDocument* document = page->GetLogView()->document();
	auto colour_of = [&](const QString& text) {
		for(QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
			if(block.text() == text)
				return block.begin().fragment().charFormat().foreground().color();
		}
		return QColor();
	};
	EXPECT_EQ(colour_of("[Test] Warning: careful"), QColor(Qt::darkYellow));
	EXPECT_EQ(colour_of("[Test] Error: broken"), QColor(Qt::red));
	EXPECT_EQ(page->GetSysTrayIcon()->icon().cacheKey(), g_icon_cdx_error.cacheKey());
	// A new start of the page forgets the error.
	page->StopPage(false);
	EXPECT_EQ(page->GetSysTrayIcon()->icon().cacheKey(), g_icon_cdx_idle.cacheKey());
	window.GoPageRecord();
	EXPECT_EQ(page->GetSysTrayIcon()->icon().cacheKey(), g_icon_cdx_paused.cacheKey());
	EXPECT_FALSE(document->toPlainText().contains("broken"));
}

// A start that can't record (no screen to capture, a sound source that can't be opened, a disk that
// refuses the first write) is a failed start: nothing is recording, no file is left, and the page and
// --control start say why.
TEST_F(PageRecordTest, FailedStartsLeaveNoFileAndSayWhy) {
	VISTREL_REQUIRE_X_SERVER();
	struct Case {
		const char* what;
		QString input_settings;
		const char* display;      // null: the test's X server
		const char* pulse_server; // null: as it is
		rlim_t file_size_limit;   // 0: none
		const char* reason;       // what the start error begins with
	};
	const Case cases[] = {
		{"no screen to capture", "", ":4242", nullptr, 0, "the screen can't be captured"},
		{"a sound source that can't be opened", "audio_enabled=true\naudio_source=loopback\n", nullptr, "unix:/nonexistent/native", 0,
		 "the sound source 'loopback' can't be opened ("},
		{"the disk refuses the first write", "", nullptr, nullptr, 1, "Can't write header!"},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		WriteSettings(c.input_settings);
		QByteArray old_display = qgetenv("DISPLAY"), old_pulse = qgetenv("PULSE_SERVER");
		if(c.display != nullptr)
			qputenv("DISPLAY", c.display);
		if(c.pulse_server != nullptr)
			qputenv("PULSE_SERVER", c.pulse_server);
		{
			MainWindow window;
			PageRecord* page = window.GetPageRecord();
			QString control_answer;
			{
				std::unique_ptr<FileSizeLimit> limit(c.file_size_limit != 0? new FileSizeLimit(c.file_size_limit) : nullptr);
				page->OnRecordStart();
				EXPECT_FALSE(page->IsOutputStarted());
				control_answer = window.OnControlAction(Platform::ControlAction::START);
			}
			EXPECT_FALSE(page->IsOutputStarted());
			EXPECT_FALSE(page->HasOutputManager());
			EXPECT_TRUE(page->GetStartError().startsWith(c.reason)) << page->GetStartError().toStdString();
			EXPECT_EQ(control_answer, page->GetStartError());
			EXPECT_EQ(page->GetWarningLabel()->text(), "Error: The recording could not be started (" + page->GetStartError() + ").");
			EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
			page->OnRecordCancel(false);
		}
		qputenv("DISPLAY", old_display);
		if(c.pulse_server != nullptr)
			qputenv("PULSE_SERVER", old_pulse);
	}
}

// Real recordings of the private X server.
class PageRecordX11Test : public PageRecordTest {};

TEST_F(PageRecordX11Test, OddSizeRecordsEven) {
	VISTREL_REQUIRE_X_SERVER();
	WriteSettings("video_width=321\nvideo_height=241\n");
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	EXPECT_EQ(page->GetOutputSettings().video_width, 320u);
	EXPECT_EQ(page->GetOutputSettings().video_height, 240u);
	page->OnRecordCancel(false);
}

TEST_F(PageRecordX11Test, CancelDeletesThePartialFile) {
	VISTREL_REQUIRE_X_SERVER();
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	Wait(1000);
	ASSERT_TRUE(QFileInfo::exists(VideoFile()));

	// "No" keeps everything as it was.
	QString question;
	guitest::AnswerMessageBox("&No", &question);
	page->OnRecordCancel(true);
	EXPECT_EQ(question, "Are you sure that you want to cancel this recording?");
	EXPECT_TRUE(page->IsOutputStarted());

	guitest::AnswerMessageBox("&Yes");
	page->OnRecordCancel(true);
	EXPECT_FALSE(page->IsPageStarted());
	EXPECT_FALSE(QFileInfo::exists(VideoFile()));
	EXPECT_EQ(window.GetCurrentPage(), (QWidget*) window.GetPageOutput());
}

TEST_F(PageRecordX11Test, ClosingWhileRecordingAsksFirst) {
	VISTREL_REQUIRE_X_SERVER();
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	Wait(1500);

	QString question;
	guitest::AnswerMessageBox("&Cancel", &question);
	EXPECT_FALSE(window.close());
	EXPECT_EQ(question, "You have not saved the current recording yet, if you quit now it will be lost.\nWhat would you like to do with it?");
	EXPECT_TRUE(page->IsOutputStarted());

	// Pausing keeps the recording unsaved: still asked.
	page->OnRecordPause();
	Wait(500);
	page->OnRecordStart();
	Wait(1000);
	guitest::AnswerMessageBox("Save");
	EXPECT_FALSE(window.close());
	EXPECT_EQ(window.GetCurrentPage(), window.GetPageDone());
	EXPECT_FALSE(page->HasOutputManager());

	testsupport::DecodedFile f = testsupport::DecodeMediaFile(VideoFile());
	ASSERT_TRUE(f.opened);
	EXPECT_EQ(f.video.width, 320u);
	EXPECT_NEAR(f.video.Duration(), 2.5, 0.5);

	// Nothing unsaved any more: the close goes ahead without a question.
	EXPECT_TRUE(window.close());
}

// The page keeps its hotkey bound to the combination its fields show, and a press toggles recording.
TEST_F(PageRecordTest, HotkeyFollowsTheFields) {
	auto state = std::make_shared<FakeHotkeyState>();
	HotkeyListener listener(std::make_unique<FakeHotkeyService>(state, false));
	WriteSettings(QString(), QString(), "hotkey_enable=true\nhotkey_key=99\n");
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	const Platform::HotkeyCombination ctrl_shift_z{0x5A, Platform::HOTKEY_MODIFIER_CTRL | Platform::HOTKEY_MODIFIER_SHIFT};
	const Platform::HotkeyCombination shift_z{0x5A, Platform::HOTKEY_MODIFIER_SHIFT};
	// A stored key beyond "Z" loads as "Z"; Ctrl and Shift are the defaults.
	EXPECT_EQ(state->grabbed, std::vector<Platform::HotkeyCombination>({ctrl_shift_z}));

	// Unchecking a modifier replaces the grab; unchecking the enable box releases it.
	QCheckBox* ctrl = nullptr, *enable = nullptr;
	for(QCheckBox* box : page->findChildren<QCheckBox*>()) {
		if(box->text() == "Ctrl +")
			ctrl = box;
		if(box->text() == "Enable recording hotkey")
			enable = box;
	}
	ASSERT_NE(ctrl, nullptr);
	ASSERT_NE(enable, nullptr);
	// A combination another program holds is said on the page, until one that works is chosen.
	QLabel* notice = nullptr;
	for(QLabel* label : page->findChildren<QLabel*>()) {
		if(label->text().startsWith("This hotkey can't be used"))
			notice = label;
	}
	ASSERT_NE(notice, nullptr);
	EXPECT_TRUE(notice->isHidden());
	state->refused = {shift_z};
	ctrl->click();
	EXPECT_TRUE(state->grabbed.empty());
	EXPECT_FALSE(notice->isHidden());
	state->refused.clear();
	enable->click();
	EXPECT_TRUE(notice->isHidden()) << "no hotkey, nothing to say";
	enable->click();
	EXPECT_EQ(state->grabbed, std::vector<Platform::HotkeyCombination>({shift_z}));
	EXPECT_TRUE(notice->isHidden());
	enable->click();
	EXPECT_TRUE(state->grabbed.empty());
	EXPECT_FALSE(ctrl->isEnabled());
	enable->click();
	EXPECT_EQ(state->grabbed, std::vector<Platform::HotkeyCombination>({shift_z}));

	// A press starts the page and the recording.
	VISTREL_REQUIRE_X_SERVER();
	state->Press(shift_z);
	Wait(200);
	EXPECT_TRUE(page->IsPageStarted());
	EXPECT_TRUE(page->IsOutputStarted());
	state->Press(shift_z);
	Wait(200);
	EXPECT_FALSE(page->IsOutputStarted());
	page->OnRecordCancel(false);
}

// A termination request while a question waits for an answer: the question is dismissed (leaving
// the recording as it is), the recording is saved and the window closes.
TEST_F(PageRecordX11Test, TerminationDismissesQuestionsAndSaves) {
	VISTREL_REQUIRE_X_SERVER();
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	Wait(1500);
	QTimer::singleShot(300, &window, [&window]() { window.OnControlRequest(Platform::ControlRequest::TERMINATE); });
	page->OnRecordCancel(true); // the question stays open until the request dismisses it
	EXPECT_TRUE(window.IsTerminating());
	for(int i = 0; i < 100 && window.isVisible(); ++i)
		Wait(100);
	EXPECT_FALSE(page->HasOutputManager());
	testsupport::DecodedFile f = testsupport::DecodeMediaFile(VideoFile());
	ASSERT_TRUE(f.opened);
	EXPECT_NEAR(f.video.Duration(), 1.5, 0.5);
}

// A write that fails (here: the file size limit of the process) stops the recording at once, says
// why on the page and in the log, and keeps the file with what was written. That stays a failure
// until the user has seen the outcome: the save through --control answers with it and the done page
// shows it, and a termination ends with exit status 1.
TEST_F(PageRecordX11Test, FailedWriteStopsKeepsTheFileAndStaysAFailure) {
	VISTREL_REQUIRE_X_SERVER();
	e2e::ChangingWindow changing(0, 0, 320, 240); // something to encode, so the file grows
	for(bool terminate : {false, true}) {
		SCOPED_TRACE(terminate? "ended by a termination request" : "saved through --control");
		QFile::remove(VideoFile());
		WriteSettings();
		MainWindow window;
		PageRecord* page = window.GetPageRecord();
		testsupport::LogCapture log;
		bool started;
		{
			FileSizeLimit limit(20000);
			page->OnRecordStart();
			started = page->IsOutputStarted();
			for(int i = 0; i < 300 && page->IsOutputStarted(); ++i)
				Wait(100);
		}
		ASSERT_TRUE(started);
		EXPECT_FALSE(page->IsOutputStarted()) << log.Dump().toStdString();
		EXPECT_TRUE(page->IsPageStarted());
		EXPECT_FALSE(page->HasOutputManager());
		const QString failure = page->GetFailure();
		EXPECT_TRUE(failure.startsWith("Error: The recording was stopped because the output failed (")) << failure.toStdString();
		EXPECT_TRUE(failure.contains("The file video.mkv keeps what was recorded until then (about 0:00:0")) << failure.toStdString();
		EXPECT_TRUE(log.Contains("[PageRecord::StopFailedOutput] " + failure)) << log.Dump().toStdString();
		// Still there a while later, and nothing calls the recording saved.
		Wait(1200);
		EXPECT_EQ(page->GetWarningLabel()->text(), failure);
		if(!terminate) {
			EXPECT_EQ(window.OnControlAction(Platform::ControlAction::SAVE), failure);
			EXPECT_EQ(window.GetCurrentPage(), window.GetPageDone());
			EXPECT_FALSE(window.GetPageDone()->GetFailureLabel()->isHidden());
			EXPECT_EQ(window.GetPageDone()->GetFailureLabel()->text(), failure);
		} else {
			window.OnControlRequest(Platform::ControlRequest::TERMINATE);
			for(int i = 0; i < 100 && !window.HasTerminated(); ++i)
				Wait(100);
			EXPECT_TRUE(window.HasTerminated());
			EXPECT_EQ(window.GetExitCode(), 1);
		}
		// Nothing was deleted.
		EXPECT_EQ(QFileInfo(VideoFile()).size(), 20000);
		testsupport::DecodedFile f = testsupport::DecodeMediaFile(VideoFile());
		ASSERT_TRUE(f.opened);
		EXPECT_TRUE(f.video.present);
	}
}

// The output folder deleted while recording (the file with it): the file still takes what is recorded
// but nobody will find it. The page says so at once, the panel keeps saying it, and the save reports it.
TEST_F(PageRecordX11Test, DeletedFolderIsNoticedWhileRecordingAndReported) {
	VISTREL_REQUIRE_X_SERVER();
	e2e::ChangingWindow changing(0, 0, 320, 240);
	for(const char* container : {"mkv", "mp4"}) {
		SCOPED_TRACE(container);
		QDir folder(m_dir.filePath(QString("out-") + container));
		ASSERT_TRUE(folder.mkpath("."));
		m_video_file = folder.filePath(QString("video.") + container);
		WriteSettings(QString(), QString(), QString(), container);
		MainWindow window;
		PageRecord* page = window.GetPageRecord();
		page->OnRecordStart();
		ASSERT_TRUE(page->IsOutputStarted());
		Wait(1500);
		ASSERT_TRUE(folder.removeRecursively());
		Wait(1500);
		const QString failure = page->GetFailure();
		EXPECT_EQ(failure, "Error: The file " + VideoFile() + " was deleted while recording (the file or its folder). What is "
						   "recorded into it can't be saved.");
		EXPECT_TRUE(page->IsOutputStarted());
		EXPECT_TRUE(page->GetWarningLabel()->text().contains(failure)) << page->GetWarningLabel()->text().toStdString();
		EXPECT_EQ(window.OnControlAction(Platform::ControlAction::SAVE), failure);
		EXPECT_EQ(window.GetPageDone()->GetFailureLabel()->text(), failure);
		EXPECT_FALSE(QFileInfo::exists(VideoFile()));
	}
}

// A local file given as a file:// address is created new like a plain path: an existing file keeps its
// contents, the recording takes the next free name, and a cancel removes only that.
TEST_F(PageRecordX11Test, FileAddressesAreCreatedNewLikePaths) {
	VISTREL_REQUIRE_X_SERVER();
	QString existing = m_dir.filePath("url.mkv");
	{
		QFile file(existing);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly));
		file.write("precious");
	}
	m_video_file = QUrl::fromLocalFile(existing).toString();
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	EXPECT_EQ(page->GetOutputSettings().file, m_dir.filePath("url-2.mkv"));
	Wait(1000);
	page->OnRecordCancel(false);
	EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("url-2.mkv")));
	QFile file(existing);
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	EXPECT_EQ(file.readAll(), "precious");
}

// A saved file has the permissions the user's umask gives, MP4 (rewritten with its index in front)
// as much as MKV; and the rewrite replaces only the file the recorder made: one put in its place
// meanwhile is left alone (the recording, moved away, stays fragmented and plays).
TEST_F(PageRecordX11Test, SavedFilesKeepTheirPermissionsAndOnlyTheirName) {
	VISTREL_REQUIRE_X_SERVER();
	e2e::ChangingWindow changing(0, 0, 320, 240);
	mode_t old_umask = umask(022);
	struct Case {
		const char* container;
		bool replaced;
	};
	for(const Case& c : {Case{"mkv", false}, Case{"mp4", false}, Case{"mp4", true}}) {
		SCOPED_TRACE(std::string(c.container) + (c.replaced? ", replaced while recording" : ""));
		m_video_file = m_dir.filePath(QString("saved-%1%2.%1").arg(c.container, c.replaced? "-replaced" : ""));
		WriteSettings(QString(), QString(), QString(), c.container);
		MainWindow window;
		PageRecord* page = window.GetPageRecord();
		testsupport::LogCapture log;
		page->OnRecordStart();
		ASSERT_TRUE(page->IsOutputStarted());
		Wait(1500);
		QString moved = VideoFile() + ".moved";
		if(c.replaced) {
			ASSERT_TRUE(QFile::rename(VideoFile(), moved));
			QFile other(VideoFile());
			ASSERT_TRUE(other.open(QIODevice::WriteOnly));
			other.write("someone else's");
		}
		page->OnRecordSave(false);
		EXPECT_TRUE(window.GetPageDone()->GetFailureLabel()->isHidden()) << window.GetPageDone()->GetFailureLabel()->text().toStdString();
		EXPECT_EQ(QFileInfo(VideoFile()).permissions() & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
				  | QFileDevice::ReadOther) << log.Dump().toStdString();
		if(c.replaced) {
			QFile other(VideoFile());
			ASSERT_TRUE(other.open(QIODevice::ReadOnly));
			EXPECT_EQ(other.readAll(), "someone else's");
			EXPECT_TRUE(log.Contains("The file was replaced or removed meanwhile.")) << log.Dump().toStdString();
			EXPECT_TRUE(testsupport::DecodeMediaFile(moved).opened);
		} else {
			testsupport::DecodedFile f = testsupport::DecodeMediaFile(VideoFile());
			ASSERT_TRUE(f.opened);
			EXPECT_NEAR(f.video.Duration(), 1.5, 0.5);
		}
	}
	umask(old_umask);
}

// The output fails while the recording is being saved (the end of the file cannot be written).
// Whatever runs meanwhile (here the information timer's check, run the moment the muxer has failed)
// leaves the finishing output alone; the done page says that saving failed, and the file is kept.
TEST_F(PageRecordX11Test, OutputFailureWhileSavingIsReportedNotReentered) {
	VISTREL_REQUIRE_X_SERVER();
	e2e::ChangingWindow changing(0, 0, 320, 240);
	WriteSettings();
	MainWindow window;
	PageRecord* page = window.GetPageRecord();
	testsupport::LogCapture log;
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	Wait(1500);
	page->OnRecordPause();
	Wait(1500); // what the muxer holds is written out
	bool checked_while_finishing = false;
	QTimer::singleShot(0, page, [&]() {
		if(!page->IsFinishing())
			return;
		for(int i = 0; i < 500 && !log.Contains("[Muxer::MuxerThread] Error"); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		checked_while_finishing = log.Contains("[Muxer::MuxerThread] Error");
		page->OnUpdateInformation();
	});
	{
		FileSizeLimit limit(QFileInfo(VideoFile()).size());
		page->OnRecordSave(true);
	}
	EXPECT_TRUE(checked_while_finishing) << log.Dump().toStdString();
	EXPECT_FALSE(page->IsPageStarted());
	EXPECT_FALSE(page->HasOutputManager());
	EXPECT_EQ(window.GetCurrentPage(), window.GetPageDone());
	QLabel* failure = window.GetPageDone()->GetFailureLabel();
	EXPECT_FALSE(failure->isHidden());
	EXPECT_TRUE(failure->text().startsWith("Error: The recording could not be saved completely (Error: Can't")) << failure->text().toStdString();
	EXPECT_TRUE(failure->text().contains("The file keeps what was written until then")) << failure->text().toStdString();
	EXPECT_TRUE(log.Contains("[PageRecord::FinishOutput] Error: The recording could not be saved completely"));
	EXPECT_FALSE(log.Contains("[PageRecord::StopFailedOutput]")) << log.Dump().toStdString();
	EXPECT_TRUE(QFileInfo::exists(VideoFile()));

	// The next recording that saves well says so again.
	page->OnRecordStart();
	Wait(1000);
	page->OnRecordSave(true);
	EXPECT_TRUE(failure->isHidden());
}

// While a recording is being saved, every action that could change the output or open a dialog is
// ignored (a dialog would hold the save up inside its own loop), and a close waits until the save is
// done and then goes ahead. A close while another dialog is open says what to do instead of asking
// about the recording behind it.
TEST_F(PageRecordX11Test, ActionsWhileSavingAndQuitBehindADialog) {
	VISTREL_REQUIRE_X_SERVER();
	e2e::ChangingWindow changing(0, 0, 320, 240);
	WriteSettings();
	MainWindow window;
	window.show();
	PageRecord* page = window.GetPageRecord();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted());
	Wait(1000);

	// The tray's "Quit" while the schedule dialog is open.
	QString said;
	QTimer::singleShot(200, &window, [&]() {
		guitest::AnswerMessageBox("&OK", &said);
		EXPECT_FALSE(window.close());
		QWidget* modal = QApplication::activeModalWidget();
		if(modal != nullptr)
			modal->close();
	});
	page->OnScheduleEdit();
	EXPECT_EQ(said, "Please close the open dialog first, then quit again.");
	EXPECT_TRUE(page->IsOutputStarted());
	EXPECT_TRUE(window.isVisible());

	bool ran = false, dialog_opened = false;
	QTimer::singleShot(0, page, [&]() {
		ASSERT_TRUE(page->IsFinishing());
		ran = true;
		QTimer::singleShot(300, page, [&]() {
			if(QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && qobject_cast<QProgressDialog*>(modal) == nullptr) {
				dialog_opened = true;
				modal->close();
			}
		});
		page->OnScheduleEdit();
		page->OnScheduleActivate();
		EXPECT_FALSE(page->IsScheduleActive());
		page->OnRecordStart();
		page->OnRecordCancel(false);
		EXPECT_FALSE(window.close()); // it closes once the save is done
	});
	page->OnRecordSave(true);
	EXPECT_TRUE(ran);
	EXPECT_FALSE(dialog_opened);
	EXPECT_EQ(window.GetCurrentPage(), window.GetPageDone());
	for(int i = 0; i < 50 && window.isVisible(); ++i)
		Wait(100);
	EXPECT_FALSE(window.isVisible());
	testsupport::DecodedFile f = testsupport::DecodeMediaFile(VideoFile());
	ASSERT_TRUE(f.opened);
	EXPECT_NEAR(f.video.Duration(), 1.2, 0.5);
}
