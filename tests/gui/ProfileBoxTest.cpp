// Profiles: the stock files next to the program merged with the user's, file names, order,
// the four actions and their questions, and loading a profile into a page.
#include "GuiTestUtil.h"

#include "gui/ProfileBox.h"
#include "main/CommandLineOptions.h"
#include "support/LogCapture.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QPushButton>
#include <QSettings>

using guitest::AnswerMessageBox;
using guitest::OnModal;

namespace {

const QChar LRM(0x200e);

// A page of the test's own with three output keys: it reads every key with its default, as the
// pages do, so a key that a profile does not name goes back to its default.
struct TestPage {
	QString container = "mkv";
	unsigned video_kbit_rate = 5000;
	QString audio_codec_av = "libvorbis";
	int loads = 0;

	static void Load(QSettings* settings, void* user_data) {
		TestPage* page = (TestPage*) user_data;
		page->container = settings->value("output/container", "mkv").toString();
		page->video_kbit_rate = settings->value("output/video_kbit_rate", 5000).toUInt();
		page->audio_codec_av = settings->value("output/audio_codec_av", "libvorbis").toString();
		++page->loads;
	}
	static void Save(QSettings* settings, void* user_data) {
		TestPage* page = (TestPage*) user_data;
		settings->setValue("output/container", page->container);
		settings->setValue("output/video_kbit_rate", page->video_kbit_rate);
		settings->setValue("output/audio_codec_av", page->audio_codec_av);
	}
};

class ProfileBoxTest : public testing::Test {
protected:
	guitest::UserDir m_user_dir;
	TestPage m_page;

	QString UserFolder() { return GetApplicationUserDir("output-profiles"); }

	void WriteUserProfile(const QString& stored_name, const QString& container) {
		QSettings settings(UserFolder() + "/" + stored_name + ".conf", QSettings::IniFormat);
		settings.setValue("output/container", container);
	}

	std::unique_ptr<ProfileBox> MakeBox() {
		return std::make_unique<ProfileBox>("Output profile", nullptr, "output-profiles", &TestPage::Load, &TestPage::Save, &m_page);
	}

	static QStringList Entries(ProfileBox* box) {
		QStringList list;
		for(int i = 0; i < box->GetComboBox()->count(); ++i)
			list.append(box->GetComboBox()->itemText(i));
		return list;
	}

	static QString Wrap(const QString& s) { return LRM + s + LRM; }

	// Selects an entry as the user does.
	static void Choose(ProfileBox* box, int index) {
		box->GetComboBox()->setCurrentIndex(index);
		box->OnProfileChange();
	}

	void TypeName(const QString& name, bool accept = true) {
		OnModal<QInputDialog>([=](QInputDialog* dialog) {
			EXPECT_EQ(dialog->labelText(), "Enter a name for the new profile:");
			dialog->setTextValue(name);
			if(accept)
				dialog->accept();
			else
				dialog->reject();
		});
	}
};

}

TEST_F(ProfileBoxTest, StockProfilesAreInstalledByteForByte) {
	// The build puts them next to the program; the test program has its own copy.
	QFile youtube(GetApplicationSystemDir("output-profiles") + "/YouTube.conf");
	ASSERT_TRUE(youtube.open(QIODevice::ReadOnly));
	QByteArray data = youtube.readAll();
	EXPECT_EQ(data.size(), 185);
	EXPECT_TRUE(data.startsWith("[output]\r\nfile=\r\nseparate_files=true\r\n"));
	EXPECT_EQ(data.count("\r\n"), 10);
	EXPECT_EQ(QFileInfo(GetApplicationSystemDir("output-profiles") + "/High%20Quality%20Intermediate.conf").size(), 224);
}

TEST_F(ProfileBoxTest, UserCopyShadowsStockProfileUntilDeleted) {
	CommandLineOptions options;
	WriteUserProfile("YouTube", "webm");
	auto box = MakeBox();
	EXPECT_EQ(Entries(box.get()), QStringList({Wrap("(none)"), Wrap("High Quality Intermediate"), Wrap("YouTube")}));
	ASSERT_EQ(box->GetProfiles().size(), 2u);
	EXPECT_FALSE(box->GetProfiles()[0].can_delete);
	EXPECT_TRUE(box->GetProfiles()[1].can_delete);

	// Choosing it loads the user's file.
	Choose(box.get(), 2);
	EXPECT_EQ(m_page.container, "webm");
	EXPECT_TRUE(box->GetSaveButton()->isEnabled());
	EXPECT_TRUE(box->GetDeleteButton()->isEnabled());

	QString question;
	AnswerMessageBox("&Yes", &question);
	box->OnProfileDelete();
	EXPECT_EQ(question, "Are you sure that you want to delete this profile?");
	EXPECT_FALSE(QFileInfo::exists(UserFolder() + "/YouTube.conf"));
	EXPECT_TRUE(QFileInfo::exists(GetApplicationSystemDir("output-profiles") + "/YouTube.conf"));
	EXPECT_EQ(box->GetComboBox()->currentIndex(), 0);
	EXPECT_EQ(m_page.container, "webm"); // deleting changes no setting

	// The stock one is back, not deletable, and loads the stock file.
	EXPECT_EQ(Entries(box.get()), QStringList({Wrap("(none)"), Wrap("High Quality Intermediate"), Wrap("YouTube")}));
	EXPECT_FALSE(box->GetProfiles()[1].can_delete);
	Choose(box.get(), 2);
	EXPECT_EQ(m_page.container, "mkv");
	EXPECT_TRUE(box->GetSaveButton()->isEnabled());
	EXPECT_FALSE(box->GetDeleteButton()->isEnabled());
}

TEST_F(ProfileBoxTest, LoadingAProfileResetsTheKeysItDoesNotName) {
	CommandLineOptions options;
	auto box = MakeBox();
	m_page.container = "ogg";
	m_page.video_kbit_rate = 123;
	m_page.audio_codec_av = "libopus";
	Choose(box.get(), (int) box->FindProfile("YouTube"));
	EXPECT_EQ(m_page.loads, 1);
	EXPECT_EQ(m_page.container, "mkv");
	EXPECT_EQ(m_page.video_kbit_rate, 5000u);
	EXPECT_EQ(m_page.audio_codec_av, "libvorbis");
}

TEST_F(ProfileBoxTest, NewProfileNamesAreStoredPercentEncodedAndShownAsTyped) {
	CommandLineOptions options;
	auto box = MakeBox();
	struct Case { const char* typed; const char* file; };
	const Case cases[] = {
		{"a/b", "a%2Fb.conf"},
		{"50% off", "50%25%20off.conf"},
		{"Grüße ~_-.", "Gr%C3%BC%C3%9Fe%20~_-..conf"},
		// A leading "." would make a hidden file.
		{".hidden", "%2Ehidden.conf"},
		{"..", "%2E..conf"},
		{"a.b", "a.b.conf"},
	};
	for(const Case& c : cases) {
		m_page.container = QString("made-") + c.typed;
		TypeName(QString::fromUtf8(c.typed));
		box->OnProfileNew();
		EXPECT_TRUE(QFileInfo::exists(UserFolder() + "/" + c.file)) << c.file;
		// The new profile is selected and shown as typed.
		EXPECT_EQ(box->GetComboBox()->currentText(), Wrap(QString::fromUtf8(c.typed))) << c.typed;
		EXPECT_EQ(box->GetProfileName() + ".conf", QString(c.file));
		EXPECT_TRUE(box->GetDeleteButton()->isEnabled());
		QSettings saved(UserFolder() + "/" + c.file, QSettings::IniFormat);
		EXPECT_EQ(saved.value("output/container").toString(), m_page.container);
	}
}

TEST_F(ProfileBoxTest, CancelledOrEmptyNamePromptCreatesNothing) {
	CommandLineOptions options;
	auto box = MakeBox();
	TypeName("typed but cancelled", false);
	box->OnProfileNew();
	TypeName("");
	box->OnProfileNew();
	EXPECT_TRUE(QDir(UserFolder()).entryList(QDir::Files).isEmpty());
	EXPECT_EQ(box->GetProfiles().size(), 2u);
}

TEST_F(ProfileBoxTest, ReplacingAndOverwritingAsk) {
	CommandLineOptions options;
	WriteUserProfile("Mine", "webm");
	auto box = MakeBox();
	m_page.container = "ogg";

	// New with an existing user name: "No" keeps the old file.
	QString question;
	TypeName("Mine");
	AnswerMessageBox("&No", &question);
	box->OnProfileNew();
	EXPECT_EQ(question, "A profile with the same name already exists. Are you sure that you want to replace it?");
	EXPECT_EQ(QSettings(UserFolder() + "/Mine.conf", QSettings::IniFormat).value("output/container").toString(), "webm");

	// A stock name is not asked about: the user file shadows it.
	TypeName("YouTube");
	box->OnProfileNew();
	EXPECT_EQ(QSettings(UserFolder() + "/YouTube.conf", QSettings::IniFormat).value("output/container").toString(), "ogg");
	EXPECT_TRUE(box->GetProfiles()[box->FindProfile("YouTube") - 1].can_delete);

	// Save over the stock "High Quality Intermediate" makes a deletable user copy.
	Choose(box.get(), (int) box->FindProfile("High%20Quality%20Intermediate"));
	m_page.container = "mp4";
	QString title;
	AnswerMessageBox("&Yes", &question, &title);
	box->OnProfileSave();
	EXPECT_EQ(question, "Are you sure that you want to overwrite this profile?");
	EXPECT_EQ(title, "Vistrel 0.4.4");
	QSettings copy(UserFolder() + "/High%20Quality%20Intermediate.conf", QSettings::IniFormat);
	EXPECT_EQ(copy.value("output/container").toString(), "mp4");
	EXPECT_EQ(box->GetProfileName(), "High%20Quality%20Intermediate");
	EXPECT_TRUE(box->GetDeleteButton()->isEnabled());
}

TEST_F(ProfileBoxTest, SortOrderNoneEntryAndMissingFiles) {
	CommandLineOptions options;
	for(const char* name : {"alpha", "Zeta", "beta", "Beta"})
		WriteUserProfile(name, name);
	auto box = MakeBox();
	EXPECT_EQ(Entries(box.get()), QStringList({Wrap("(none)"), Wrap("Beta"), Wrap("High Quality Intermediate"),
											   Wrap("YouTube"), Wrap("Zeta"), Wrap("alpha"), Wrap("beta")}));
	EXPECT_EQ(box->FindProfile("beta"), 6u);
	EXPECT_EQ(box->FindProfile("BETA"), 0u);
	EXPECT_EQ(box->FindProfile(""), 0u);

	// "(none)" loads nothing and leaves only New.
	Choose(box.get(), 0);
	EXPECT_EQ(m_page.loads, 0);
	EXPECT_TRUE(box->GetProfileName().isEmpty());
	EXPECT_FALSE(box->GetSaveButton()->isEnabled());
	EXPECT_TRUE(box->GetNewButton()->isEnabled());
	EXPECT_FALSE(box->GetDeleteButton()->isEnabled());

	// Selecting from the settings file: an unknown name shows "(none)".
	box->SetProfile(box->FindProfile("gone"));
	EXPECT_EQ(box->GetComboBox()->currentIndex(), 0);
	box->SetProfile(100);
	EXPECT_EQ(box->GetProfileName(), "beta");

	// A file that vanished after the list was made: an error, nothing loaded, selection kept.
	QFile::remove(UserFolder() + "/Zeta.conf");
	testsupport::LogCapture log;
	Choose(box.get(), (int) box->FindProfile("Zeta"));
	EXPECT_EQ(m_page.loads, 0);
	EXPECT_EQ(log.Count("[ProfileBox::OnProfileChange] Error: Can't load profile!"), 1) << log.Dump().toStdString();
	EXPECT_EQ(box->GetProfileName(), "Zeta");
}

TEST_F(ProfileBoxTest, ProfilesStoredUnderAHiddenNameStayListedAndInUse) {
	CommandLineOptions options;
	// Stored before a leading "." was encoded.
	WriteUserProfile(".old", "webm");
	auto box = MakeBox();
	EXPECT_EQ(Entries(box.get()), QStringList({Wrap("(none)"), Wrap(".old"), Wrap("High Quality Intermediate"), Wrap("YouTube")}));
	Choose(box.get(), (int) box->FindProfile(".old"));
	EXPECT_EQ(m_page.container, "webm");
	EXPECT_TRUE(box->GetDeleteButton()->isEnabled());

	// "New" with its name asks to replace it and writes its file, not a second one.
	m_page.container = "ogg";
	QString question;
	TypeName(".old");
	AnswerMessageBox("&Yes", &question);
	box->OnProfileNew();
	EXPECT_EQ(question, "A profile with the same name already exists. Are you sure that you want to replace it?");
	EXPECT_EQ(QSettings(UserFolder() + "/.old.conf", QSettings::IniFormat).value("output/container").toString(), "ogg");
	EXPECT_FALSE(QFileInfo::exists(UserFolder() + "/%2Eold.conf"));
	EXPECT_EQ(box->GetProfileName(), ".old");

	// Deleting removes it.
	AnswerMessageBox("&Yes");
	box->OnProfileDelete();
	EXPECT_FALSE(QFileInfo::exists(UserFolder() + "/.old.conf"));
	EXPECT_EQ(box->FindProfile(".old"), 0u);
}

TEST_F(ProfileBoxTest, ProfileThatCannotBeWrittenKeepsTheStoredFileAndSaysWhy) {
	CommandLineOptions options;
	struct Case {
		const char* what;
		// Empty: "Save" over the stored profile "Mine"; otherwise "New" with this name.
		QString typed;
		bool needs_permissions;
		const char* reason;
	};
	const Case cases[] = {
		{"name too long", QString(100, QChar(0xfc)), false, "File name too long"},
		{"read-only file", QString(), true, "The file can't be changed"},
		{"full disk", QString(), false, "the disk may be full"},
		{"full disk, new profile", "Fresh", false, "the disk may be full"},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		if(c.needs_permissions && !guitest::PermissionsBind())
			continue;
		QDir(UserFolder()).removeRecursively();
		QDir().mkpath(UserFolder());
		WriteUserProfile("Mine", "webm");
		QString mine = UserFolder() + "/Mine.conf";
		if(c.needs_permissions)
			QFile::setPermissions(mine, QFile::ReadOwner);
		QFile original(mine);
		ASSERT_TRUE(original.open(QIODevice::ReadOnly));
		QByteArray stored = original.readAll();
		original.close();

		auto box = MakeBox();
		Choose(box.get(), (int) box->FindProfile("Mine"));
		m_page.container = "mp4";
		m_page.video_kbit_rate = 123456789;
		testsupport::LogCapture log;
		QString message;
		{
			std::unique_ptr<guitest::FileSizeLimit> full;
			if(QString(c.what).startsWith("full disk"))
				full = std::make_unique<guitest::FileSizeLimit>(8);
			if(c.typed.isEmpty()) {
				AnswerMessageBox("&Yes");
				AnswerMessageBox("&OK", &message);
				box->OnProfileSave();
			} else {
				TypeName(c.typed);
				AnswerMessageBox("&OK", &message);
				box->OnProfileNew();
			}
		}
		QString shown = c.typed.isEmpty()? QString("Mine") : c.typed;
		EXPECT_TRUE(message.startsWith("The profile \"" + shown + "\" could not be saved.")) << message.toStdString();
		EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
		EXPECT_TRUE(message.endsWith(c.typed.isEmpty()? "The profile that was stored under this name is unchanged." : "No profile was created."))
				<< message.toStdString();
		EXPECT_EQ(log.Count("Error: Can't save profile '" + shown + "'"), 1) << log.Dump().toStdString();

		// Nothing stored changed, nothing was added, and the selection is still the stored profile.
		ASSERT_TRUE(original.open(QIODevice::ReadOnly));
		EXPECT_EQ(original.readAll(), stored);
		original.close();
		EXPECT_EQ(QDir(UserFolder()).entryList(QDir::Files | QDir::Hidden), QStringList("Mine.conf"));
		EXPECT_EQ(box->GetProfileName(), "Mine");
		EXPECT_EQ(box->GetProfiles().size(), 3u);

		// Once the file can be written again, loading it gives what is stored and leaves it so.
		QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner);
		Choose(box.get(), (int) box->FindProfile("Mine"));
		EXPECT_EQ(m_page.container, "webm");
		ASSERT_TRUE(original.open(QIODevice::ReadOnly));
		EXPECT_EQ(original.readAll(), stored);
		original.close();
	}
}
