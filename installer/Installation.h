#pragma once

// The installation: writing the payload into a folder, the check whether that needs administrator
// rights, the elevated worker that does it then, and the installer's command line.
//
// The window runs StartInstallation on a thread of its own and reads an InstallProgress from its
// drawing thread: the log grows line by line and the byte count with each piece written, also
// while an elevated worker does the work in another process.

#include "InstallProgress.h"
#include "Payload.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file that carries a payload, open, with its checked table.
struct InstallerFile {
	int fd = -1;
	Payload payload;
};

// This program's own file, opened and checked once per process (any thread). Returns nullptr with the
// error text when it is incomplete or damaged.
const InstallerFile* OwnInstallerFile(std::string* error);

// Writes every payload file into `folder` (clean and absolute) and creates the shortcuts, appending the
// progress lines to the log. Partial files that an interrupted installation left are removed first;
// the installation folder keeps a list of the files installed there (".vistrel-installed"), and a file
// that an earlier installation listed and this payload no longer has is removed. Returns the error
// text of the first failure (files written so far stay), or nothing.
std::optional<std::string> InstallFiles(const std::string& folder, InstallProgress& progress, const InstallerFile& file);

// The name of the list of installed files in the installation folder.
extern const char* const INSTALLED_LIST;

// True when this process is not elevated and cannot create `folder` (with its parents) or write in it.
bool NeedsElevation(const std::string& folder);

// Starts the elevated worker (`file`'s program, exactly the checked file, with --elevated-worker
// FOLDER LOGFILE), shows its log while it runs, and merges its result: its log on success; on failure
// the reason the worker could not run or was interrupted, else its last log line (or its last error
// output, or the exit code).
std::optional<std::string> RunElevatedWorker(const std::string& folder, InstallProgress& progress, const InstallerFile& file);

// What the window does when the installation starts: checks this program's payload and makes the
// folder absolute and clean, then InstallFiles here when the folder is writable, otherwise
// RunElevatedWorker with this program. Returns the error text, or nothing.
std::optional<std::string> StartInstallation(const std::string& folder, InstallProgress& progress);

// Worker mode: installs into `folder` with the log in `log_file`; both must be absolute. Returns the
// process's exit code (0 success, 1 failure). A failure after the log was created is its last line.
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
std::string PayloadListing(const Payload& payload);
