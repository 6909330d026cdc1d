// The elevated worker against another account that wants root: the worker runs as root, the attacker
// as nobody. Whatever the attacker owns or can change, the worker neither changes nor creates anything
// through it; interrupted and repeated installations leave nothing behind.
#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace installertest;
using testsupport::RunCommand;

namespace {

class InstallerAttackTest : public InstallerFixture {
protected:
	fs::path m_victim;

	void SetUp() override {
		InstallerFixture::SetUp();
		if(!IsRoot())
			return;
		// What the attacker is after: a file only root may read, standing in for /etc/shadow.
		m_victim = m_root / "victim";
		WriteFile(m_victim, "root:secret\n");
		fs::permissions(m_victim, fs::perms(0600));
		fs::create_directories(m_root / "attacker");
		ASSERT_EQ(chown((m_root / "attacker").c_str(), ATTACKER, ATTACKER), 0);
	}

	void ExpectVictimUntouched() {
		EXPECT_EQ(Mode(m_victim), 0600u);
		EXPECT_EQ(Owner(m_victim), 0u);
		EXPECT_EQ(ReadFile(m_victim), "root:secret\n");
	}
};

}

TEST_F(InstallerAttackTest, FolderThatAnotherAccountControlsIsRefusedDespiteTheSwapRace) {
	VISTREL_REQUIRE_ROOT();
	// The attacker keeps swapping the installation folder's name with a link to the victim, which turns
	// a root mkdir-then-chmod by name into a chmod of the victim; meanwhile root is asked to install there.
	fs::path attacker_dir = m_root / "attacker", stop = m_root / "stop";
	testsupport::ChildProcess attacker;
	ASSERT_TRUE(attacker.Start(AsAccount(ATTACKER, ATTACKER, {SWAP_ATTACKER, attacker_dir.string(), "vistrel", m_victim.string(), "20",
		stop.string()})));
	int tries = 0, refused = 0;
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
	for(; tries < 200 && std::chrono::steady_clock::now() < end; ++tries) {
		std::string log;
		int code = RunWorkerAsRoot(VISTREL_INSTALLER, attacker_dir / "vistrel", &log);
		if(code == 1 && log.find("Refusing to install with administrator rights through a folder that another user can change: "
			+ attacker_dir.string() + " (owner nobody, mode 0755)") != std::string::npos)
			++refused;
		else
			ADD_FAILURE() << "try " << tries << ": exit " << code << "\n" << log;
		if(Mode(m_victim) != 0600u)
			break;
	}
	WriteFile(stop, "");
	EXPECT_EQ(attacker.WaitForExit(30000), 0);
	EXPECT_EQ(refused, tries);
	ExpectVictimUntouched();
	// Root made nothing in the attacker's folder.
	for(const fs::directory_entry& entry : fs::directory_iterator(attacker_dir))
		EXPECT_NE(Owner(entry.path()), 0u) << entry.path();
}

TEST_F(InstallerAttackTest, PathsThroughLinksOrOpenFoldersAreRefused) {
	VISTREL_REQUIRE_ROOT();
	fs::path place = m_root / "system/place"; // root's, where nothing may be written through a link
	fs::create_directories(place);
	fs::path sticky = m_root / "sticky", group_writable = m_root / "group-writable";
	fs::create_directories(sticky);
	fs::permissions(sticky, fs::perms(01777));
	fs::create_directories(sticky / "taken");
	ASSERT_EQ(chown((sticky / "taken").c_str(), ATTACKER, ATTACKER), 0);
	fs::create_directories(group_writable);
	fs::permissions(group_writable, fs::perms(0775));
	ASSERT_EQ(chown(group_writable.c_str(), 0, ATTACKER), 0);
	// A link the attacker planted in its own folder, and one root's own folder holds.
	fs::create_symlink(place, m_root / "attacker/app");
	ASSERT_EQ(lchown((m_root / "attacker/app").c_str(), ATTACKER, ATTACKER), 0);
	fs::create_symlink(place, m_root / "system/app");

	struct Case {
		fs::path folder;
		std::string error; // empty: installed
	};
	const std::string REFUSED = "Refusing to install with administrator rights through a folder that another user can change: ";
	const Case cases[] = {
		{m_root / "attacker/app/vistrel", REFUSED + (m_root / "attacker").string()},
		{m_root / "system/app/vistrel", "Not a directory: " + (m_root / "system/app").string()},
		{m_root / "system/../system/app/./vistrel", "Not a directory: " + (m_root / "system/app").string()},
		{sticky / "taken/vistrel", REFUSED + (sticky / "taken").string()},
		{sticky, REFUSED + sticky.string()},
		{group_writable / "vistrel", REFUSED + group_writable.string()},
		// A sticky folder like /tmp above a folder that root makes and keeps to itself is fine.
		{sticky / "mine/vistrel", ""},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.folder.string());
		std::string log;
		int code = RunWorkerAsRoot(VISTREL_INSTALLER, c.folder, &log);
		if(c.error.empty()) {
			EXPECT_EQ(code, 0) << log;
			EXPECT_EQ(Owner(sticky / "mine"), 0u);
			EXPECT_EQ(Mode(sticky / "mine"), 0755u);
			EXPECT_TRUE(fs::is_regular_file(c.folder / "vistrel"));
		} else {
			EXPECT_EQ(code, 1) << log;
			EXPECT_NE(log.find(c.error), std::string::npos) << log;
			EXPECT_EQ(log.find("Creating installation folder"), std::string::npos) << log;
		}
	}
	EXPECT_TRUE(fs::is_empty(place));
	EXPECT_EQ(FilesBelow(m_root / "attacker").size(), 1u); // only its link
	EXPECT_FALSE(fs::exists(group_writable / "vistrel"));
}

TEST_F(InstallerAttackTest, InterruptedAndRepeatedInstallationsLeaveNoDebris) {
	VISTREL_REQUIRE_ROOT();
	fs::path folder = m_root / "system/vistrel", log_dir = m_root / "kill-log";
	fs::create_directories(log_dir);
	fs::permissions(log_dir, fs::perms(0700));

	// A worker killed in the middle of its files.
	testsupport::ChildProcess worker;
	ASSERT_TRUE(worker.Start({"env", "-i", VISTREL_INSTALLER, "--elevated-worker", folder.string(), (log_dir / "install.log").string()}));
	ASSERT_TRUE(WaitFor([&] { return ReadFile(log_dir / "install.log").find("Installed ") != std::string::npos; }, 30000));
	kill(worker.GetPid(), SIGKILL);
	EXPECT_EQ(worker.WaitForExit(5000), -1);
	EXPECT_EQ(ReadFile(log_dir / "install.log").find("Installation finished."), std::string::npos);
	// And what an interrupted older version left: a partial file of a plug-in the payload no longer has.
	fs::create_directories(folder / "plugins/old");
	WriteFile(folder / "plugins/old/.libold.so.vistrel-new", "half");
	WriteFile(folder / ".gone.vistrel-new", "half");

	std::string log;
	ASSERT_EQ(RunWorkerAsRoot(VISTREL_INSTALLER, folder, &log), 0) << log;
	for(const auto& [path, size] : FilesBelow(folder))
		EXPECT_EQ(path.find(".vistrel-new"), std::string::npos) << path;
	EXPECT_TRUE(fs::is_directory(folder / "plugins/old")); // not ours: only the partial file goes

	// A re-installation removes what the earlier one installed and this payload no longer has, and
	// keeps what is not on the list of installed files.
	fs::remove(folder / "plugins/old");
	fs::create_directories(folder / "plugins/stale");
	WriteFile(folder / "plugins/stale/libstale.so", "old plug-in");
	WriteFile(folder / "lib/libgone.so.1", "old library");
	WriteFile(folder / "notes.txt", "the user's own");
	fs::create_directories(folder / "plugins/now-a-folder");
	WriteFile(folder / ".vistrel-installed", ReadFile(folder / ".vistrel-installed") + "lib/libgone.so.1\nplugins/now-a-folder\n"
		"plugins/stale/libstale.so\n../victim\n/etc/hostname\n");
	ASSERT_EQ(RunWorkerAsRoot(VISTREL_INSTALLER, folder, &log), 0) << log;
	EXPECT_NE(log.find("Removed lib/libgone.so.1\nRemoved plugins/stale/libstale.so\n"), std::string::npos) << log;
	EXPECT_FALSE(fs::exists(folder / "plugins/stale"));
	EXPECT_FALSE(fs::exists(folder / "lib/libgone.so.1"));
	EXPECT_EQ(ReadFile(folder / "notes.txt"), "the user's own");
	EXPECT_TRUE(fs::is_directory(folder / "plugins/now-a-folder")); // listed, but no longer a file
	fs::remove(folder / "plugins/now-a-folder");
	EXPECT_EQ(ReadFile(m_root / "victim"), "root:secret\n"); // a list entry that leaves the folder is ignored
	fs::remove(folder / "notes.txt");
	ExpectInstalled(folder);
}
