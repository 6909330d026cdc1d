#pragma once

// What the installer needs from the operating system. One implementation file per system
// (InstallerPlatformLinux.cpp, InstallerPlatformWindows.cpp); the installation routine above it is the
// same everywhere.
// All functions may be called from any thread, one installation at a time.
//
// With administrator rights the installer assumes that every other account on the machine may be
// attacking it: it writes only below folders that no other account can change, reaches them without
// following symbolic links, changes modes and owners through descriptors (never by name), and writes
// into a user's home only as that user.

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

// The recorder's program in the installation folder, and the file the shortcuts take their icon from.
extern const char* const PROGRAM_FILE;
extern const char* const ICON_FILE;

// The program's arguments after its name, as UTF-8 text.
std::vector<std::string> Arguments(int argc, char* argv[]);
// Writes to standard output (where a program without a console has one: its parent's console).
void WriteStandardOutput(std::string_view text);
// Tells the user why the installer cannot go on: on standard error, and on Windows in a message box as
// well (an installer started from the desktop has no console to show it).
void ReportError(const std::string& title, const std::string& text);

// Whether this process runs with administrator rights.
bool IsElevated();

// The folder as the installation uses it: absolute (a relative one is taken from the current folder),
// "." and ".." resolved by name, repeated and trailing separators removed. A name with a control
// character is refused (a line break in it would forge lines of the installation log). Returns the
// error text, or nothing.
std::optional<std::string> CleanFolderPath(const std::string& folder, std::string* clean);

// Creates `folder` and all missing parents, as the user's own choice (symbolic links in the path are
// followed). Returns the error text, or nothing.
std::optional<std::string> CreateFolders(const std::string& folder);

// Whether an empty file can be created (and is then deleted) in the existing `folder`.
bool CanWriteIn(const std::string& folder);

// The installer's own program file, open for reading: the file this process was started from, even
// when its path has been removed or replaced since. Returns a descriptor, or -1 with the error text.
int OpenOwnProgramFile(std::string* error);
uint64_t FileSize(int fd);
// Reads exactly `size` bytes at `offset`; false when that fails (short file, I/O error).
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);

// Where a file's contents come from: bytes in memory, or a range of an open file.
struct FileContents {
	const unsigned char* bytes = nullptr;
	int fd = -1;
	uint64_t offset = 0;
	uint64_t size = 0;
	static FileContents Text(std::string_view text) {
		return {reinterpret_cast<const unsigned char*>(text.data()), -1, 0, text.size()};
	}
	static FileContents Range(int fd, uint64_t offset, uint64_t size) { return {nullptr, fd, offset, size}; }
};

// Writes the installation's files into one folder, never following a symbolic link below it: a folder
// on the way is created or opened as a real folder, and each file is written as a new hidden file
// ("." NAME ".vistrel-new") beside its target and then renamed over it (so a running program can be
// replaced). With administrator rights the folder itself is reached from the root without following
// links, and every folder on the way must belong to an administrator and be writable by nobody else
// (a sticky folder like /tmp only above a folder that does); otherwise the path is the user's choice.
class FolderWriter {
private:
	struct Private;
	Private* m_private;
public:
	FolderWriter();
	~FolderWriter();
	FolderWriter(const FolderWriter&) = delete;
	FolderWriter& operator=(const FolderWriter&) = delete;

	// Opens the installation folder (clean and absolute), creating it and its missing parents.
	// Returns the error text, or nothing.
	std::optional<std::string> Open(const std::string& folder);

	// Writes `relative_path` ("/" between folders) with these permission bits, creating missing
	// folders. `written` is called after each piece with its byte count. Returns the error text.
	std::optional<std::string> WriteFile(std::string_view relative_path, const FileContents& contents, uint32_t mode,
		const std::function<void(uint64_t)>& written = nullptr);

	// Reads a small file below the folder (not through a link). False when it does not exist.
	bool ReadFile(std::string_view relative_path, std::string* text);

	// Removes a file below the folder (a link itself, never its target), then the folders above it
	// that became empty. A file that is already gone, or a folder by that name, is left alone and no
	// error; `removed` says whether a file went. Returns the error text.
	std::optional<std::string> RemoveFile(std::string_view relative_path, bool* removed);

	// Removes the hidden partial files that an interrupted installation left anywhere below the folder.
	std::optional<std::string> RemovePartialFiles();
};

// Creates the desktop shortcut and the applications-menu entry for the program `program` in
// `folder`, with `icon` as their icon. Elevated on behalf of a user who asked through the
// authorisation prompt, they are written for and as that user; elevated for nobody in particular
// they are not written, and `log_line` says where they would belong.
struct ShortcutsOutcome {
	std::optional<std::string> error; // without the "Could not create shortcuts: " prefix
	std::string log_line;             // SHORTCUTS_DONE_TEXT, or why none were made (one line)
};
ShortcutsOutcome CreateShortcuts(const std::string& folder, const std::string& program, const std::string& icon);

// The name by which the elevated worker is started: it names exactly the installer's own file that is
// open as `fd` and was checked, so that no later rename or replacement of that file's path puts
// another program in its place while the authorisation prompt is open. On Linux it is a link in the
// worker's `private_folder` (MakePrivateFolder) to this process's descriptor, and a file whose
// contents another account could change is refused with a text that tells the user to move it; on
// Windows it is the open file's own path (held open, the file can be neither renamed nor replaced).
// Returns the error text, or nothing.
std::optional<std::string> ProgramToElevate(int fd, const std::string& private_folder, std::string* program);

// Whether two relative paths name the same file on this system: byte for byte on Linux; on Windows
// as its file systems compare names, without regard to case.
bool SameFileName(std::string_view a, std::string_view b);

// Folder names joined: `folder` + separator + `relative` ("/" in `relative` becomes the system's).
std::string JoinPath(const std::string& folder, std::string_view relative);

// Whether `path` is absolute.
bool IsAbsolutePath(const std::string& path);

// Starts `program` elevated with `arguments` through the system's authorisation prompt and waits for
// it. While waiting, `waiting` is called about every 50 ms. `error` is set when the prompt was
// declined, the program could not be started, or it was ended by a signal; otherwise `exit_code` is
// its exit code and `error_output` what it reported with ReportWorkerError (its error output on
// Linux, the last 16 KiB or more; on Windows, where the prompt passes no output on, a pipe named after
// `log_file` that only the started program may write to).
struct ElevatedRun {
	std::optional<std::string> error;
	int exit_code = 0;
	std::string error_output;
};
ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments, const std::string& log_file,
	const std::function<void()>& waiting);

// The elevated worker's report of a failure before it has a log (`log_file` is the one it was given):
// "vistrel_installer: " + text on its error output, and on Windows to the installer window that
// started it, through the pipe RunElevated opened (to nobody else).
void ReportWorkerError(const std::string& log_file, const std::string& text);

// A private folder for the elevated worker's log, readable and writable only by this user, and its
// removal together with what it holds. On Linux the temporary folder it is made in must be one that
// no other account can rename or replace (root runs the worker by a name inside it).
std::optional<std::string> MakePrivateFolder(std::string* folder);
void RemovePrivateFolder(const std::string& folder);

// The id of this process, in decimal.
std::string ProcessId();

// Opens the elevated worker's log file for writing: creates it new, never through a symbolic link
// or over an existing file, and only inside a folder that belongs to the user the worker works for
// and that nobody else can enter; the file is then given to that user, whatever the umask. Returns a
// descriptor, or -1 with the error text.
int CreateWorkerLog(const std::string& path, std::string* error);

// Opens a file for reading, not through a symbolic link; -1 if that fails. ReadSome reads what is
// there (0 at its current end, negative on error).
int OpenForReading(const std::string& path);
long ReadSome(int fd, char* buffer, unsigned long size);

#ifdef _WIN32
// Windows only, for its tests: whether a folder with the security descriptor `sddl` passes the check
// an elevated installation makes of the folders it writes through (`above_installation`: one above the
// installation folder), with `invoking_user_sid` (SDDL form, may be empty) trusted as well, as the
// user an elevated worker works for is for its log's folder. The error text, or nothing.
std::optional<std::string> CheckFolderSecurity(const std::string& sddl, const std::string& shown, bool above_installation,
	const std::string& invoking_user_sid);
#endif

// Linux only (on Windows the window is part of the program):
// Loads a shared library from a range of an open file (nothing is written to disk), so that libraries
// loaded after it find it by its name. Returns its handle, or nullptr with the error text.
void* LoadLibraryFromFile(const char* name, int fd, uint64_t offset, uint64_t size, std::string* error);
void* FindLibrarySymbol(void* library, const char* name);

// Writes all of `text` to the descriptor (errors ignored: the log is informational).
void WriteAll(int fd, std::string_view text);
void CloseFile(int fd);

}
