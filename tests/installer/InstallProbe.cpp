// Does what the installer window does when its progress page opens, without a window: the
// installation into the folder given (elevated through pkexec when it needs to be), then prints the
// log, the bytes counted as done and the result. Also the elevated worker and --list, as the installer
// is. With VISTREL_PROBE_WAIT_FOR set, it waits until that file exists before it starts.
#include "Installation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

int main(int argc, char* argv[]) {
	std::vector<std::string> arguments(argv + 1, argv + argc);
	InstallerCommandLine command_line = ParseInstallerCommandLine(arguments);
	if(command_line.mode == InstallerCommandLine::Mode::Worker)
		return RunWorker(command_line.folder, command_line.log_file);
	if(arguments.size() != 1) {
		std::fprintf(stderr, "usage: installer_probe FOLDER\n");
		return 2;
	}
	if(const char* wait_for = std::getenv("VISTREL_PROBE_WAIT_FOR")) {
		while(access(wait_for, F_OK) != 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	InstallProgress progress;
	std::optional<std::string> error = StartInstallation(arguments[0], progress);
	std::string log = progress.Log();
	std::printf("%s", log.c_str());
	std::printf("BYTES %llu/%llu\n", (unsigned long long) progress.BytesDone(), (unsigned long long) progress.BytesTotal());
	if(error) {
		std::printf("ERROR: %s\n", error->c_str());
		return 1;
	}
	return 0;
}
