#pragma once

// The installation: writing the payload into a folder, the check whether that needs administrator
// rights, the elevated worker that does it then, and the installer's command line.
//
// The window runs StartInstallation on a thread of its own and reads an InstallProgress from its
// drawing thread: the log grows line by line and the byte count with each piece written, also
// while an elevated worker does the work in another process.

#include "InstallProgress.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes every payload file into `folder` and creates the shortcuts, appending the progress lines to
// the log. Returns the error text of the first failure (files written so far stay), or nothing.
std::optional<std::string> InstallFiles(const std::string& folder, InstallProgress& progress);

// True when this process is not elevated and cannot create `folder` (with its parents) or write in it.
bool NeedsElevation(const std::string& folder);

// Starts the elevated worker (`program` --elevated-worker FOLDER LOGFILE), shows its log while it
// runs, and merges its result: its log on success, its last log line (or the exit code) as the
// error text on failure.
std::optional<std::string> RunElevatedWorker(const std::string& folder, InstallProgress& progress, const std::string& program);

// What the window does when the installation starts: InstallFiles here when the folder is
// writable, otherwise RunElevatedWorker with this program. Returns the error text, or nothing.
std::optional<std::string> StartInstallation(const std::string& folder, InstallProgress& progress);

// Worker mode: installs into `folder` with the log in `log_file`; both must be absolute. Returns the
// process's exit code (0 success, 1 failure).
int RunWorker(const std::string& folder, const std::string& log_file);

// The installer's command line (the arguments after the program name).
struct InstallerCommandLine {
	enum class Mode { Window, Worker, List };
	Mode mode = Mode::Window;
	std::string folder;   // Window: the initial folder; Worker: where to install
	std::string log_file; // Worker only
};
InstallerCommandLine ParseInstallerCommandLine(const std::vector<std::string>& arguments);

// The payload table as `--list` prints it: one line per file, its path, a tab, its size in bytes.
std::string PayloadListing();
