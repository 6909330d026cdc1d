// Linux: the window's library and the windowing library it needs travel in the payload, and are loaded
// from there only to show the window; the elevated worker and --list never load them.
#include "Installation.h"
#include "InstallerPlatform.h"
#include "WizardWindow.h"

#include <cstdio>

int OpenInstallerWindow(const InstallerFile& file, const std::string& folder) {
	namespace ip = installer_platform;
	std::string error;
	void* window = nullptr;
	const PayloadEntry* glfw = file.payload.FindWindowLibrary("libglfw.so.3");
	const PayloadEntry* contents = file.payload.FindWindowLibrary("vistrel-installer-window.so");
	if(glfw == nullptr || contents == nullptr)
		error = "the installer carries no window";
	else if(ip::LoadLibraryFromFile("libglfw.so.3", file.fd, glfw->offset, glfw->size, &error) != nullptr)
		window = ip::LoadLibraryFromFile("vistrel-installer-window.so", file.fd, contents->offset, contents->size, &error);
	auto entry = (window == nullptr) ? nullptr
		: reinterpret_cast<decltype(&vistrel_installer_window)>(ip::FindLibrarySymbol(window, "vistrel_installer_window"));
	if(entry == nullptr) {
		std::fprintf(stderr, "vistrel_installer: the installer window could not be opened: %s\n",
			error.empty() ? "its entry point is missing" : error.c_str());
		return 1;
	}
	return entry(folder, StartInstallation);
}
