// The installer window's state machine without a window: pages, buttons, the one installation it
// starts, and the folder it installs into.
#include "Wizard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using Page = InstallerWizard::Page;

// An installation the test ends when it wants, counting how often it was started.
class FakeInstallation {
private:
	std::mutex m_mutex;
	std::condition_variable m_condition;
	bool m_released = false;
	std::optional<std::string> m_result;

public:
	int calls = 0;
	std::string folder;

	// The returned installer records its call, logs a line, then blocks until Release; a returned
	// string means failure, nullopt success. It captures this, so each test declares the fake
	// before the wizard.
	InstallerWizard::Installer Installer() {
		return [this](const std::string& f, InstallProgress& progress) {
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				++calls;
				folder = f;
			}
			progress.AppendLog("Installed vistrel\n");
			// The predicate lets a Release that came before the wait pass at once.
			std::unique_lock<std::mutex> lock(m_mutex);
			m_condition.wait(lock, [this] { return m_released; });
			return m_result;
		};
	}
	void Release(std::optional<std::string> result) {
		std::lock_guard<std::mutex> lock(m_mutex);
		m_result = std::move(result);
		m_released = true;
		m_condition.notify_all();
	}
};

// Draws frames until the installation has ended (as the window does).
void UpdateUntilEnded(InstallerWizard& wizard) {
	// The deadline makes a stuck installation fail the assertion instead of hanging the tests; the
	// Update before the loop is the one that starts a pending installation.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	wizard.Update();
	while(wizard.InstallationRunning() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		wizard.Update();
	}
	ASSERT_FALSE(wizard.InstallationRunning());
}

// Each argument list, even --elevated-worker, gives the window mode; only --path with a value
// changes the folder.
TEST(InstallerWizard, InitialFolderFromTheCommandLine) {
	struct Case {
		std::vector<std::string> arguments;
		std::string folder;
	} cases[] = {
		{{}, "/opt/vistrel"},
		{{"--path", "/home/me/Vistrel"}, "/home/me/Vistrel"},
		{{"--path"}, "/opt/vistrel"},
		{{"--elevated-worker", "/x"}, "/opt/vistrel"},
	};
	for(const Case& c : cases) {
		InstallerCommandLine line = ParseInstallerCommandLine(c.arguments);
		EXPECT_EQ(line.mode, InstallerCommandLine::Mode::Window);
		InstallerWizard wizard(line.folder);
		EXPECT_EQ(wizard.Folder(), c.folder);
		EXPECT_EQ(wizard.CurrentPage(), Page::Folder);
		EXPECT_STREQ(wizard.MainButtonText(), "Install");
		EXPECT_TRUE(wizard.MainButtonEnabled());
	}
	EXPECT_EQ(InstallerWizard::Title(), "Vistrel Installer 0.4.4");
}

TEST(InstallerWizard, SuccessfulInstallationToTheEnd) {
	FakeInstallation fake;
	InstallerWizard wizard("/opt/vistrel", fake.Installer());
	// A cancelled chooser leaves the folder as it was.
	wizard.FolderPicked(std::nullopt); // cancelled chooser
	EXPECT_EQ(wizard.Folder(), "/opt/vistrel");
	wizard.FolderPicked(std::string("/srv/apps/vistrel"));
	EXPECT_EQ(wizard.Folder(), "/srv/apps/vistrel");

	wizard.PressMain();
	EXPECT_EQ(wizard.CurrentPage(), Page::Progress);
	EXPECT_STREQ(wizard.MainButtonText(), "Next");
	EXPECT_TRUE(wizard.Update()); // first frame: the installation starts, the window keeps drawing
	// rfind at position 0 checks that the log starts with the line.
	EXPECT_EQ(wizard.Progress().Log().rfind("Preparing installation ...\n", 0), 0u);
	EXPECT_TRUE(wizard.InstallationRunning());
	// While it runs, neither button does anything.
	EXPECT_FALSE(wizard.MainButtonEnabled());
	EXPECT_FALSE(wizard.CancelEnabled());
	wizard.PressMain();
	wizard.PressCancel();
	for(int i = 0; i < 3; ++i)
		EXPECT_TRUE(wizard.Update());
	EXPECT_EQ(wizard.CurrentPage(), Page::Progress);

	fake.Release(std::nullopt);
	UpdateUntilEnded(wizard);
	EXPECT_EQ(fake.calls, 1);
	EXPECT_EQ(fake.folder, "/srv/apps/vistrel");
	EXPECT_TRUE(wizard.InstallationDone());
	EXPECT_FALSE(wizard.InstallationFailed());
	EXPECT_EQ(wizard.CurrentPage(), Page::Progress);
	EXPECT_EQ(wizard.Progress().Log(), "Preparing installation ...\nInstalled vistrel\n");
	EXPECT_TRUE(wizard.MainButtonEnabled());

	wizard.PressMain();
	EXPECT_EQ(wizard.CurrentPage(), Page::Finished);
	EXPECT_STREQ(wizard.MainButtonText(), "Finish");
	EXPECT_EQ(InstallerWizard::FinishedSentence(), "Vistrel was installed successfully. Click \"Finish\" to close the installer.");
	wizard.PressMain();
	EXPECT_EQ(wizard.CurrentPage(), Page::Closing);
	// The inner catch checks the message, then rethrows so EXPECT_THROW still sees the
	// logic_error.
	EXPECT_THROW({
		try {
			wizard.PressMain();
		} catch(const std::logic_error& e) {
			EXPECT_STREQ(e.what(), "Nothing past finish");
			throw;
		}
	}, std::logic_error);
	// Updates after closing must not start a second installation.
	for(int i = 0; i < 3; ++i)
		wizard.Update();
	EXPECT_EQ(fake.calls, 1); // attempted once per run
}

TEST(InstallerWizard, FailedInstallationLeavesFinishAndCancel) {
	struct Case {
		const char* name;
		bool cancel;
	} cases[] = {{"finish", false}, {"cancel", true}};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.name);
		FakeInstallation fake;
		InstallerWizard wizard("/opt/vistrel", fake.Installer());
		wizard.PressMain();
		wizard.Update();
		// The failure text is shown on the error page as given.
		fake.Release(std::string("Permission denied: /opt/vistrel"));
		UpdateUntilEnded(wizard);
		EXPECT_EQ(wizard.CurrentPage(), Page::Error);
		EXPECT_EQ(wizard.ErrorText(), "Permission denied: /opt/vistrel");
		EXPECT_TRUE(wizard.InstallationFailed());
		EXPECT_STREQ(wizard.MainButtonText(), "Finish");
		EXPECT_TRUE(wizard.MainButtonEnabled());
		EXPECT_TRUE(wizard.CancelEnabled());
		if(c.cancel)
			wizard.PressCancel();
		else
			wizard.PressMain();
		EXPECT_EQ(wizard.CurrentPage(), Page::Closing);
		EXPECT_EQ(fake.calls, 1);
	}
}

// The fake lives outside the block so its count can be read once the wizard is gone.
TEST(InstallerWizard, CancelAndTheCloseBox) {
	// Cancel on the folder page closes without installing anything.
	FakeInstallation fake;
	{
		InstallerWizard wizard("/opt/vistrel", fake.Installer());
		wizard.PressCancel();
		EXPECT_EQ(wizard.CurrentPage(), Page::Closing);
		wizard.Update();
	}
	EXPECT_EQ(fake.calls, 0);

	// The close box during an installation closes the window when the files are written, not halfway;
	// a failure then still counts as one (the program's exit code), though no error page was shown.
	for(bool fails : {false, true}) {
		SCOPED_TRACE(fails ? "failing" : "succeeding");
		FakeInstallation installation;
		InstallerWizard wizard("/opt/vistrel", installation.Installer());
		wizard.PressMain();
		wizard.Update();
		// The close request is held until the installation ends; the page stays on Progress
		// meanwhile.
		wizard.CloseRequested();
		wizard.Update();
		EXPECT_EQ(wizard.CurrentPage(), Page::Progress);
		installation.Release(fails ? std::optional<std::string>("No space left on device") : std::nullopt);
		UpdateUntilEnded(wizard);
		EXPECT_EQ(wizard.CurrentPage(), Page::Closing);
		// Done and failed follow the installation's result even though no error page was shown.
		EXPECT_EQ(wizard.InstallationDone(), !fails);
		EXPECT_EQ(wizard.InstallationFailed(), fails);
	}
}

// Without an installer argument the wizard uses its own installation, which refuses an empty
// folder before logging anything past the preparing line.
TEST(InstallerWizard, EmptyFolderFailsAtOnceWithTheRealInstallation) {
	InstallerWizard wizard("");
	wizard.PressMain();
	UpdateUntilEnded(wizard);
	EXPECT_EQ(wizard.CurrentPage(), Page::Error);
	EXPECT_EQ(wizard.ErrorText(), "No installation folder was given.");
	EXPECT_EQ(wizard.Progress().Log(), "Preparing installation ...\n");
}

}
