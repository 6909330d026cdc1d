#pragma once

#include "Wizard.h"

#include <string>

// Opens the installer window on `folder` and runs it until it has closed. Returns the program's
// exit code: 0 when the window closed normally, 1 when it could not be opened or the installation
// failed.
int RunWizardWindow(const std::string& folder, InstallerWizard::Installer installer = StartInstallation);

// Shows the window for this installer file (from Main): on Linux through the library below, which the
// payload carries; on Windows the window is part of the program.
struct InstallerFile;
int OpenInstallerWindow(const InstallerFile& file, const std::string& folder);

// On Linux the window lives in a library of its own, carried inside the installer and loaded only to
// show the window (with its own copy of the windowing library, which desktops do not always have);
// the elevated worker and --list never load it. This is its entry point.
extern "C" int vistrel_installer_window(const std::string& folder, const InstallerWizard::Installer& installer);
