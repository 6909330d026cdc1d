// The main window: the settings file as a whole, the first page, show/hide and closing, and the
// welcome, done and about pages.
#include "GuiTestUtil.h"

#include "gui/DialogAbout.h"
#include "gui/MainWindow.h"
#include "gui/PageDone.h"
#include "gui/PageInput.h"
#include "gui/PageOutput.h"
#include "gui/PageRecord.h"
#include "gui/PageWelcome.h"
#include "gui/ProfileBox.h"
#include "gui/SettingsValues.h"
#include "main/CommandLineOptions.h"
#include "main/VersionInfo.h"
#include "support/LogCapture.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

#include <map>

namespace {

// Fixture for the main-window tests. m_user_dir is declared first, so it is constructed before
// SetUp creates the CommandLineOptions, and TearDown drops the options before the UserDir
// destructor restores the environment.
class MainWindowTest : public testing::Test {
protected:
	guitest::UserDir m_user_dir;
	std::unique_ptr<CommandLineOptions> m_options;

	void SetUp() override {
		m_options = std::make_unique<CommandLineOptions>();
	}
	void TearDown() override {
		m_options.reset();
	}

	// Asked again on each call rather than cached, so every helper uses whatever path
	// CommandLineOptions reports at that moment.
	QString SettingsFile() { return CommandLineOptions::GetSettingsFile(); }

	// Creates the parent folder first, because the file may be written before any window has run.
	// Truncate removes the previous case's content when a loop writes several times. The
	// ASSERT_TRUE returns only from this helper, not from the calling test.
	void WriteSettings(const QString& text) {
		QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
		QFile file(SettingsFile());
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(text.toUtf8());
	}

	// Every key of the file and its value as text.
	std::map<QString, QString> ReadSettings() {
		// IniFormat's allKeys gives "group/key" names, which the tests index. A missing key read
		// with operator[] yields an empty QString, so a test comparing with a value also catches
		// an absent key.
		QSettings settings(SettingsFile(), QSettings::IniFormat);
		std::map<QString, QString> map;
		for(const QString& key : settings.allKeys())
			map[key] = settings.value(key).toString();
		return map;
	}
};

}

// A fresh window per case reads the just-written file. Going to the done page and back to the
// start checks that the start page comes from the setting, not only from the constructor. Saving
// normalises the value, so "1" is written back as "true".
TEST_F(MainWindowTest, FirstPageFollowsSkipSetting) {
	struct Case { const char* value; bool skip; };
	// Values of the wrong kind fall back to the default (do not skip).
	const Case cases[] = {{"true", true}, {"false", false}, {"1", true}, {"0", false}, {"maybe", false}, {"", false}};
	for(const Case& c : cases) {
		WriteSettings(QString("[welcome]\nskip_page=%1\n").arg(c.value));
		MainWindow window;
		QWidget* expected = c.skip? (QWidget*) window.GetPageInput() : (QWidget*) window.GetPageWelcome();
		EXPECT_EQ(window.GetCurrentPage(), expected) << c.value;
		window.GoPageDone();
		window.GoPageStart();
		EXPECT_EQ(window.GetCurrentPage(), expected) << c.value;
		window.SaveSettings();
		EXPECT_EQ(ReadSettings()["welcome/skip_page"], c.skip? "true" : "false") << c.value;
	}
}

// UserDir starts from an empty temporary folder, so no settings file can exist yet.
TEST_F(MainWindowTest, MissingFileGivesDefaults) {
	ASSERT_FALSE(QFile::exists(SettingsFile()));
	MainWindow window;
	EXPECT_EQ(window.GetCurrentPage(), window.GetPageWelcome());
	EXPECT_FALSE(window.GetPageWelcome()->GetSkipPage());
}

// Keys the program does not know (hand_added, the whole [elsewhere] group) disappear on save,
// while known keys keep their hand-written values. The window is in a block so it is gone before
// the file is read.
TEST_F(MainWindowTest, SavingRewritesTheFileFromScratch) {
	WriteSettings("[welcome]\nskip_page=true\nhand_added=1\n"
				  "[record]\nhotkey_enable=false\nhotkey_key=3\nschedule_time_zone=utc\n"
				  "[elsewhere]\nkey=value\n");
	{
		MainWindow window;
		window.SaveSettings();
	}
	std::map<QString, QString> saved = ReadSettings();
	EXPECT_EQ(saved.count("welcome/hand_added"), 0u);
	EXPECT_EQ(saved.count("elsewhere/key"), 0u);
	EXPECT_EQ(saved["welcome/skip_page"], "true");
	EXPECT_EQ(saved["record/hotkey_enable"], "false");
	EXPECT_EQ(saved["record/hotkey_key"], "3");
	EXPECT_EQ(saved["record/schedule_time_zone"], "utc");

	// A second round trip changes nothing.
	QFile file(SettingsFile());
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	QByteArray first = file.readAll();
	file.close();
	{
		MainWindow window;
		window.SaveSettings();
	}
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	EXPECT_EQ(file.readAll(), first);
}

// Both timers only fire once exec starts the event loop. The queued close should end the loop with
// code 0. The 5 s fallback exits with 99, so a close that does not end the loop fails the
// EXPECT_EQ instead of hanging.
TEST_F(MainWindowTest, AcceptedCloseSavesAndEndsTheEventLoop) {
	WriteSettings("[welcome]\nskip_page=false\nhand_added=1\n");
	MainWindow window;
	window.GetPageWelcome()->SetSkipPage(true);
	QTimer::singleShot(0, &window, &MainWindow::close);
	// Fails by time-out if the close does not end the loop.
	QTimer::singleShot(5000, []() { QApplication::exit(99); });
	// The settings are read after the loop, so they show what the close itself wrote; hand_added
	// gone means the file was rewritten.
	EXPECT_EQ(QApplication::exec(), 0);
	std::map<QString, QString> saved = ReadSettings();
	EXPECT_EQ(saved["welcome/skip_page"], "true");
	EXPECT_EQ(saved.count("welcome/hand_added"), 0u);
}

TEST_F(MainWindowTest, HideAndShowRestoreGeometryAndWaitWhileBusy) {
	MainWindow window;
	ASSERT_TRUE(window.isVisible());
	// Offset from the minimum size by 17 and 11 pixels, so a later resize to the minimum is a
	// visible change that showing again must undo.
	QRect geometry(40, 30, window.minimumWidth() + 17, window.minimumHeight() + 11);
	window.setGeometry(geometry);
	QRect before = window.geometry();

	// Context and MiddleClick leave the window as it is; Trigger hides it and DoubleClick shows it
	// again. Geometry must come back even after a resize made while hidden.
	window.OnSysTrayActivated(QSystemTrayIcon::Context);
	window.OnSysTrayActivated(QSystemTrayIcon::MiddleClick);
	EXPECT_TRUE(window.isVisible());
	window.OnSysTrayActivated(QSystemTrayIcon::Trigger);
	EXPECT_FALSE(window.isVisible());
	window.resize(window.minimumSize());
	window.OnSysTrayActivated(QSystemTrayIcon::DoubleClick);
	EXPECT_TRUE(window.isVisible());
	EXPECT_EQ(window.geometry(), before);

	// While a message box is open, show/hide requests are ignored.
	bool busy = false, visible_after = false;
	// Queued before QMessageBox::information blocks in its own event loop. The polling timer fires
	// inside that loop, so the lambda runs while the box is open, and clicking OK is what lets
	// information() return.
	guitest::OnModal([&](QWidget* modal) {
		busy = window.IsBusy();
		window.OnShowHide();
		window.OnHide();
		visible_after = window.isVisible();
		guitest::FindButton(modal, "OK")->click();
	});
	QMessageBox::information(&window, MainWindow::WINDOW_CAPTION, "Busy");
	EXPECT_TRUE(busy);
	EXPECT_TRUE(visible_after);
	EXPECT_FALSE(window.IsBusy());
}

// 80 pixels of margin are kept inside the primary screen's available area.
TEST_F(MainWindowTest, MinimumSizeFitsTheSmallestScreen) {
	MainWindow window;
	QRect available = QGuiApplication::primaryScreen()->availableGeometry();
	EXPECT_LE(window.minimumWidth(), available.width() - 80);
	EXPECT_LE(window.minimumHeight(), available.height() - 80);
	EXPECT_GT(window.minimumWidth(), 0);
	EXPECT_GT(window.minimumHeight(), 0);
	EXPECT_EQ(window.windowTitle(), "Vistrel 0.4.4");
}

TEST_F(MainWindowTest, AboutDialogFillsInTheTemplate) {
	MainWindow window;
	DialogAbout dialog(window.GetPageWelcome());
	// BuildHtml is static, so the template is checked independently of the dialog built on the
	// line above.
	QString html = DialogAbout::BuildHtml();
	EXPECT_EQ(dialog.windowTitle(), "About Vistrel");
	EXPECT_FALSE(html.contains("%VERSION")) << html.left(2000).toStdString();
	EXPECT_FALSE(html.contains("%USES"));
	EXPECT_FALSE(html.contains("%MOREINFO%"));
	EXPECT_FALSE(html.contains("%SOURCECODE%"));
	EXPECT_TRUE(html.contains("<h1>Vistrel 0.4.4</h1>"));
	EXPECT_TRUE(html.contains(">Qt</a> for the graphical user interface"));
	EXPECT_TRUE(html.contains(">FFmpeg</a> for video/audio encoding"));
	// The version lines are separated by line breaks.
	QStringList lines = GetVersionInfo().split("\n");
	ASSERT_GE(lines.size(), 2);
	// The first two lines of the version text must appear joined by a line break, not run
	// together.
	EXPECT_TRUE(html.contains(lines[0] + "<br>\n" + lines[1]));
	EXPECT_TRUE(dialog.GetTextBrowser()->toPlainText().contains("Vistrel 0.4.4"));
	EXPECT_GE(dialog.GetTextBrowser()->minimumWidth(), 700);
	EXPECT_GE(dialog.GetTextBrowser()->minimumHeight(), 500);
}

// The defaults are captured before any change, so the final checks tell "reset to default" apart
// from "kept the previous value".
TEST_F(MainWindowTest, StockYouTubeProfileResetsTheKeysItDoesNotName) {
	MainWindow window;
	PageOutput* page = window.GetPageOutput();
	unsigned default_video_kbit_rate = page->GetVideoKBitRate();
	QString default_video_options = page->GetVideoOptions(), default_audio_options = page->GetAudioOptions();

	page->SetContainer(PageOutput::CONTAINER_WEBM);
	page->SetVideoCodec(PageOutput::VIDEO_CODEC_VP8);
	page->GetVideoKBitRateLineEdit()->setText("777");
	page->GetVideoOptionsLineEdit()->setText("threads=3");
	page->SetAudioCodec(PageOutput::AUDIO_CODEC_OTHER);
	page->GetAudioKBitRateLineEdit()->setText("64");

	ProfileBox* box = page->GetProfileBox();
	unsigned index = box->FindProfile("YouTube");
	// FindProfile returns 0 for a name it does not know (index 0 is the "(none)" entry), so 0 here
	// means the stock profile is missing.
	ASSERT_NE(index, 0u);
	box->GetComboBox()->setCurrentIndex((int) index);
	box->OnProfileChange();

	// Named in the profile.
	EXPECT_EQ(page->GetContainer(), PageOutput::CONTAINER_MKV);
	EXPECT_EQ(page->GetVideoCodec(), PageOutput::VIDEO_CODEC_H264);
	EXPECT_EQ(page->GetH264CRF(), 23u);
	EXPECT_EQ(page->GetH264Preset(), PageOutput::H264_PRESET_SUPERFAST);
	EXPECT_TRUE(page->GetSeparateFiles());
	EXPECT_EQ(page->GetAudioCodec(), PageOutput::AUDIO_CODEC_VORBIS);
	EXPECT_EQ(page->GetAudioKBitRate(), 128u);
	// Not named: back to the defaults, not the previous values.
	EXPECT_EQ(page->GetVideoKBitRate(), default_video_kbit_rate);
	EXPECT_EQ(page->GetVideoOptions(), default_video_options);
	EXPECT_EQ(page->GetAudioOptions(), default_audio_options);
}

namespace {

// Receives the URLs that QDesktopServices would open.
class UrlCatcher : public QObject {
	Q_OBJECT
public:
	// The URLs in the order they were asked for.
	QList<QUrl> m_urls;
public slots:
	// A slot because setUrlHandler calls it by name ("Open"). That is also why the .moc include at
	// the end is needed for this Q_OBJECT in a .cpp file.
	void Open(const QUrl& url) { m_urls.append(url); }
};

}

TEST_F(MainWindowTest, OpenFolderOpensTheFolderOfTheFileTemplate) {
	QTemporaryDir other;
	MainWindow window;
	window.GetPageOutput()->SetFile(other.path() + "/videos/recording.mkv");
	UrlCatcher catcher;
	QDesktopServices::setUrlHandler("file", &catcher, "Open");
	window.GetPageDone()->OnOpenFolder();
	// Unregistered before the asserts, so a failing ASSERT cannot leave the handler installed for
	// later tests.
	QDesktopServices::unsetUrlHandler("file");
	ASSERT_EQ(catcher.m_urls.size(), 1);
	EXPECT_EQ(catcher.m_urls[0], QUrl::fromLocalFile(other.path() + "/videos"));
}

namespace {

// The settings file or, when a folder is in its place, the names of the folder's files: what must
// survive a save that fails.
QByteArray StoredState(const QString& path) {
	// For a folder, the comma-joined file names stand in for its content. An unreadable file gives
	// a fixed marker, so before/after comparisons still work.
	if(QFileInfo(path).isDir())
		return QDir(path).entryList(QDir::Files).join(",").toUtf8();
	QFile file(path);
	if(!file.open(QIODevice::ReadOnly))
		return "(unreadable)";
	return file.readAll();
}

const char STORED_SETTINGS[] = "[welcome]\nskip_page=true\nhand_added=1\n";

}

// Each case makes the save fail differently. The permission cases are skipped when running as
// root, since root ignores them. Save is called twice, and the log count of 2 with one visible box
// shows the second failure reuses the box.
TEST_F(MainWindowTest, SettingsFileThatCannotBeWrittenIsKeptAndTheUserIsTold) {
	struct Case {
		const char* what;
		bool needs_permissions;
		const char* reason;
	};
	const Case cases[] = {
		{"folder in its place", false, "A folder has the name of the file."},
		{"read-only file", true, "The file can't be changed"},
		{"read-only folder", true, "No file can be created in the folder"},
		{"full disk", false, "Writing the file failed; the disk may be full."},
	};
	QString path = SettingsFile();
	QString folder = QFileInfo(path).absolutePath();
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		if(c.needs_permissions && !guitest::PermissionsBind())
			continue;
		QString what = c.what;
		if(what == "folder in its place") {
			// The file inside makes the folder non-empty.
			ASSERT_TRUE(QDir().mkpath(path));
			QFile inside(path + "/inside.txt");
			ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
		} else {
			WriteSettings(STORED_SETTINGS);
		}
		if(what == "read-only file")
			QFile::setPermissions(path, QFile::ReadOwner);
		if(what == "read-only folder")
			QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
		QByteArray stored = StoredState(path);

		testsupport::LogCapture log;
		bool saved;
		{
			std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
			window->GetPageWelcome()->SetSkipPage(false);
			{
				// Held in a unique_ptr inside this block, so the size limit is lifted before the
				// message box and log checks.
				std::unique_ptr<guitest::FileSizeLimit> full;
				if(what == "full disk")
					full = std::make_unique<guitest::FileSizeLimit>(8);
				saved = window->SaveSettings();
				// A second failure shows the same box again.
				window->SaveSettings();
			}
			// Told without waiting for an answer: the record page saves as a recording starts.
			QMessageBox* box = guitest::FindModelessMessageBox();
			ASSERT_NE(box, nullptr);
			EXPECT_TRUE(box->text().startsWith("The settings could not be saved to " + path + ".")) << box->text().toStdString();
			EXPECT_TRUE(box->text().contains(c.reason)) << box->text().toStdString();
			EXPECT_EQ(box->windowTitle(), MainWindow::WINDOW_CAPTION);
			// Counts every visible message box, not only modeless ones, so a stray modal box would
			// fail too.
			int boxes = 0;
			for(QWidget* widget : QApplication::topLevelWidgets())
				boxes += (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible());
			EXPECT_EQ(boxes, 1);
		}
		EXPECT_FALSE(saved);
		EXPECT_EQ(log.Count("[MainWindow::SaveSettings] Error: Can't save the settings file '" + path + "': " + c.reason), 2)
				<< log.Dump().toStdString();
		// Only the folder case also fails to read the file, when the window starts.
		EXPECT_EQ(log.Count("Warning: Can't read the settings file"), (what == "folder in its place")? 1 : 0) << log.Dump().toStdString();
		EXPECT_EQ(StoredState(path), stored);

		// Restored before cleanup, so the read-only-folder case does not stop removal or the next
		// case's write.
		QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
		if(QFileInfo(path).isDir())
			QDir(path).removeRecursively();
		else
			QFile::remove(path);
	}
}

// The folder makes every save fail. A user close shows a modal box, answered through the queued
// AnswerMessageBox. A TERMINATE request must end without a box: an unanswered box would keep the
// loop running until the 99 time-out.
TEST_F(MainWindowTest, ClosingAsksToBeToldOnlyWhenTheUserClosed) {
	// A folder where the settings file should be: the save fails in both runs.
	ASSERT_TRUE(QDir().mkpath(SettingsFile()));
	for(bool user_closes : {true, false}) {
		SCOPED_TRACE(user_closes? "closed by the user" : "ended on request");
		MainWindow window;
		QString message;
		if(user_closes) {
			guitest::AnswerMessageBox("&OK", &message);
			QTimer::singleShot(0, &window, &MainWindow::close);
		} else {
			QTimer::singleShot(0, &window, [&window]() { window.OnControlRequest(Platform::ControlRequest::TERMINATE); });
		}
		// A box that nobody answers ends this by time-out.
		QTimer::singleShot(5000, []() { QApplication::exit(99); });
		EXPECT_EQ(QApplication::exec(), 0);
		if(user_closes) {
			EXPECT_TRUE(message.startsWith("The settings could not be saved to " + SettingsFile() + ".")) << message.toStdString();
			EXPECT_TRUE(message.endsWith("The file stays as it was; the settings of this session are not stored.")) << message.toStdString();
		}
		// The failed saves leave the folder in place in both runs.
		EXPECT_TRUE(QFileInfo(SettingsFile()).isDir());
	}
}

// Each line sits in [output] between same-named keys of other groups, so a reader that ignored
// groups would return the wrong value. For the "other=x,y" case, output/file keeps the earlier
// line's value.
TEST_F(MainWindowTest, HandWrittenValuesAreReadAsWritten) {
	struct Case { const char* line; const char* value; };
	const Case cases[] = {
		{"file=~/Videos/a,b.mkv", "~/Videos/a,b.mkv"},
		{"file = a, b ,c ", "a, b ,c"},
		{"file=a,", "a,"},
		{"file=a,,b ; a comment", "a,,b"},
		{"file=\"a;b\",c", "\"a;b\",c"},
		// What QSettings reads itself stays as it reads it.
		{"file=\"x,y\"", "x,y"},
		{"file=plain", "plain"},
		{"file=", ""},
		{"other=x,y", "replaced,by the next line"},
	};
	QTemporaryDir dir;
	for(const Case& c : cases) {
		SCOPED_TRACE(c.line);
		// One file per case: QSettings keeps what it read of a file name.
		QString path = dir.filePath(QString::number(&c - cases) + ".conf");
		QFile file(path);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly));
		file.write(QString("[elsewhere]\nfile=wrong,one\n[output]\nfile=replaced,by the next line\n%1\n[later]\nfile=wrong,too\n").arg(c.line).toUtf8());
		file.close();
		QSettings settings(path, QSettings::IniFormat);
		// Read once with the full key and once with a group-relative key; both must give the same
		// result.
		EXPECT_EQ(ReadSettingString(&settings, "output/file", "default"), c.value);
		settings.beginGroup("output");
		EXPECT_EQ(ReadSettingString(&settings, "file", "default"), c.value);
	}

	// The page shows the file as written and stores it so that it reads back the same.
	WriteSettings("[output]\nfile=/videos/a,b.mkv\n");
	{
		MainWindow window;
		EXPECT_EQ(window.GetPageOutput()->GetFile(), "/videos/a,b.mkv");
		window.SaveSettings();
	}
	// After the save and a fresh start, the comma-containing path must come back unchanged.
	EXPECT_EQ(ReadSettings()["output/file"], "/videos/a,b.mkv");
	MainWindow window;
	EXPECT_EQ(window.GetPageOutput()->GetFile(), "/videos/a,b.mkv");
}

#include "MainWindowTest.moc"
