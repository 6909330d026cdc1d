#include "Installation.h"
#include "InstallerPlatform.h"
#include "WizardWindow.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The window's library and the windowing library it needs, built into this program.
extern "C" const unsigned char vistrel_window_library[], vistrel_glfw_library[];
extern "C" const uint64_t vistrel_window_library_size, vistrel_glfw_library_size;

namespace {

int RunWindow(const std::string& folder) {
	namespace ip = installer_platform;
	std::string error;
	void* window = nullptr;
	if(ip::LoadLibraryFromMemory("libglfw.so.3", vistrel_glfw_library, vistrel_glfw_library_size, &error) != nullptr)
		window = ip::LoadLibraryFromMemory("vistrel-installer-window.so", vistrel_window_library, vistrel_window_library_size, &error);
	auto entry = (window == nullptr) ? nullptr
		: reinterpret_cast<decltype(&vistrel_installer_window)>(ip::FindLibrarySymbol(window, "vistrel_installer_window"));
	if(entry == nullptr) {
		std::fprintf(stderr, "vistrel_installer: the installer window could not be opened: %s\n",
			error.empty() ? "its entry point is missing" : error.c_str());
		return 1;
	}
	return entry(folder, StartInstallation);
}

}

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
			return RunWindow(command_line.folder);
		}
	}
	return 1;
}
