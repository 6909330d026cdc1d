#pragma once

// What the installer's tests share: file helpers, the desktop entry's syntax as a desktop reads it,
// and a fixture with a folder tree for one test, an installing user and (as root) a stand-in pkexec.
//
// Run as root, the installing user is an account the test program creates (and removes at its end),
// with its own group and its home in a folder of the test's; the stand-in pkexec is setuid root and
// only that group may run it. The attacker is yet another account (nobody). Run as another user, the
// installing user is that user, and the tests that need root skip.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace installertest {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& text);
unsigned Mode(const fs::path& path);  // permission bits, 0 when missing (links not followed)
uid_t Owner(const fs::path& path);    // (links not followed)
// The files below `folder`, relative, with their sizes; sorted by path in byte order.
std::map<std::string, uintmax_t> FilesBelow(const fs::path& folder);

// Polls `condition` every 20 ms until it holds or `timeout_ms` has passed.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms);

// The value of `key` in a desktop entry's text, as written (still escaped).
std::string DesktopValue(const std::string& entry, const std::string& key);
// A string value as a desktop reads it: \s \n \t \r \\ unescaped.
std::string UnescapeDesktopString(const std::string& value);
// The Exec key's arguments as a desktop splits them.
std::vector<std::string> DesktopExecArguments(const std::string& value);

// The account that installs, shared by the whole test program.
struct InstallingUser {
	uid_t uid;
	gid_t gid;
	fs::path home;
};
const InstallingUser& User();

class InstallerFixture : public testing::Test {
protected:
	static constexpr uid_t ATTACKER = 65534; // nobody
	fs::path m_root, m_probe;

	void SetUp() override;
	void TearDown() override;

	// Runs a command as the installing user with a desktop user's environment. `path_dir` below m_root
	// is first on PATH ("bin" holds the stand-in pkexec); `pkexec_mode` tells the stand-in what to do.
	int RunAsUser(std::vector<std::string> argv, std::string* output, const std::string& path_dir = "bin",
		const std::string& pkexec_mode = "accept", const std::string& umask = "022", const std::vector<std::string>& env = {});
	// Runs a command as the attacker account.
	int RunAsAttacker(std::vector<std::string> argv, std::string* output);
	// Starts a command as another account (setpriv) without waiting.
	static std::vector<std::string> AsAccount(uid_t uid, gid_t gid, std::vector<std::string> argv);

	// The window's installation (the probe) into `folder`, as the installing user.
	int Install(const fs::path& folder, std::string* output, const std::string& path_dir = "bin", const std::string& pkexec_mode = "accept",
		const std::string& umask = "022") {
		return RunAsUser({m_probe.string(), folder.string()}, output, path_dir, pkexec_mode, umask);
	}

	// The worker run by root directly (as sudo would), its log in a private folder of root's; gives its
	// exit code, and its log in `log` (if not null).
	int RunWorkerAsRoot(const std::string& program, const fs::path& folder, std::string* log, const std::vector<std::string>& env = {});

	// Every deployment file is installed byte for byte with its mode, and nothing else is there but the
	// list of installed files.
	void ExpectInstalled(const fs::path& folder);

	std::string VersionOutput(const fs::path& program);

	static bool IsRoot();
};

#define VISTREL_REQUIRE_ROOT() \
	do { \
		if(!InstallerFixture::IsRoot()) \
			GTEST_SKIP() << "needs root: the installer's elevated side is tested with real accounts"; \
	} while(0)

}
