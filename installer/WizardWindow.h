#pragma once

#include "Wizard.h"

#include <string>

// Opens the installer window on `folder` and runs it until it has closed. Returns the program's
// exit code: 0 when the window closed normally, 1 when it could not be opened or the installation
// failed.
int RunWizardWindow(const std::string& folder, InstallerWizard::Installer installer = StartInstallation);
