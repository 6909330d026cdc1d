#include "Installation.h"
#include "WizardWindow.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
	std::vector<std::string> arguments(argv + 1, argv + argc);
	InstallerCommandLine command_line = ParseInstallerCommandLine(arguments);
	switch(command_line.mode) {
		case InstallerCommandLine::Mode::List: {
			std::string listing = PayloadListing();
			std::fwrite(listing.data(), 1, listing.size(), stdout);
			return 0;
		}
		case InstallerCommandLine::Mode::Worker: {
			return RunWorker(command_line.folder, command_line.log_file);
		}
		case InstallerCommandLine::Mode::Window: {
			return RunWizardWindow(command_line.folder);
		}
	}
	return 1;
}
