// The files installed with the program: where the program looks for them, that the build tree and a
// system install (cmake --install into a temporary prefix) have them where it looks, and the welcome
// page's link to the README.
#include "gui/GuiTestUtil.h"

#include "gui/MainWindow.h"
#include "gui/PageWelcome.h"
#include "main/CommandLineOptions.h"
#include "main/InstallLayout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

namespace {

QByteArray ReadAll(const QString& path) {
	QFile file(path);
	return file.open(QIODevice::ReadOnly)? file.readAll() : QByteArray();
}

void MakeFile(const QString& path) {
	ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
	QFile file(path);
	ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// The files a build tree or an install must hold where the program looks for them, `program_dir`
// being the folder of the program.
void ExpectProgramFiles(const QString& program_dir) {
	QString readme = FindProgramDocFile(program_dir, "README.md");
	ASSERT_FALSE(readme.isNull()) << program_dir.toStdString();
	EXPECT_EQ(ReadAll(readme), ReadAll(VISTREL_SOURCE_DIR "/README.md"));
	EXPECT_TRUE(QFileInfo::exists(FindProgramDataDir(program_dir, "translations") + "/cadrolux_de.qm"));
	for(const char* profile : {"YouTube.conf", "High%20Quality%20Intermediate.conf"}) {
		QString source = QString(VISTREL_SOURCE_DIR "/recorder/resources/output-profiles/") + profile;
		EXPECT_EQ(ReadAll(FindProgramDataDir(program_dir, "output-profiles") + "/" + profile), ReadAll(source)) << profile;
	}
}

}

TEST(InstallLayout, FindsFilesBesideTheProgramBeforeTheInstalledFolders) {
	// Laid out as a system install: <root>/bin is the program's folder.
	struct Case {
		const char* name;
		QStringList files;
		const char* data_dir; // relative to <root>
		const char* readme; // relative to <root>; null if none is found
	};
	const QString installed_readme = "share/doc/vistrel/README.md", installed_qm = "share/vistrel/translations/a.qm";
	const Case cases[] = {
		{"deployment folder", {"bin/README.md", "bin/translations/a.qm"}, "bin/translations", "bin/README.md"},
		{"system install", {installed_readme, installed_qm}, "share/vistrel/translations", "share/doc/vistrel/README.md"},
		{"both: the folder beside wins", {"bin/README.md", "bin/translations/a.qm", installed_readme, installed_qm},
			"bin/translations", "bin/README.md"},
		{"nothing installed", {"bin/vistrel"}, "bin/translations", nullptr},
		// Names taken by the wrong kind of file are passed over.
		{"wrong kinds beside", {"bin/README.md/x", "bin/translations", installed_readme, installed_qm},
			"share/vistrel/translations", "share/doc/vistrel/README.md"},
	};
	for(const Case& c : cases) {
		QTemporaryDir root;
		ASSERT_TRUE(root.isValid());
		QDir().mkpath(root.filePath("bin"));
		for(const QString& file : c.files)
			MakeFile(root.filePath(file));
		QString program_dir = root.filePath("bin");
		EXPECT_EQ(FindProgramDataDir(program_dir, "translations"), root.filePath(c.data_dir)) << c.name;
		EXPECT_EQ(FindProgramDocFile(program_dir, "README.md"), c.readme? root.filePath(c.readme) : QString()) << c.name;
	}
}

TEST(InstallLayout, BuildTreeHoldsTheFilesBesideTheProgram) {
	ASSERT_EQ(QDir(QCoreApplication::applicationDirPath()), QDir(VISTREL_BUILD_DIR));
	ExpectProgramFiles(VISTREL_BUILD_DIR);
	EXPECT_EQ(FindProgramDocFile(VISTREL_BUILD_DIR, "README.md"), QDir::cleanPath(VISTREL_BUILD_DIR "/README.md"));
}

TEST(InstallLayout, DeploymentFolderHoldsTheFilesBesideTheProgram) {
#ifdef VISTREL_DEPLOY_DIR
	ASSERT_TRUE(QFileInfo(VISTREL_DEPLOY_DIR "/vistrel").isExecutable());
	ExpectProgramFiles(VISTREL_DEPLOY_DIR);
	EXPECT_EQ(FindProgramDocFile(VISTREL_DEPLOY_DIR, "README.md"), QDir::cleanPath(VISTREL_DEPLOY_DIR "/README.md"));
#else
	GTEST_SKIP() << "the installer is not built";
#endif
}

TEST(InstallLayout, SystemInstallHoldsTheFilesWhereTheInstalledProgramLooks) {
	QTemporaryDir prefix;
	ASSERT_TRUE(prefix.isValid());
	QProcess install;
	install.setProcessChannelMode(QProcess::MergedChannels);
	install.start(VISTREL_CMAKE, {"--install", VISTREL_BUILD_DIR, "--prefix", prefix.path()});
	ASSERT_TRUE(install.waitForFinished(120000));
	ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

	QString program_dir = prefix.filePath("bin");
	ASSERT_TRUE(QFileInfo(program_dir + "/vistrel").isExecutable());
	ExpectProgramFiles(program_dir);
	// Found in the system folders, not beside the program.
	EXPECT_EQ(FindProgramDocFile(program_dir, "README.md"), prefix.filePath("share/doc/vistrel/README.md"));
	EXPECT_EQ(FindProgramDataDir(program_dir, "translations"), prefix.filePath("share/vistrel/translations"));
	EXPECT_EQ(FindProgramDataDir(program_dir, "output-profiles"), prefix.filePath("share/vistrel/output-profiles"));

	// The installed program reads its catalogue from there: an unknown option is reported in German.
	QProcess program;
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert("QT_QPA_PLATFORM", "offscreen");
	environment.insert("LC_ALL", "de_DE.UTF-8");
	environment.remove("LANGUAGE");
	program.setProcessEnvironment(environment);
	program.setProcessChannelMode(QProcess::MergedChannels);
	program.start(program_dir + "/vistrel", {"--no-such-option"});
	ASSERT_TRUE(program.waitForFinished(60000));
	QString output = QString::fromUtf8(program.readAll());
	EXPECT_EQ(program.exitCode(), 1) << output.toStdString();
	EXPECT_TRUE(output.contains("Unbekannte Befehlszeilenoption")) << output.toStdString();

	// Desktop integration: the entry, the icon at every size the program has, the manual page.
	EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/applications/vistrel.desktop")));
	const QStringList sizes = QDir(VISTREL_SOURCE_DIR "/recorder/resources/icons").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
	EXPECT_FALSE(sizes.isEmpty());
	for(const QString& size : sizes) {
		EXPECT_EQ(ReadAll(prefix.filePath("share/icons/hicolor/" + size + "x" + size + "/apps/vistrel.png")),
				  ReadAll(VISTREL_SOURCE_DIR "/recorder/resources/icons/" + size + "/cadrolux.png")) << size.toStdString();
	}
	EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/man/man1/vistrel.1")));
}

TEST(WelcomePage, LinksTheReadmeAndDescribesThisPlatform) {
	guitest::UserDir user_dir;
	CommandLineOptions options;
	MainWindow window;
	QString text;
	for(QLabel* label : window.GetPageWelcome()->findChildren<QLabel*>()) {
		if(label->text().contains("Welcome to Vistrel"))
			text = label->text();
	}
	ASSERT_FALSE(text.isEmpty());

	QRegularExpressionMatch link = QRegularExpression("<a href=\"([^\"]*)\">README.md</a>").match(text);
	ASSERT_TRUE(link.hasMatch()) << text.toStdString();
	QUrl url(link.captured(1));
	ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
	EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toLocalFile().toStdString();
	EXPECT_EQ(ReadAll(url.toLocalFile()), ReadAll(VISTREL_SOURCE_DIR "/README.md"));

#ifdef Q_OS_WIN
	EXPECT_TRUE(text.contains("Windows port")) << text.toStdString();
#else
	EXPECT_FALSE(text.contains("Windows")) << text.toStdString();
	EXPECT_TRUE(text.contains("Linux")) << text.toStdString();
#endif
}
