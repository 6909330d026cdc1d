#pragma once

// The installer window's state: pages, buttons and the installation they start. The window
// (WizardWindow) draws this state every frame and passes the user's clicks back; everything that
// decides what happens lives here, so it works the same without a window.
//
// The installation runs on a thread of its own so that the window keeps repainting (progress bar
// and growing log) while files are written or the authorisation prompt waits; the page only moves
// on once it has ended.

#include "Installation.h"

#include <functional>
#include <future>
#include <optional>
#include <string>

class InstallerWizard {
public:
	enum class Page { Folder, Progress, Error, Finished, Closing };

	// Performs the installation into a folder, appending to the progress; returns the error text.
	using Installer = std::function<std::optional<std::string>(const std::string& folder, InstallProgress& progress)>;

	static constexpr const char* PRODUCT_NAME = "Vistrel";
	static constexpr const char* VERSION = "0.4.4";

private:
	Installer m_installer;
	std::string m_folder;
	InstallProgress m_progress;
	Page m_page = Page::Folder;
	std::string m_error_text;

	bool m_preparing_added = false, m_to_run = false, m_done = false, m_failed = false;
	std::future<std::optional<std::string>> m_outcome;
	bool m_close_when_ended = false;

public:
	explicit InstallerWizard(std::string folder, Installer installer = StartInstallation);
	~InstallerWizard(); // waits for a running installation

	InstallerWizard(const InstallerWizard&) = delete;
	InstallerWizard& operator=(const InstallerWizard&) = delete;

	// Called at the start of every frame: on the progress page this starts the installation (once)
	// and takes its outcome when it has ended. Returns true when the window should draw again soon
	// rather than wait for input (the page changed, or the installation is running).
	bool Update();

	Page CurrentPage() const { return m_page; }
	std::string& Folder() { return m_folder; } // the folder field edits it directly
	const std::string& ErrorText() const { return m_error_text; }
	const InstallProgress& Progress() const { return m_progress; }
	bool InstallationRunning() const { return m_outcome.valid(); }
	bool InstallationDone() const { return m_done; }
	bool InstallationFailed() const { return m_failed; }

	// The main button at the bottom right: "Install", "Next" or "Finish".
	const char* MainButtonText() const;
	bool MainButtonEnabled() const;
	// Cancel is not offered while files are being written: it would leave a half installation.
	bool CancelEnabled() const { return !InstallationRunning(); }

	// Throws std::logic_error ("Nothing past finish") when pressed while closing.
	void PressMain();
	void PressCancel();

	// The window's close box: closes at once, or as soon as a running installation has ended.
	void CloseRequested();

	// The folder picker's answer: a picked folder replaces the folder text, a cancelled one (nothing)
	// keeps it.
	void FolderPicked(const std::optional<std::string>& folder);

	static std::string Title() { return std::string(PRODUCT_NAME) + " Installer " + VERSION; }
	static std::string ErrorSentence();       // the fixed sentence above the error text
	static std::string FinishedSentence();    // the success text
};
