// The elevated worker against another account that wants root: the worker runs as root, the attacker
// as nobody. Whatever the attacker owns or can change, the worker neither changes nor creates anything
// through it; interrupted and repeated installations leave nothing behind.
#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <sys/types.h>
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
	// Mode 0755, but an access list entry lets the attacker write (the group bits show its mask).
	fs::path acl_writable = m_root / "acl-writable";
	fs::create_directories(acl_writable);
	fs::permissions(acl_writable, fs::perms(0755));
	std::string acl_output;
	ASSERT_EQ(RunCommand({"setfacl", "-m", "u:nobody:rwx", acl_writable.string()}, {}, &acl_output), 0) << acl_output;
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
		{acl_writable / "vistrel", REFUSED + acl_writable.string() + " (owner root, mode 0775)"},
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
	EXPECT_FALSE(fs::exists(acl_writable / "vistrel"));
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

TEST_F(InstallerAttackTest, WhatTheFolderHoldsLeadsNowhereElse) {
	VISTREL_REQUIRE_ROOT();
	fs::path folder = m_root / "system/vistrel", outside = m_root / "outside";
	std::string log;
	ASSERT_EQ(RunWorkerAsRoot(VISTREL_INSTALLER, folder, &log), 0) << log;
	fs::create_directories(outside / "sub");
	WriteFile(outside / "sub/victim.txt", "keep\n");
	WriteFile(outside / "victim.txt", "keep\n");

	// A hard link to the victim at a payload name is replaced, not written through.
	fs::remove(folder / "qt.conf");
	fs::create_hard_link(m_victim, folder / "qt.conf");
	// Links in the folder and list entries through them: the entries pass the name check and reach the
	// walk, which goes through no link; a link that is listed itself is removed, not what it points at.
	fs::create_directory_symlink(outside, folder / "lnk");
	fs::create_directory_symlink(outside / "sub", folder / "listed-link");
	WriteFile(folder / ".vistrel-installed", ReadFile(folder / ".vistrel-installed") + "lnk/victim.txt\nlnk/sub/victim.txt\nlisted-link\n");
	ASSERT_EQ(RunWorkerAsRoot(VISTREL_INSTALLER, folder, &log), 0) << log;
	ExpectVictimUntouched();
	EXPECT_EQ(fs::hard_link_count(m_victim), 1u);
	EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep\n");
	EXPECT_EQ(ReadFile(outside / "sub/victim.txt"), "keep\n");
	EXPECT_NE(log.find("Removed listed-link\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("Removed lnk"), std::string::npos) << log;
	EXPECT_TRUE(fs::is_symlink(folder / "lnk"));
	EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "listed-link")));
	fs::remove(folder / "lnk");
	ExpectInstalled(folder);

	// A FIFO at the list's name neither holds the worker for ever nor is read as the list.
	fs::remove(folder / ".vistrel-installed");
	ASSERT_EQ(mkfifo((folder / ".vistrel-installed").c_str(), 0644), 0);
	fs::path log_dir = m_root / "fifo-log";
	fs::create_directories(log_dir);
	fs::permissions(log_dir, fs::perms(0700));
	testsupport::ChildProcess worker;
	ASSERT_TRUE(worker.Start({"env", "-i", VISTREL_INSTALLER, "--elevated-worker", folder.string(), (log_dir / "install.log").string()}));
	EXPECT_EQ(worker.WaitForExit(120000), 0) << ReadFile(log_dir / "install.log");
	ExpectInstalled(folder);
}

TEST_F(InstallerAttackTest, StickyFolderRaceLeavesTheOtherAccountNothing) {
	VISTREL_REQUIRE_ROOT();
	// A tiny payload, so that many installations race the attacker.
	fs::path fixture = m_root / "fixture", bundle = m_root / "probe/tiny_installer";
	fs::create_directories(fixture / "sub");
	WriteFile(fixture / "sub/file.txt", "payload\n");
	std::string output;
	ASSERT_EQ(RunCommand({VISTREL_BUNDLE, INSTALLER_BARE, fixture.string(), bundle.string()}, {}, &output), 0) << output;
	fs::path sticky = m_root / "sticky", target = sticky / "vistrel", stop = m_root / "stop";
	fs::create_directories(sticky);
	fs::permissions(sticky, fs::perms(01777));
	fs::create_directories(m_root / "attacker/aim");
	ASSERT_EQ(chown((m_root / "attacker/aim").c_str(), ATTACKER, ATTACKER), 0);
	// The attacker keeps taking the name between root's creating and opening it: as a folder of its
	// own, and as a link to a folder of its own.
	const std::string loop = "while [ ! -e " + stop.string() + " ]; do mkdir " + target.string() + " 2>/dev/null; rmdir " + target.string()
		+ " 2>/dev/null; ln -s " + (m_root / "attacker/aim").string() + " " + target.string() + " 2>/dev/null; rm -f " + target.string()
		+ " 2>/dev/null; done";
	testsupport::ChildProcess attacker;
	ASSERT_TRUE(attacker.Start(AsAccount(ATTACKER, ATTACKER, {"sh", "-c", loop})));
	int installed = 0, refused = 0;
	for(int i = 0; i < 40; ++i) {
		std::string log;
		int code = RunWorkerAsRoot(bundle.string(), target, &log);
		struct stat info;
		if(code == 0) {
			// Root's own folder, which the attacker cannot remove or rename in the sticky folder.
			ASSERT_EQ(lstat(target.c_str(), &info), 0);
			EXPECT_TRUE(S_ISDIR(info.st_mode));
			EXPECT_EQ(info.st_uid, 0u);
			EXPECT_EQ(ReadFile(target / "sub/file.txt"), "payload\n");
			++installed;
			fs::remove_all(target); // root's to remove: the race starts again
		} else {
			EXPECT_EQ(code, 1);
			EXPECT_TRUE(log.find("Refusing to install with administrator rights through a folder that another user can change: "
				+ target.string()) != std::string::npos || log.find("Not a directory: " + target.string()) != std::string::npos
				|| log.find("File exists: " + target.string()) != std::string::npos) << log;
			++refused;
		}
	}
	WriteFile(stop, "");
	EXPECT_EQ(attacker.WaitForExit(30000), 0);
	EXPECT_EQ(installed + refused, 40);
	EXPECT_TRUE(fs::is_empty(m_root / "attacker/aim")) << "root wrote through the attacker's link";
	ExpectVictimUntouched();
}
