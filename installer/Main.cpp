#include "Installation.h"
#include "InstallerPlatform.h"
#include "WizardWindow.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
	std::vector<std::string> arguments = installer_platform::Arguments(argc, argv);
	InstallerCommandLine command_line = ParseInstallerCommandLine(arguments);
	if(command_line.mode == InstallerCommandLine::Mode::Worker)
		return RunWorker(command_line.folder, command_line.log_file); // it reports a damaged payload in its log

	// Nothing is shown or installed from a file that is incomplete or damaged.
	std::string error;
	const InstallerFile* file = OwnInstallerFile(&error);
	if(file == nullptr) {
		if(command_line.mode == InstallerCommandLine::Mode::List)
			std::fprintf(stderr, "vistrel_installer: %s\n", error.c_str());
		else
			installer_platform::ReportError(InstallerWizard::Title(), error);
		return 1;
	}
	if(command_line.mode == InstallerCommandLine::Mode::List) {
		installer_platform::WriteStandardOutput(PayloadListing(file->payload));
		return 0;
	}
	return OpenInstallerWindow(*file, command_line.folder);
}
