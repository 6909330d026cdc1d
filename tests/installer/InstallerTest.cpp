// The installer: command line and payload table (on a tiny payload linked into this program), and
// real installations of the recorder's payload by a probe that does what the window does, run as
// an unprivileged user (nobody, when the tests run as root), with a stand-in pkexec first on PATH.
#include "Installation.h"
#include "Payload.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <QTranslator>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::RunCommand;

namespace {

std::string ReadFile(const fs::path& path) {
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
	std::ofstream file(path, std::ios::binary);
	file << text;
}

unsigned Mode(const fs::path& path) {
	struct stat info;
	if(lstat(path.c_str(), &info) != 0)
		return 0;
	return info.st_mode & 07777;
}

// The files below `folder`, relative, with their sizes; sorted by path in byte order.
std::map<std::string, uintmax_t> FilesBelow(const fs::path& folder) {
	std::map<std::string, uintmax_t> files;
	for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
		if(!entry.is_directory())
			files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? entry.file_size() : 0;
	}
	return files;
}

// The value of `key` in a desktop entry's text, as written (still escaped).
std::string DesktopValue(const std::string& entry, const std::string& key) {
	std::istringstream stream(entry);
	std::string line;
	while(std::getline(stream, line)) {
		if(line.compare(0, key.size() + 1, key + "=") == 0)
			return line.substr(key.size() + 1);
	}
	return "";
}

// A string value as a desktop reads it: \s \n \t \r \\ unescaped.
std::string UnescapeDesktopString(const std::string& value) {
	std::string result;
	for(size_t i = 0; i < value.size(); ++i) {
		if(value[i] == '\\' && i + 1 < value.size()) {
			char c = value[++i];
			result += (c == 's') ? ' ' : (c == 'n') ? '\n' : (c == 't') ? '\t' : (c == 'r') ? '\r' : c;
		} else {
			result += value[i];
		}
	}
	return result;
}

// The Exec key's arguments as a desktop splits them: string unescaping, then blanks between
// arguments, double quotes in which \" \` \$ \\ stand for the character, and %% for a percent sign.
std::vector<std::string> DesktopExecArguments(const std::string& value) {
	std::string text = UnescapeDesktopString(value);
	std::vector<std::string> arguments;
	std::string current;
	bool in_argument = false, quoted = false;
	for(size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if(quoted) {
			if(c == '"') {
				quoted = false;
			} else if(c == '\\' && i + 1 < text.size() && std::string("\"`$\\").find(text[i + 1]) != std::string::npos) {
				current += text[++i];
			} else {
				current += c;
			}
		} else if(c == ' ') {
			if(in_argument)
				arguments.push_back(current);
			current.clear();
			in_argument = false;
		} else if(c == '"') {
			quoted = in_argument = true;
		} else {
			current += c;
			in_argument = true;
		}
	}
	if(in_argument)
		arguments.push_back(current);
	for(std::string& argument : arguments) {
		std::string unpercented;
		for(size_t i = 0; i < argument.size(); ++i) {
			unpercented += argument[i];
			if(argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%')
				++i;
		}
		argument = unpercented;
	}
	return arguments;
}

}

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

TEST(InstallerPayload, TableInByteOrderWithModes) {
	// The tiny payload of this program: a.txt, B.txt (executable), sub/c.txt.
	std::span<const PayloadEntry> table = Payload();
	ASSERT_EQ(table.size(), 3u);
	EXPECT_STREQ(table[0].path, "B.txt");
	EXPECT_STREQ(table[1].path, "a.txt");
	EXPECT_STREQ(table[2].path, "sub/c.txt");
	EXPECT_EQ(table[0].mode, 0755u);
	EXPECT_EQ(table[1].mode, 0644u);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(table[2].data), table[2].size), "c\n");
	EXPECT_EQ(PayloadListing(), "B.txt\t2\na.txt\t2\nsub/c.txt\t2\n");
	EXPECT_EQ(FindPayloadEntry("sub/c.txt"), &table[2]);
	EXPECT_EQ(FindPayloadEntry("sub"), nullptr);
}

class InstallerTest : public testing::Test {
protected:
	fs::path m_root, m_probe;
	uid_t m_uid = 0;
	gid_t m_gid = 0;

	void SetUp() override {
		char pattern[] = "/tmp/vistrel-installer-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		m_root = pattern;
		// Installations run as an ordinary user: as nobody when the tests run as root.
		m_uid = (geteuid() == 0) ? 65534 : getuid();
		m_gid = (geteuid() == 0) ? 65534 : getgid();
		for(const char* dir : {"home/.config", "data", "tmp", "bin", "empty-bin", "locked"})
			fs::create_directories(m_root / dir);
		WriteFile(m_root / "home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/My Desktop\"\n");
		WriteFile(m_root / "bin/pkexec",
			"#!/bin/sh\n"
			"# Stand-in for pkexec: records its arguments, then answers as the test asks.\n"
			"printf '%s\\n' \"$@\" > \"$ROOT/pkexec-args\"\n"
			"stat -c %a \"$(dirname \"$4\")\" > \"$ROOT/pkexec-log-folder-mode\"\n"
			"case \"$VISTREL_TEST_PKEXEC\" in\n"
			"  decline) exit 126 ;;\n"
			"  unauthorised) exit 127 ;;\n"
			"  accept) chmod u+w \"$ROOT/locked\" ;;\n"
			"  fail-file) chmod u+w \"$ROOT/locked\"; mkdir -p \"$3/qt.conf/in-the-way\" ;;\n"
			"  plant-log) chmod u+w \"$ROOT/locked\"; ln -s \"$ROOT/victim\" \"$4\" ;;\n"
			"esac\n"
			"exec \"$@\"\n");
		fs::permissions(m_root / "bin/pkexec", fs::perms(0755));
		// The installing user may not reach the build folder: it runs a copy.
		m_probe = INSTALLER_PROBE;
		if(geteuid() == 0) {
			fs::create_directories(m_root / "probe");
			m_probe = m_root / "probe/installer_probe";
			fs::copy_file(INSTALLER_PROBE, m_probe);
		}
		for(const fs::directory_entry& entry : fs::recursive_directory_iterator(m_root))
			ASSERT_EQ(lchown(entry.path().c_str(), m_uid, m_gid), 0);
		ASSERT_EQ(chown(m_root.c_str(), m_uid, m_gid), 0);
		fs::permissions(m_root, fs::perms(0755));
		// Not writable for the installing user until the stand-in pkexec "grants" it.
		fs::permissions(m_root / "locked", fs::perms(0555));
	}

	void TearDown() override {
		std::error_code ec;
		fs::permissions(m_root / "locked", fs::perms(0755), ec);
		fs::remove_all(m_root, ec);
	}

	// Runs a command as the installing user with a desktop user's environment below m_root.
	int RunAsUser(std::vector<std::string> argv, std::string* output, const std::string& path_dir = "bin",
		const std::string& pkexec_mode = "accept") {
		if(geteuid() == 0)
			argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(m_uid), "--regid=" + std::to_string(m_gid), "--clear-groups"});
		std::string path = (m_root / path_dir).string();
		if(path_dir == "bin")
			path += ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
		return RunCommand(argv, {"HOME=" + (m_root / "home").string(), "XDG_CONFIG_HOME=" + (m_root / "home/.config").string(),
			"XDG_DATA_HOME=" + (m_root / "data").string(), "TMPDIR=" + (m_root / "tmp").string(), "PATH=" + path,
			"ROOT=" + m_root.string(), "VISTREL_TEST_PKEXEC=" + pkexec_mode}, output);
	}

	int Install(const fs::path& folder, std::string* output, const std::string& path_dir = "bin", const std::string& pkexec_mode = "accept") {
		return RunAsUser({m_probe.string(), folder.string()}, output, path_dir, pkexec_mode);
	}

	// Every deployment file is installed byte for byte with its mode, and nothing else is there.
	void ExpectInstalled(const fs::path& folder) {
		std::map<std::string, uintmax_t> deployed = FilesBelow(DEPLOY_DIR), installed = FilesBelow(folder);
		ASSERT_GT(deployed.size(), 50u);
		EXPECT_EQ(installed, deployed); // also: no write-test file, no half-written file
		for(const auto& [path, size] : deployed) {
			EXPECT_EQ(Mode(folder / path), Mode(fs::path(DEPLOY_DIR) / path)) << path;
			if(ReadFile(folder / path) != ReadFile(fs::path(DEPLOY_DIR) / path))
				ADD_FAILURE() << path << " differs from the deployment folder";
		}
		EXPECT_EQ(Mode(folder / "vistrel"), 0755u);
	}

	std::string VersionOutput(const fs::path& program) {
		std::string output;
		int code = RunCommand({"env", "-u", "LD_LIBRARY_PATH", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", program.string(), "--version"},
			{"HOME=" + (m_root / "home").string()}, &output);
		EXPECT_EQ(code, 0) << output;
		return output;
	}
};

TEST_F(InstallerTest, InstallsIntoAWritableFolderWithShortcuts) {
	fs::path folder = m_root / "apps/vistrel";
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
	fs::path desktop = m_root / "home/My Desktop/vistrel.desktop", menu = m_root / "data/applications/vistrel.desktop";
	for(const fs::path& entry : {desktop, menu}) {
		ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
		struct stat info;
		ASSERT_EQ(stat(entry.c_str(), &info), 0);
		EXPECT_EQ(info.st_uid, m_uid);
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

TEST_F(InstallerTest, SymbolicLinksPlantedInTheFolderAreNotFollowed) {
	fs::path folder = m_root / "apps/vistrel", elsewhere = m_root / "elsewhere";
	fs::create_directories(folder);
	fs::create_directories(elsewhere);
	WriteFile(elsewhere / "victim", "precious\n");
	for(const fs::path& p : {folder.parent_path(), folder, elsewhere, elsewhere / "victim"})
		ASSERT_EQ(lchown(p.c_str(), m_uid, m_gid), 0);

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
	const std::string DECLINED = "Installation was cancelled - administrator privileges were declined.";
	struct Case {
		std::string pkexec_mode, path_dir;
		int exit_code;
		std::string error; // expected in "ERROR: ..." (empty: success)
	};
	fs::path folder = m_root / "locked/vistrel";
	const Case cases[] = {
		{"accept", "bin", 0, ""},
		{"decline", "bin", 1, DECLINED},
		{"unauthorised", "bin", 1, DECLINED},
		{"fail-file", "bin", 1, "Is a directory: " + (folder / "qt.conf").string()},
		{"plant-log", "bin", 1, "Installation failed (exit code 1)."},
		{"accept", "empty-bin", 1, "Could not start the elevated installer."},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.pkexec_mode + " " + c.path_dir);
		std::error_code ec;
		fs::permissions(m_root / "locked", fs::perms(0755), ec);
		fs::remove_all(folder, ec);
		fs::permissions(m_root / "locked", fs::perms(0555));
		// Writable by the worker: only not following the link keeps it as it is.
		WriteFile(m_root / "victim", "precious\n");
		ASSERT_EQ(lchown((m_root / "victim").c_str(), m_uid, m_gid), 0);

		std::string output;
		EXPECT_EQ(Install(folder, &output, c.path_dir, c.pkexec_mode), c.exit_code) << output;
		EXPECT_NE(output.find("Administrator privileges are required for this folder.\n"), std::string::npos) << output;
		if(c.error.empty()) {
			EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
			// The worker's log is merged: every line it wrote, and its bytes counted.
			EXPECT_NE(output.find("Creating installation folder:\n" + folder.string() + "\n"), std::string::npos) << output;
			EXPECT_NE(output.find("Installed vistrel\n"), std::string::npos) << output;
			EXPECT_NE(output.find("Installation finished.\nBYTES "), std::string::npos) << output;
			ExpectInstalled(folder);
		} else {
			EXPECT_NE(output.find("ERROR: " + c.error + "\n"), std::string::npos) << output;
		}
		if(c.path_dir == "bin") {
			// pkexec got the program, the worker's arguments and a log in a private folder.
			std::istringstream args(ReadFile(m_root / "pkexec-args"));
			std::string program, mode, worker_folder, log_file;
			std::getline(args, program);
			std::getline(args, mode);
			std::getline(args, worker_folder);
			std::getline(args, log_file);
			EXPECT_EQ(program, m_probe.string());
			EXPECT_EQ(mode, "--elevated-worker");
			EXPECT_EQ(worker_folder, folder.string());
			EXPECT_EQ(log_file.compare(0, (m_root / "tmp/vistrel-install-").string().size(), (m_root / "tmp/vistrel-install-").string()), 0) << log_file;
			EXPECT_EQ(ReadFile(m_root / "pkexec-log-folder-mode"), "700\n");
		}
		if(c.pkexec_mode == "plant-log") {
			EXPECT_EQ(ReadFile(m_root / "victim"), "precious\n");
			EXPECT_FALSE(fs::exists(folder / "vistrel"));
		}
		// The private folder and the log in it are gone in every case.
		EXPECT_TRUE(fs::is_empty(m_root / "tmp"));
	}
}

TEST_F(InstallerTest, ReinstallsWhileTheInstalledProgramRuns) {
	fs::path folder = m_root / "apps/vistrel";
	std::string output;
	ASSERT_EQ(Install(folder, &output), 0) << output;

	testsupport::ChildProcess recorder;
	ASSERT_TRUE(recorder.Start({"env", "-u", "LD_LIBRARY_PATH", (folder / "vistrel").string()},
		{"QT_QPA_PLATFORM=offscreen", "HOME=" + (m_root / "home").string(), "XDG_CONFIG_HOME=" + (m_root / "run-config").string(),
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
	fs::path folder = m_root / "my apps 'q' \"dq\" 100%/vistrel";
	std::string output;
	ASSERT_EQ(Install(folder, &output), 0) << output;
	for(const fs::path& entry : {m_root / "home/My Desktop/vistrel.desktop", m_root / "data/applications/vistrel.desktop"}) {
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
	fs::path log = m_root / "tmp/log";
	EXPECT_EQ(RunCommand({VISTREL_INSTALLER, "--elevated-worker", "relative/vistrel", log.string()}, {}, &output), 1) << output;
	EXPECT_EQ(RunCommand({VISTREL_INSTALLER, "--elevated-worker", (m_root / "apps").string(), "log"}, {}, &output), 1) << output;
	EXPECT_FALSE(fs::exists(m_root / "apps"));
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

TEST_F(InstallerTest, ElevatedWorkerWritesShortcutsOnlyAsTheInvokingUser) {
	if(geteuid() != 0 || m_uid != 65534 || fs::exists("/nonexistent"))
		GTEST_SKIP() << "needs root, and nobody's home /nonexistent missing";
	// As pkexec starts it: root, PKEXEC_UID naming the user (nobody, whose home /nonexistent that
	// user cannot create), the log in that user's private folder.
	fs::path folder = m_root / "system/vistrel", private_folder = m_root / "tmp/private", log = private_folder / "install.log";
	fs::create_directories(private_folder);
	fs::permissions(private_folder, fs::perms(0700));
	ASSERT_EQ(chown(private_folder.c_str(), m_uid, m_gid), 0);
	std::string output;
	EXPECT_EQ(RunCommand({"env", "-i", "PKEXEC_UID=" + std::to_string(m_uid), "HOME=/root", VISTREL_INSTALLER, "--elevated-worker",
		folder.string(), log.string()}, {}, &output), 1) << output;
	std::string text = ReadFile(log);
	EXPECT_NE(text.find("Installed vistrel\n"), std::string::npos) << text;
	// The entries were attempted as the user (who may not create /nonexistent), not as root.
	EXPECT_NE(text.find("Could not create shortcuts: Permission denied: /nonexistent\n"), std::string::npos) << text;
	if(fs::exists("/nonexistent")) {
		ADD_FAILURE() << "the entries were written as root";
		fs::remove_all("/nonexistent");
	}
	struct stat info;
	ASSERT_EQ(stat((folder / "vistrel").c_str(), &info), 0);
	EXPECT_EQ(info.st_uid, 0u);

	// A log folder that is not the user's own private one is refused before anything is written.
	fs::path other = m_root / "system2/vistrel";
	fs::permissions(private_folder, fs::perms(0755));
	fs::remove(log);
	EXPECT_EQ(RunCommand({"env", "-i", "PKEXEC_UID=" + std::to_string(m_uid), VISTREL_INSTALLER, "--elevated-worker",
		other.string(), log.string()}, {}, &output), 1) << output;
	EXPECT_FALSE(fs::exists(other));
	EXPECT_FALSE(fs::exists(log));
}
