#include "InstallerTestSupport.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace installertest {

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

// lstat reports a symbolic link's own bits, not its target's; the mask keeps the setuid, setgid
// and sticky bits, and a failed lstat gives 0.
unsigned Mode(const fs::path& path) {
	struct stat info;
	if(lstat(path.c_str(), &info) != 0)
		return 0;
	return info.st_mode & 07777;
}

// uid_t(-1) on failure, so a missing file never compares equal to a real owner such as root's 0.
uid_t Owner(const fs::path& path) {
	struct stat info;
	if(lstat(path.c_str(), &info) != 0)
		return uid_t(-1);
	return info.st_uid;
}

// Keys are relative to the folder, for example folder/lib/a.so of 10 bytes becomes "lib/a.so" →
// 10. Directories are skipped, but a symbolic link to one is listed with size 0. An unreadable or
// missing folder gives an empty map instead of throwing.
std::map<std::string, uintmax_t> FilesBelow(const fs::path& folder) {
	std::map<std::string, uintmax_t> files;
	std::error_code ec;
	for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec)) {
		if(!entry.is_directory() || entry.is_symlink())
			files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? entry.file_size() : 0;
	}
	return files;
}

bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	// The condition is tested before the clock, so one that already holds returns true even with a
	// zero timeout; otherwise it is polled every 20 ms.
	while(!condition()) {
		if(std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

std::string DesktopValue(const std::string& entry, const std::string& key) {
	std::istringstream stream(entry);
	std::string line;
	while(std::getline(stream, line)) {
		// Matches "key=" at the start of a line, so "Exec" does not match "TryExec=". The first
		// match wins, and a missing key gives "".
		if(line.compare(0, key.size() + 1, key + "=") == 0)
			return line.substr(key.size() + 1);
	}
	return "";
}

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

// String unescaping, then blanks between arguments, double quotes in which \" \` \$ \\ stand for the
// character, and %% for a percent sign.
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
			// An opening quote also starts an argument, so "" yields an empty argument.
			quoted = in_argument = true;
		} else {
			current += c;
			in_argument = true;
		}
	}
	if(in_argument)
		arguments.push_back(current);
	// %% is collapsed only after splitting. "100%%" gives "100%", a lone % is kept, and "%%%"
	// gives "%%".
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

namespace {

// Root: an account of its own for the whole test program, removed at its end.
class UserEnvironment : public testing::Environment {
public:
	InstallingUser m_user{};
	std::string m_name;

	void SetUp() override {
		m_user = {getuid(), getgid(), ""};
		// Without root no account can be created: the current ids and $HOME (or /tmp) are used as
		// they are.
		if(geteuid() != 0) {
			const char* home = getenv("HOME");
			m_user.home = (home != nullptr) ? home : "/tmp";
			return;
		}
		char pattern[] = "/tmp/vistrel-installer-home-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		m_user.home = pattern;
		m_name = "vistrel-it-" + std::to_string(getpid());
		std::string output;
		ASSERT_EQ(testsupport::RunCommand({"useradd", "--system", "--no-create-home", "--home-dir", m_user.home.string(), "--user-group",
			"--shell", "/usr/sbin/nologin", m_name}, {}, &output), 0) << output;
		struct passwd* pw = getpwnam(m_name.c_str());
		ASSERT_NE(pw, nullptr);
		m_user.uid = pw->pw_uid;
		m_user.gid = pw->pw_gid;
	}
	// Only a run that created an account removes anything, so a non-root run never deletes the
	// caller's HOME.
	void TearDown() override {
		if(!m_name.empty()) {
			std::string output;
			testsupport::RunCommand({"userdel", m_name}, {}, &output);
			std::error_code ec;
			fs::remove_all(m_user.home, ec);
		}
	}
};

// Registered during static initialisation; the pointer is kept only so User() can reach m_user.
UserEnvironment* const g_user_environment
	= static_cast<UserEnvironment*>(testing::AddGlobalTestEnvironment(new UserEnvironment));

}

const InstallingUser& User() {
	return g_user_environment->m_user;
}

bool InstallerFixture::IsRoot() {
	return geteuid() == 0;
}

void InstallerFixture::SetUp() {
	char pattern[] = "/tmp/vistrel-installer-test-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	m_root = pattern;
	// mkdtemp makes the folder 0700; 0755 lets the installing account, which is not root, pass
	// through it.
	fs::permissions(m_root, fs::perms(0755));
	const InstallingUser& user = User();
	// The user's home as a desktop has it, with the desktop folder renamed.
	std::error_code ec;
	// The home is emptied and given a user-dirs file naming "My Desktop", so shortcuts must follow
	// XDG_DESKTOP_DIR instead of a fixed name.
	for(const fs::directory_entry& entry : fs::directory_iterator(user.home, ec))
		fs::remove_all(entry.path(), ec);
	fs::create_directories(user.home / ".config");
	WriteFile(user.home / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/My Desktop\"\n");
	for(const char* dir : {"user/tmp", "bin", "empty-bin", "system", "probe"})
		fs::create_directories(m_root / dir);
	if(IsRoot()) {
		// lchown changes the entries themselves without following links, so the user can write its
		// home and its tmp folder.
		for(const fs::path& p : {user.home, user.home / ".config", user.home / ".config/user-dirs.dirs", m_root / "user", m_root / "user/tmp"})
			ASSERT_EQ(lchown(p.c_str(), user.uid, user.gid), 0);
		fs::permissions(user.home, fs::perms(0700));
		// pkexec's stand-in: setuid root, and only the installing user's group may run it.
		fs::copy_file(PKEXEC_STANDIN, m_root / "bin/pkexec");
		ASSERT_EQ(chown((m_root / "bin/pkexec").c_str(), 0, user.gid), 0);
		// 04750: setuid root, and executable only by the owner and the user's group, so other
		// accounts cannot start it.
		ASSERT_EQ(chmod((m_root / "bin/pkexec").c_str(), 04750), 0);
	}
	// The installing user may not reach the build folder: it runs a copy (a link where it can).
	m_probe = m_root / "probe/installer_probe";
	// A hard link fails, for example across file systems; a copy is made instead.
	fs::create_hard_link(INSTALLER_PROBE, m_probe, ec);
	if(ec)
		fs::copy_file(INSTALLER_PROBE, m_probe);
}

void InstallerFixture::TearDown() {
	std::error_code ec;
	fs::remove_all(m_root, ec);
}

// Without root, argv runs unchanged as the current account.
std::vector<std::string> InstallerFixture::AsAccount(uid_t uid, gid_t gid, std::vector<std::string> argv) {
	if(!IsRoot())
		return argv;
	argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"});
	return argv;
}

int InstallerFixture::RunAsUser(std::vector<std::string> argv, std::string* output, const std::string& path_dir,
	const std::string& pkexec_mode, const std::string& umask, const std::vector<std::string>& env) {
	const InstallingUser& user = User();
	// Only "bin" comes with the system's folders: the others stand for a system without pkexec.
	std::string path = (m_root / path_dir).string() + ((path_dir == "bin") ? ":/usr/sbin:/usr/bin:/sbin:/bin" : "");
	// env -i starts from an empty environment. The shell sets the umask and then execs argv, so
	// the umask reaches the installer.
	std::vector<std::string> command = {"env", "-i", "HOME=" + user.home.string(), "TMPDIR=" + (m_root / "user/tmp").string(),
		"PATH=" + path, "VISTREL_TEST_PKEXEC=" + pkexec_mode};
	command.insert(command.end(), env.begin(), env.end());
	command.insert(command.end(), {"/bin/sh", "-c", "umask " + umask + " && exec \"$@\"", "sh"});
	command.insert(command.end(), argv.begin(), argv.end());
	if(IsRoot()) {
		// Its own groups: the stand-in pkexec is for the user's group only.
		command.insert(command.begin(), {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
			"--init-groups"});
	}
	return testsupport::RunCommand(command, {}, output);
}

int InstallerFixture::RunAsAttacker(std::vector<std::string> argv, std::string* output) {
	return testsupport::RunCommand(AsAccount(ATTACKER, ATTACKER, argv), {}, output);
}

int InstallerFixture::RunWorkerAsRoot(const std::string& program, const fs::path& folder, std::string* log,
	const std::vector<std::string>& env) {
	fs::path private_folder = m_root / "root-log";
	std::error_code ec;
	fs::remove_all(private_folder, ec);
	fs::create_directory(private_folder);
	// The worker refuses a log folder that is not private to its user, so it is made 0700 before
	// the run.
	fs::permissions(private_folder, fs::perms(0700));
	std::vector<std::string> command = {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
	command.insert(command.end(), env.begin(), env.end());
	command.insert(command.end(), {program, "--elevated-worker", folder.string(), (private_folder / "install.log").string()});
	std::string output;
	int code = testsupport::RunCommand(command, {}, &output);
	if(log != nullptr)
		*log = ReadFile(private_folder / "install.log") + output;
	return code;
}

void InstallerFixture::ExpectInstalled(const fs::path& folder) {
	std::map<std::string, uintmax_t> deployed = FilesBelow(DEPLOY_DIR), installed = FilesBelow(folder);
	ASSERT_GT(deployed.size(), 50u);
	std::string list;
	for(const auto& [path, size] : deployed)
		list += path + "\n";
	// The installer also writes a marker listing every payload path, one per line, so its size is
	// the listing's length.
	deployed[".vistrel-installed"] = list.size();
	EXPECT_EQ(installed, deployed); // also: no write-test file, no half-written file
	EXPECT_EQ(ReadFile(folder / ".vistrel-installed"), list);
	for(const auto& [path, size] : FilesBelow(DEPLOY_DIR)) {
		// Installed modes must equal the payload's with group and other write bits and setuid,
		// setgid and sticky cleared.
		EXPECT_EQ(Mode(folder / path), Mode(fs::path(DEPLOY_DIR) / path) & 0755) << path;
		if(ReadFile(folder / path) != ReadFile(fs::path(DEPLOY_DIR) / path))
			ADD_FAILURE() << path << " differs from the deployment folder";
	}
	EXPECT_EQ(Mode(folder / "vistrel"), 0755u);
}

std::string InstallerFixture::VersionOutput(const fs::path& program) {
	std::string output;
	// Without these variables the program must find its own libraries and pick its platform
	// without a display. A failing exit code is recorded, but the output is still returned.
	int code = testsupport::RunCommand({"env", "-u", "LD_LIBRARY_PATH", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", program.string(), "--version"},
		{"HOME=" + (m_root / "user").string()}, &output);
	EXPECT_EQ(code, 0) << output;
	return output;
}

}
