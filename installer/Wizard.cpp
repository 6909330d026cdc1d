/*
 * Drives the installer's pages as a small state machine that the window polls each frame.
 * PressMain moves from the folder page to the progress page, and the next Update starts the
 * installer once on its own thread. That thread gets copies of the installer and folder and a
 * reference to the shared progress. Later Updates poll the future without blocking; once it is
 * ready, they move to the error page or enable the main button.
 */
#include "Wizard.h"

#include <chrono>
#include <stdexcept>

InstallerWizard::InstallerWizard(std::string folder, Installer installer)
	: m_installer(std::move(installer)), m_folder(std::move(folder)) {}

// The running installation writes into m_progress, so this object must outlive it.
InstallerWizard::~InstallerWizard() {
	if(m_outcome.valid())
		m_outcome.wait();
}

bool InstallerWizard::Update() {
	bool again = false;
	if(m_page == Page::Progress) {
		if(!m_preparing_added) {
			m_progress.AppendLog("Preparing installation ...\n");
			m_preparing_added = true;
			m_to_run = true;
			again = true;
		}
		if(m_to_run) {
			m_to_run = false;
			m_outcome = std::async(std::launch::async, m_installer, m_folder, std::ref(m_progress));
		}
	}
	if(m_outcome.valid()) {
		if(m_outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
			return true;
		// get() leaves the future invalid, which ends InstallationRunning and keeps this branch
		// from running twice.
		std::optional<std::string> error = m_outcome.get();
		if(error) {
			m_error_text = *error;
			m_failed = true;
			m_page = Page::Error;
		} else {
			m_done = true;
		}
		// A close requested during the installation wins over the error page.
		if(m_close_when_ended)
			m_page = Page::Closing;
		again = true;
	}
	return again;
}

const char* InstallerWizard::MainButtonText() const {
	switch(m_page) {
		case Page::Folder: return "Install";
		case Page::Progress: return "Next";
		default: return "Finish";
	}
}

bool InstallerWizard::MainButtonEnabled() const {
	return m_page != Page::Progress || m_done;
}

void InstallerWizard::PressMain() {
	if(!MainButtonEnabled())
		return;
	switch(m_page) {
		case Page::Folder: m_page = Page::Progress; break;
		case Page::Progress: m_page = Page::Finished; break;
		case Page::Error:
		case Page::Finished: m_page = Page::Closing; break;
		case Page::Closing: throw std::logic_error("Nothing past finish");
	}
}

void InstallerWizard::PressCancel() {
	if(CancelEnabled())
		m_page = Page::Closing;
}

void InstallerWizard::CloseRequested() {
	if(InstallationRunning())
		m_close_when_ended = true;
	else
		m_page = Page::Closing;
}

void InstallerWizard::FolderPicked(const std::optional<std::string>& folder) {
	if(folder)
		m_folder = *folder;
}

std::string InstallerWizard::ErrorSentence() {
	return "Something went wrong during the installation. Click \"Finish\" to close the installer.";
}

std::string InstallerWizard::FinishedSentence() {
	return std::string(PRODUCT_NAME) + " was installed successfully. Click \"Finish\" to close the installer.";
}
