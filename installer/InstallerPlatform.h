#pragma once

// What the installer needs from the operating system. One implementation file per system
// (InstallerPlatformLinux.cpp); the installation routine above it is the same everywhere.
// All functions may be called from any thread, one installation at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer_platform {

// The default installation folder.
extern const char* const DEFAULT_FOLDER;

// The log words that differ between systems.
extern const char* const ELEVATION_LOG_TEXT;  // "Administrator privileges are required ..." (two lines)
extern const char* const SHORTCUTS_DONE_TEXT; // "Created desktop and ... shortcuts." (one line)

// Whether this process runs with administrator rights.
bool IsElevated();

// Creates `folder` and all missing parents (symbolic links in the given path are followed: the
// path is the user's choice). Returns the error text, or nothing.
std::optional<std::string> CreateFolders(const std::string& folder);

// Whether an empty file can be created (and is then deleted) in the existing `folder`.
bool CanWriteIn(const std::string& folder);

// Writes the installation's files into one folder, one at a time, never following a symbolic link
// below it: a folder on the way is created or opened as a real folder, and each file is written
// as a new file beside its target and then renamed over it (so a running program can be replaced).
class FolderWriter {
private:
	struct Private;
	Private* m_private;
public:
	FolderWriter();
	~FolderWriter();
	FolderWriter(const FolderWriter&) = delete;
	FolderWriter& operator=(const FolderWriter&) = delete;

	// Opens the existing installation folder. Returns the error text, or nothing.
	std::optional<std::string> Open(const std::string& folder);

	// Writes `size` bytes to `relative_path` ("/" between folders) with these permission bits,
	// creating missing folders. `written` is called after each piece with its byte count.
	// Returns the error text, or nothing.
	std::optional<std::string> WriteFile(std::string_view relative_path, const unsigned char* data, uint64_t size,
		uint32_t mode, const std::function<void(uint64_t)>& written);
};

// Creates the desktop shortcut and the applications-menu entry for the program `program` in
// `folder`, with `icon` as their icon. When elevated on behalf of a user, they are written for and
// as that user. Returns the error text (without the "Could not create shortcuts: " prefix), or nothing.
std::optional<std::string> CreateShortcuts(const std::string& folder, const std::string& program, const std::string& icon);

// The path of this program's own file, or the error text.
bool OwnProgramPath(std::string* path, std::string* error);

// Folder names joined: `folder` + separator + `relative` ("/" in `relative` becomes the system's).
std::string JoinPath(const std::string& folder, std::string_view relative);

// Whether `path` is absolute.
bool IsAbsolutePath(const std::string& path);

// Starts `program` elevated with `arguments` through the system's authorisation prompt, waits for it
// and gives its exit code. While waiting, `waiting` is called about every 50 ms. Returns the error
// text when it could not be started or the user declined.
struct ElevatedRun {
	std::optional<std::string> error;
	int exit_code = 0;
};
ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments, const std::function<void()>& waiting);

// A private folder for the elevated worker's log, readable and writable only by this user, and its
// removal together with what it holds.
std::optional<std::string> MakePrivateFolder(std::string* folder);
void RemovePrivateFolder(const std::string& folder);

// The id of this process, in decimal.
std::string ProcessId();

// Opens the elevated worker's log file for writing: creates it new, never through a symbolic link
// or over an existing file, and only inside a folder that belongs to the user the worker works for
// and that nobody else can enter. Returns a descriptor, or -1 with the error text.
int CreateWorkerLog(const std::string& path, std::string* error);

// Opens a file for reading, not through a symbolic link; -1 if that fails. ReadSome reads what is
// there (0 at its current end, negative on error).
int OpenForReading(const std::string& path);
long ReadSome(int fd, char* buffer, unsigned long size);

// Loads a shared library from bytes in memory (nothing is written to disk), so that libraries loaded
// after it find it by its name. Returns its handle, or nullptr with the error text.
void* LoadLibraryFromMemory(const char* name, const unsigned char* data, uint64_t size, std::string* error);
void* FindLibrarySymbol(void* library, const char* name);

// Writes all of `text` to the descriptor (errors ignored: the log is informational).
void WriteAll(int fd, std::string_view text);
void CloseFile(int fd);

}
