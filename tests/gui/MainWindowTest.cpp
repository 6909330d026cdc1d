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
#include "main/CommandLineOptions.h"
#include "main/VersionInfo.h"

#include <QCheckBox>
#include <QDesktopServices>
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

	QString SettingsFile() { return CommandLineOptions::GetSettingsFile(); }

	void WriteSettings(const QString& text) {
		QFile file(SettingsFile());
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(text.toUtf8());
	}

	// Every key of the file and its value as text.
	std::map<QString, QString> ReadSettings() {
		QSettings settings(SettingsFile(), QSettings::IniFormat);
		std::map<QString, QString> map;
		for(const QString& key : settings.allKeys())
			map[key] = settings.value(key).toString();
		return map;
	}
};

}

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

TEST_F(MainWindowTest, MissingFileGivesDefaults) {
	ASSERT_FALSE(QFile::exists(SettingsFile()));
	MainWindow window;
	EXPECT_EQ(window.GetCurrentPage(), window.GetPageWelcome());
	EXPECT_FALSE(window.GetPageWelcome()->GetSkipPage());
}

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

TEST_F(MainWindowTest, AcceptedCloseSavesAndEndsTheEventLoop) {
	WriteSettings("[welcome]\nskip_page=false\nhand_added=1\n");
	MainWindow window;
	window.GetPageWelcome()->SetSkipPage(true);
	QTimer::singleShot(0, &window, &MainWindow::close);
	// Fails by time-out if the close does not end the loop.
	QTimer::singleShot(5000, []() { QApplication::exit(99); });
	EXPECT_EQ(QApplication::exec(), 0);
	std::map<QString, QString> saved = ReadSettings();
	EXPECT_EQ(saved["welcome/skip_page"], "true");
	EXPECT_EQ(saved.count("welcome/hand_added"), 0u);
}

TEST_F(MainWindowTest, HideAndShowRestoreGeometryAndWaitWhileBusy) {
	MainWindow window;
	ASSERT_TRUE(window.isVisible());
	QRect geometry(40, 30, window.minimumWidth() + 17, window.minimumHeight() + 11);
	window.setGeometry(geometry);
	QRect before = window.geometry();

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
	EXPECT_TRUE(html.contains(lines[0] + "<br>\n" + lines[1]));
	EXPECT_TRUE(dialog.GetTextBrowser()->toPlainText().contains("Vistrel 0.4.4"));
	EXPECT_GE(dialog.GetTextBrowser()->minimumWidth(), 700);
	EXPECT_GE(dialog.GetTextBrowser()->minimumHeight(), 500);
}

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
	QList<QUrl> m_urls;
public slots:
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
	QDesktopServices::unsetUrlHandler("file");
	ASSERT_EQ(catcher.m_urls.size(), 1);
	EXPECT_EQ(catcher.m_urls[0], QUrl::fromLocalFile(other.path() + "/videos"));
}

#include "MainWindowTest.moc"
