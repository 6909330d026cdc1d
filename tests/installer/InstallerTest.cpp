// The installer's command line, and real installations of the recorder's payload by a probe that does
// what the window does, run as the installing user (with the stand-in pkexec first on PATH when the
// tests run as root).
#include "Installation.h"
#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <QTranslator>

#include <chrono>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace installertest;
using testsupport::RunCommand;

TEST(InstallerCommandLine, Forms) {
	using Mode = InstallerCommandLine::Mode;
	struct Case {
		std::vector<std::string> arguments;
		Mode mode;
		std::string folder, log_file;
	};
	const Case cases[] = {
		{{}, Mode::Window, "/opt/vistrel", ""},
		{{"--path", "/home/u/apps"}, Mode::Window, "/home/u/apps", ""},
		{{"x", "--path", "/a", "--path", "/b"}, Mode::Window, "/a", ""},
		{{"--path"}, Mode::Window, "/opt/vistrel", ""},                       // no folder after it
		{{"--elevated-worker", "/f", "/l"}, Mode::Worker, "/f", "/l"},
		{{"--elevated-worker", "/f", "/l", "extra"}, Mode::Worker, "/f", "/l"},
		{{"--elevated-worker", "/f"}, Mode::Window, "/opt/vistrel", ""},      // too few: the window
		{{"x", "--elevated-worker", "/f", "/l"}, Mode::Window, "/opt/vistrel", ""}, // not first
		{{"--list"}, Mode::List, "", ""},
	};
	for(const Case& c : cases) {
		InstallerCommandLine parsed = ParseInstallerCommandLine(c.arguments);
		std::string shown = testing::PrintToString(c.arguments);
		EXPECT_EQ(parsed.mode, c.mode) << shown;
		EXPECT_EQ(parsed.folder, c.folder) << shown;
		EXPECT_EQ(parsed.log_file, c.log_file) << shown;
	}
}

using InstallerTest = InstallerFixture;

TEST_F(InstallerTest, InstallsIntoAWritableFolderWithShortcuts) {
	fs::path folder = m_root / "user/apps/vistrel";
	std::string output;
	ASSERT_EQ(Install(folder, &output), 0) << output;
	EXPECT_EQ(output.find("Administrator privileges"), std::string::npos) << output;
	EXPECT_EQ(output.compare(0, 28, "Creating installation folder"), 0) << output;
	EXPECT_NE(output.find("Installed lib/libQt6Core.so.6\n"), std::string::npos);
	EXPECT_NE(output.find("Installed vistrel\nInstalled vistrel.png\nCreating shortcuts ...\n"
		"Created desktop and applications menu shortcuts.\nInstallation finished.\n"), std::string::npos) << output;
	uint64_t total = 0;
	for(const auto& [path, size] : FilesBelow(DEPLOY_DIR))
		total += size;
	EXPECT_NE(output.find("BYTES " + std::to_string(total) + "/" + std::to_string(total) + "\n"), std::string::npos) << output;
	ExpectInstalled(folder);

	// Both desktop entries, for the user who installed, valid and pointing at the program.
	fs::path desktop = User().home / "My Desktop/vistrel.desktop", menu = User().home / ".local/share/applications/vistrel.desktop";
	for(const fs::path& entry : {desktop, menu}) {
		ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
		EXPECT_EQ(Owner(entry), User().uid);
		std::string validation;
		EXPECT_EQ(RunCommand({"desktop-file-validate", entry.string()}, {}, &validation), 0) << validation;
		EXPECT_EQ(validation, "");
		std::string text = ReadFile(entry);
		EXPECT_EQ(DesktopExecArguments(DesktopValue(text, "Exec")), std::vector<std::string>{(folder / "vistrel").string()});
		EXPECT_EQ(UnescapeDesktopString(DesktopValue(text, "Path")), folder.string());
		EXPECT_EQ(UnescapeDesktopString(DesktopValue(text, "Icon")), (folder / "vistrel.png").string());
	}
	EXPECT_EQ(Mode(desktop), 0755u);

	// Qt's own catalogue comes with each of the program's languages, with the modules it loads, and
	// loads from the installed folder.
	for(const auto& [path, size] : FilesBelow(folder / "translations")) {
		if(path.compare(0, 9, "cadrolux_") != 0)
			continue;
		std::string language = path.substr(9, path.size() - 9 - 3);
		if(!fs::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qt_" + language + ".qm"))
			continue;
		QTranslator translator;
		EXPECT_TRUE(translator.load(QString::fromStdString("qt_" + language), QString::fromStdString((folder / "translations").string())))
			<< language;
		EXPECT_TRUE(fs::exists(folder / "translations" / ("qtbase_" + language + ".qm"))) << language;
	}

	// The installed program runs on its own libraries, without LD_LIBRARY_PATH.
	EXPECT_NE(VersionOutput(folder / "vistrel").find("Vistrel 0.4.4"), std::string::npos);
	std::vector<fs::path> objects = {folder / "vistrel"};
	for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder / "plugins"))
		if(entry.is_regular_file())
			objects.push_back(entry.path());
	int bundled_seen = 0;
	for(const fs::path& object : objects) {
		std::string ldd;
		ASSERT_EQ(RunCommand({"env", "-u", "LD_LIBRARY_PATH", "ldd", object.string()}, {}, &ldd), 0) << ldd;
		EXPECT_EQ(ldd.find("not found"), std::string::npos) << object << "\n" << ldd;
		std::istringstream lines(ldd);
		std::string name, arrow, path;
		std::string line;
		while(std::getline(lines, line)) {
			std::istringstream words(line);
			if(!(words >> name >> arrow >> path) || arrow != "=>")
				continue;
			if(fs::exists(folder / "lib" / name)) {
				++bundled_seen;
				EXPECT_EQ(fs::weakly_canonical(path), folder / "lib" / name) << object << " resolves " << name << " outside";
			}
		}
	}
	EXPECT_GT(bundled_seen, 30);
}

TEST_F(InstallerTest, FolderNamesAreMadeAbsoluteAndCheckedFirst) {
	// A relative folder means the same folder as where the installer was started, also in the entries.
	fs::path start = m_root / "user", folder = start / "rel/vistrel";
	std::string output;
	ASSERT_EQ(RunAsUser({"sh", "-c", "cd \"$0\" && exec \"$1\" rel/./x/../vistrel//", start.string(), m_probe.string()}, &output), 0) << output;
	EXPECT_NE(output.find("Creating installation folder:\n" + folder.string() + "\n"), std::string::npos) << output;
	std::string entry = ReadFile(User().home / ".local/share/applications/vistrel.desktop");
	EXPECT_EQ(DesktopExecArguments(DesktopValue(entry, "Exec")), std::vector<std::string>{(folder / "vistrel").string()}) << entry;

	// A control character in the name is refused before anything is made (a line break would forge a
	// line of the log the window shows).
	output.clear();
	EXPECT_EQ(Install(m_root / "user/fake\nInstallation finished.\nx", &output), 1) << output;
	EXPECT_NE(output.find("ERROR: The folder name contains a line break or another control character.\n"), std::string::npos) << output;
	EXPECT_EQ(output.find("Creating installation folder"), std::string::npos) << output;
	EXPECT_FALSE(fs::exists(m_root / "user/fake\nInstallation finished."));
}

TEST_F(InstallerTest, SymbolicLinksPlantedInTheFolderAreNotFollowed) {
	fs::path folder = m_root / "user/apps/vistrel", elsewhere = m_root / "user/elsewhere";
	fs::create_directories(folder);
	fs::create_directories(elsewhere);
	WriteFile(elsewhere / "victim", "precious\n");
	for(const fs::path& p : {folder.parent_path(), folder, elsewhere, elsewhere / "victim"})
		ASSERT_EQ(lchown(p.c_str(), User().uid, User().gid), 0);

	// A file's place: the link is replaced by the file, its target stays as it was.
	fs::create_symlink(elsewhere / "victim", folder / "qt.conf");
	std::string output;
	ASSERT_EQ(Install(folder, &output), 0) << output;
	EXPECT_EQ(ReadFile(elsewhere / "victim"), "precious\n");
	EXPECT_FALSE(fs::is_symlink(folder / "qt.conf"));
	EXPECT_EQ(ReadFile(folder / "qt.conf"), ReadFile(fs::path(DEPLOY_DIR) / "qt.conf"));

	// A folder's place: the installation stops there instead of writing into the link's target.
	fs::remove_all(folder / "lib");
	fs::create_symlink(elsewhere, folder / "lib");
	output.clear();
	EXPECT_EQ(Install(folder, &output), 1) << output;
	EXPECT_NE(output.find("ERROR: Not a directory: " + (folder / "lib").string()), std::string::npos) << output;
	EXPECT_EQ(FilesBelow(elsewhere).size(), 1u);
}

TEST_F(InstallerTest, ElevatedWorkerThroughPkexec) {
	VISTREL_REQUIRE_ROOT();
	const std::string DECLINED = "Installation was cancelled - administrator privileges were declined.";
	struct Case {
		std::string pkexec_mode, path_dir, umask;
		int exit_code;
		std::string error; // expected in "ERROR: ..." (empty: success)
	};
	fs::path folder = m_root / "system/vistrel";
	const Case cases[] = {
		{"accept", "bin", "022", 0, ""},
		// pkexec keeps the caller's umask: the worker's log must still reach the window.
		{"accept", "bin", "077", 0, ""},
		{"decline", "bin", "022", 1, DECLINED},
		{"unauthorised", "bin", "022", 1, "Could not start the elevated installer: Error executing command as another user: Not authorized"},
		{"fail-file", "bin", "022", 1, "Is a directory: " + (folder / "qt.conf").string()},
		// The log's place taken by a link: the worker's own reason, not "exit code 1".
		{"plant-log", "bin", "022", 1, "vistrel_installer: File exists: "},
		// Killed in the middle: interrupted, not its last log line as if that were the reason.
		{"killed", "bin", "022", 1, "The installation was interrupted: the elevated installer was ended by signal 9 (Killed)."},
		{"accept", "empty-bin", "022", 1, "Could not start the elevated installer: pkexec is not installed."},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.pkexec_mode + " " + c.path_dir + " umask " + c.umask);
		std::error_code ec;
		fs::remove_all(folder, ec);
		fs::remove_all(User().home / ".local", ec);
		if(c.pkexec_mode == "fail-file")
			fs::create_directories(folder / "qt.conf/in-the-way");

		std::string output;
		EXPECT_EQ(Install(folder, &output, c.path_dir, c.pkexec_mode, c.umask), c.exit_code) << output;
		EXPECT_NE(output.find("Administrator privileges are required for this folder.\n"), std::string::npos) << output;
		if(c.error.empty()) {
			EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
			// The worker's log is merged: every line it wrote, and its bytes counted.
			EXPECT_NE(output.find("Creating installation folder:\n" + folder.string() + "\n"), std::string::npos) << output;
			EXPECT_NE(output.find("Installed vistrel\n"), std::string::npos) << output;
			EXPECT_NE(output.find("Created desktop and applications menu shortcuts.\nInstallation finished.\nBYTES "), std::string::npos) << output;
			ExpectInstalled(folder);
			EXPECT_EQ(Owner(folder / "vistrel"), 0u);
			// The entries were written as the user who asked, into that user's own home.
			fs::path menu = User().home / ".local/share/applications/vistrel.desktop";
			EXPECT_EQ(Owner(menu), User().uid);
			EXPECT_EQ(Owner(User().home / ".local/share"), User().uid);
			EXPECT_EQ(Owner(User().home / "My Desktop/vistrel.desktop"), User().uid);
		} else {
			EXPECT_NE(output.find("ERROR: " + c.error), std::string::npos) << output;
			EXPECT_EQ(output.find("Installation finished.\nBYTES"), std::string::npos) << output;
		}
		if(c.pkexec_mode == "killed") {
			EXPECT_NE(output.find("\nInstalled "), std::string::npos) << "the worker was to have begun\n" << output;
		}
		// The private folder and the log in it are gone in every case.
		EXPECT_TRUE(fs::is_empty(m_root / "user/tmp")) << c.pkexec_mode;
	}
}

TEST_F(InstallerTest, PkexecUserIsBelievedOnlyFromPkexec) {
	VISTREL_REQUIRE_ROOT();
	// Root started by root (sudo, a root shell) with PKEXEC_UID and HOME naming the user: neither is
	// believed, nothing is written into that home, and the log says where entries would belong.
	fs::path folder = m_root / "system/vistrel";
	std::string log;
	EXPECT_EQ(RunWorkerAsRoot(VISTREL_INSTALLER, folder, &log,
		{"PKEXEC_UID=" + std::to_string(User().uid), "HOME=" + User().home.string()}), 0) << log;
	EXPECT_NE(log.find("No shortcuts were created: the installer runs as root for no particular user. Each user who wants them adds "
		"a desktop entry for " + (folder / "vistrel").string() + " to ~/.local/share/applications and to the desktop.\n"
		"Installation finished.\n"), std::string::npos) << log;
	EXPECT_FALSE(fs::exists(User().home / ".local"));
	EXPECT_FALSE(fs::exists(User().home / "My Desktop"));

	// A log folder that is not private to the worker's user is refused before anything is written.
	fs::path other = m_root / "system/other", shared = m_root / "shared";
	fs::create_directories(shared);
	fs::permissions(shared, fs::perms(0755));
	std::string output;
	EXPECT_EQ(RunCommand({VISTREL_INSTALLER, "--elevated-worker", other.string(), (shared / "install.log").string()}, {}, &output), 1) << output;
	EXPECT_NE(output.find("The log file's folder is not private: " + shared.string()), std::string::npos) << output;
	EXPECT_FALSE(fs::exists(other));
	EXPECT_FALSE(fs::exists(shared / "install.log"));
}

TEST_F(InstallerTest, ReinstallsWhileTheInstalledProgramRuns) {
	fs::path folder = m_root / "user/apps/vistrel";
	std::string output;
	ASSERT_EQ(Install(folder, &output), 0) << output;

	testsupport::ChildProcess recorder;
	ASSERT_TRUE(recorder.Start({"env", "-u", "LD_LIBRARY_PATH", (folder / "vistrel").string()},
		{"QT_QPA_PLATFORM=offscreen", "HOME=" + (m_root / "user").string(), "XDG_CONFIG_HOME=" + (m_root / "run-config").string(),
		 "XDG_DATA_HOME=" + (m_root / "run-data").string(), "XDG_STATE_HOME=" + (m_root / "run-state").string()}));
	// Running once Qt has loaded the installed platform plug-in (through the installed qt.conf).
	fs::path maps = "/proc/" + std::to_string(recorder.GetPid()) + "/maps";
	std::string plugin = (folder / "plugins/platforms/libqoffscreen.so").string();
	for(int i = 0; i < 400 && ReadFile(maps).find(plugin) == std::string::npos; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ASSERT_NE(ReadFile(maps).find(plugin), std::string::npos);
	ASSERT_TRUE(recorder.IsRunning());

	output.clear();
	EXPECT_EQ(Install(folder, &output), 0) << output;
	EXPECT_NE(output.find("Installation finished.\n"), std::string::npos) << output;
	ExpectInstalled(folder);
	EXPECT_TRUE(recorder.IsRunning());
}

TEST_F(InstallerTest, FolderNameWithQuotesBlanksAndPercent) {
	fs::path folder = m_root / "user/my apps 'q' \"dq\" 100%/vistrel";
	std::string output;
	ASSERT_EQ(Install(folder, &output), 0) << output;
	for(const fs::path& entry : {User().home / "My Desktop/vistrel.desktop", User().home / ".local/share/applications/vistrel.desktop"}) {
		std::string validation;
		EXPECT_EQ(RunCommand({"desktop-file-validate", entry.string()}, {}, &validation), 0) << validation;
		std::string text = ReadFile(entry);
		// What a desktop starts: the Exec line unquoted, run in the Path folder.
		std::vector<std::string> command = DesktopExecArguments(DesktopValue(text, "Exec"));
		ASSERT_EQ(command.size(), 1u) << text;
		EXPECT_EQ(UnescapeDesktopString(DesktopValue(text, "Path")), folder.string());
		EXPECT_NE(VersionOutput(command[0]).find("Vistrel 0.4.4"), std::string::npos) << text;
	}
}

TEST_F(InstallerTest, InstallerListsItsPayloadAndChecksWorkerArguments) {
	std::string listing;
	ASSERT_EQ(RunCommand({VISTREL_INSTALLER, "--list"}, {}, &listing), 0) << listing;
	std::string expected;
	for(const auto& [path, size] : FilesBelow(DEPLOY_DIR))
		expected += path + "\t" + std::to_string(size) + "\n";
	EXPECT_EQ(listing, expected);

	// The worker takes only absolute paths (checked before anything is written, also as root).
	std::string output;
	fs::path log = m_root / "user/tmp/log";
	EXPECT_EQ(RunCommand({VISTREL_INSTALLER, "--elevated-worker", "relative/vistrel", log.string()}, {}, &output), 1) << output;
	EXPECT_EQ(RunCommand({VISTREL_INSTALLER, "--elevated-worker", (m_root / "system/apps").string(), "log"}, {}, &output), 1) << output;
	EXPECT_FALSE(fs::exists(m_root / "system/apps"));
	EXPECT_FALSE(fs::exists(log));

	// The program itself starts on any system: the window's libraries (GTK, OpenGL, its own copy of
	// GLFW) are loaded only to show the window, never by the elevated worker or --list.
	std::string dynamic;
	ASSERT_EQ(RunCommand({"readelf", "-d", VISTREL_INSTALLER}, {}, &dynamic), 0) << dynamic;
	std::istringstream lines(dynamic);
	for(std::string line; std::getline(lines, line);) {
		size_t open = line.find("Shared library: ["), close = line.rfind(']');
		if(open == std::string::npos || close == std::string::npos)
			continue;
		std::string name = line.substr(open + 17, close - open - 17);
		EXPECT_TRUE(name == "libc.so.6" || name == "libm.so.6" || name == "libstdc++.so.6" || name == "libgcc_s.so.1")
			<< "the installer needs " << name << " to start";
	}
}

TEST_F(InstallerTest, RootRunsTheCheckedFileWhateverBecomesOfItsName) {
	VISTREL_REQUIRE_ROOT();
	// The user's installer in a folder that another account may write (a shared download folder). That
	// account puts a program of its own at the installer's name, before the installation starts or
	// while the authorisation prompt is open; root runs the file that was checked all the same.
	fs::path shared = m_root / "shared", copy = shared / "vistrel_installer", ran = shared / "ran-as";
	fs::path go = m_root / "user/go", folder = m_root / "system/vistrel";
	fs::create_directories(shared);
	fs::permissions(shared, fs::perms(0777));
	const std::string swap = "printf '#!/bin/sh\\nid -u >" + ran.string() + "\\n' >" + shared.string() + "/.own && chmod 755 "
		+ shared.string() + "/.own && mv -f " + shared.string() + "/.own " + copy.string();
	for(bool during_prompt : {false, true}) {
		SCOPED_TRACE(during_prompt ? "while the prompt is open" : "before the installation starts");
		std::error_code ec;
		for(const fs::path& p : {copy, ran, go, fs::path(go.string() + ".asked"), folder})
			fs::remove_all(p, ec);
		fs::copy_file(m_probe, copy);
		ASSERT_EQ(chown(copy.c_str(), User().uid, User().gid), 0);

		std::thread attacker([&] {
			if(during_prompt)
				WaitFor([&] { return fs::exists(go.string() + ".asked"); }, 60000);
			std::string output;
			EXPECT_EQ(RunAsAttacker({"sh", "-c", swap}, &output), 0) << output;
			WriteFile(go, "");
		});
		std::string output;
		int code = during_prompt ? RunAsUser({copy.string(), folder.string()}, &output, "bin", "wait:" + go.string())
			: RunAsUser({copy.string(), folder.string()}, &output, "bin", "accept", "022", {"VISTREL_PROBE_WAIT_FOR=" + go.string()});
		attacker.join();
		EXPECT_NE(ReadFile(copy).find("id -u"), std::string::npos) << "the attacker's program was to be in place";
		EXPECT_EQ(code, 0) << output;
		ExpectInstalled(folder);
		EXPECT_FALSE(fs::exists(ran)) << "root ran the other account's program";
		if(during_prompt) {
			// The prompt names the installer (a link in the user's private folder to the checked file).
			std::string asked = ReadFile(go.string() + ".asked");
			EXPECT_EQ(asked.rfind((m_root / "user/tmp/vistrel-install-").string(), 0), 0u) << asked;
			EXPECT_EQ(fs::path(asked).filename(), "vistrel_installer") << asked;
		}
		EXPECT_TRUE(fs::is_empty(m_root / "user/tmp"));
	}
}

TEST_F(InstallerTest, RefusesToElevateWhatAnotherAccountCanChange) {
	VISTREL_REQUIRE_ROOT();
	fs::path copy = m_root / "user/vistrel_installer", open_tmp = m_root / "open-tmp", folder = m_root / "system/vistrel";
	fs::create_directories(open_tmp);
	fs::permissions(open_tmp, fs::perms(0777));
	const std::string name = "Another user can change the installer file " + copy.string() + " (owner ";
	const std::string user_name = "vistrel-it-" + std::to_string(getpid());
	struct Case {
		std::string what;
		std::vector<std::string> change; // run on the copy (appended), as root
		std::string tmpdir;              // empty: the user's own
		std::string error;
	};
	const Case cases[] = {
		{"the group may write it", {"chmod", "0775"}, "", name + user_name + ", mode 0775). Move it into a folder of your own"},
		{"everybody may write it", {"chmod", "0757"}, "", name + user_name + ", mode 0757)"},
		// An access list entry for another account shows in the group bits (its mask).
		{"an access list lets another account write it", {"setfacl", "-m", "u:nobody:rw"}, "", name + user_name + ", mode 0775)"},
		{"another account owns it", {"chown", "65534:65534"}, "", name + "nobody, mode 0755)"},
		{"the temporary folder is open to everybody", {"true"}, open_tmp.string(), "The temporary folder " + open_tmp.string()
			+ " is not safe for the elevated installer: another user can change " + open_tmp.string() + " (owner root, mode 0777). "
			"Set TMPDIR to a folder of your own, or leave it unset."},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::error_code ec;
		fs::remove(copy, ec);
		fs::copy_file(m_probe, copy);
		ASSERT_EQ(chown(copy.c_str(), User().uid, User().gid), 0);
		fs::permissions(copy, fs::perms(0755));
		std::vector<std::string> change = c.change;
		change.push_back(copy.string());
		std::string output;
		ASSERT_EQ(RunCommand(change, {}, &output), 0) << output;

		std::vector<std::string> env;
		if(!c.tmpdir.empty())
			env.push_back("TMPDIR=" + c.tmpdir);
		EXPECT_EQ(RunAsUser({copy.string(), folder.string()}, &output, "bin", "accept", "022", env), 1) << output;
		EXPECT_NE(output.find("ERROR: " + c.error), std::string::npos) << output;
		EXPECT_FALSE(fs::exists(folder)) << "the worker ran";
		EXPECT_TRUE(fs::is_empty(m_root / "user/tmp"));
		EXPECT_TRUE(fs::is_empty(open_tmp));
	}
}
