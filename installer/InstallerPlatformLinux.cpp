#include "InstallerPlatform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace installer_platform {

const char* const DEFAULT_FOLDER = "/opt/vistrel";
const char* const ELEVATION_LOG_TEXT = "Administrator privileges are required for this folder.\n"
	"The system will ask for an administrator's password to continue ...\n";
const char* const SHORTCUTS_DONE_TEXT = "Created desktop and applications menu shortcuts.";
const char* const PROGRAM_FILE = "vistrel";
const char* const ICON_FILE = "vistrel.png";

namespace {

std::string ErrorText(int error, const std::string& path) {
	std::string text = std::error_code(error, std::generic_category()).message();
	if(!path.empty())
		text += ": " + path;
	return text;
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
private:
	int m_fd;
public:
	explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
	~FileDescriptor() { Reset(); }
	FileDescriptor(const FileDescriptor&) = delete;
	FileDescriptor& operator=(const FileDescriptor&) = delete;
	FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
	void Reset(int fd = -1) {
		if(m_fd != -1)
			close(m_fd);
		m_fd = fd;
	}
	int Get() const { return m_fd; }
	int Release() {
		int fd = m_fd;
		m_fd = -1;
		return fd;
	}
};

std::vector<std::string> SplitPath(std::string_view path) {
	std::vector<std::string> names;
	size_t start = 0;
	while(start < path.size()) {
		size_t end = path.find('/', start);
		if(end == std::string_view::npos)
			end = path.size();
		if(end > start)
			names.emplace_back(path.substr(start, end - start));
		start = end + 1;
	}
	return names;
}

std::string OwnerName(uid_t uid) {
	struct passwd* pw = getpwuid(uid);
	return (pw != nullptr && pw->pw_name != nullptr) ? pw->pw_name : "uid " + std::to_string(uid);
}

// Whether an account other than root and this process's own can change the file or folder `info`
// describes (its contents, or what a folder holds). The group bits include an access list's mask, so
// an entry that lets another account write shows there. `sticky_root_allowed`: a sticky folder of
// root's (/tmp), in which others may add entries but not touch this process's.
bool OthersCanChange(const struct stat& info, bool sticky_root_allowed) {
	bool owner_trusted = info.st_uid == 0 || info.st_uid == geteuid();
	bool sticky_root = sticky_root_allowed && info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
	return !owner_trusted || ((info.st_mode & 022) != 0 && !sticky_root);
}

// " (owner NAME, mode 0755)" for a refusal.
std::string OwnerAndMode(const struct stat& info) {
	char mode[8];
	std::snprintf(mode, sizeof(mode), "%04o", unsigned(info.st_mode & 07777));
	return " (owner " + OwnerName(info.st_uid) + ", mode " + mode + ")";
}

// Whether a folder on the way to (or inside) an elevated installation is one that no other account can
// change: owned by root (or by this process's own user) and writable by nobody else. A sticky folder
// that root owns (/tmp) is accepted above the installation folder: others may create entries in it
// but cannot rename or remove the ones root makes, and the next folder must pass on its own.
std::optional<std::string> CheckTrusted(int fd, const std::string& shown, bool above_installation) {
	struct stat info;
	if(fstat(fd, &info) != 0)
		return ErrorText(errno, shown);
	if(!S_ISDIR(info.st_mode))
		return ErrorText(ENOTDIR, shown);
	if(!OthersCanChange(info, above_installation))
		return std::nullopt;
	return "Refusing to install with administrator rights through a folder that another user can change: " + shown
		+ OwnerAndMode(info);
}

// Opens the folder `name` in `dir_fd` (O_PATH), creating it when missing. A folder it creates is made
// private first, opened without following a link, and then given its mode (0755) and, with
// administrator rights, root as owner and group, through that descriptor: never a change by name,
// which a swapped-in link would redirect. `follow` allows `name` to be a symbolic link (only where the
// path is an unprivileged user's own choice).
int OpenOrCreateFolder(int dir_fd, const std::string& name, bool follow, int* error) {
	int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
	for(int attempt = 0; attempt < 3; ++attempt) {
		int fd = openat(dir_fd, name.c_str(), flags);
		if(fd != -1)
			return fd;
		if(errno != ENOENT) {
			// O_NOFOLLOW on a link gives ELOOP (or ENOTDIR with O_DIRECTORY): it is not a real folder.
			*error = (errno == ELOOP) ? ENOTDIR : errno;
			return -1;
		}
		if(mkdirat(dir_fd, name.c_str(), 0700) != 0) {
			if(errno == EEXIST)
				continue; // made by someone else meanwhile: open it and judge it like any other
			*error = errno;
			return -1;
		}
		FileDescriptor created(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if(created.Get() == -1) {
			*error = (errno == ELOOP) ? ENOTDIR : errno;
			return -1;
		}
		if((geteuid() == 0 && fchown(created.Get(), 0, 0) != 0) || fchmod(created.Get(), 0755) != 0) {
			*error = errno;
			return -1;
		}
		fd = openat(created.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
		if(fd == -1)
			*error = errno;
		return fd;
	}
	*error = EEXIST;
	return -1;
}

// Opens (creating what is missing) the folder `relative` below `base_fd`, one name at a time, never
// through a link; `strict` checks each folder as CheckTrusted does. `shown_base` names them in errors.
std::optional<std::string> OpenFoldersBelow(int base_fd, const std::string& shown_base, const std::vector<std::string>& names,
	bool strict, bool follow, bool above_installation, FileDescriptor* result) {
	FileDescriptor current(fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
	std::string shown = shown_base;
	for(size_t i = 0; i < names.size(); ++i) {
		const std::string& name = names[i];
		shown = (shown == "/") ? "/" + name : shown + "/" + name;
		if(name == "." || name == "..")
			return ErrorText(EINVAL, shown);
		int error = 0;
		int fd = OpenOrCreateFolder(current.Get(), name, follow, &error);
		if(fd == -1)
			return ErrorText(error, shown);
		current.Reset(fd);
		if(strict) {
			bool last = i + 1 == names.size();
			if(std::optional<std::string> error = CheckTrusted(current.Get(), shown, above_installation && !last))
				return error;
		}
	}
	result->Reset(current.Release());
	return std::nullopt;
}

// Opens an absolute folder path from the root, creating what is missing.
std::optional<std::string> OpenFolderPath(const std::string& folder, bool strict, FileDescriptor* result) {
	if(folder.empty() || folder[0] != '/')
		return ErrorText(EINVAL, folder);
	FileDescriptor root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
	if(root.Get() == -1)
		return ErrorText(errno, "/");
	std::vector<std::string> names = SplitPath(folder);
	if(strict) {
		if(std::optional<std::string> error = CheckTrusted(root.Get(), "/", !names.empty()))
			return error;
	}
	return OpenFoldersBelow(root.Get(), "/", names, strict, !strict, true, result);
}

bool WriteContents(int fd, const FileContents& contents, const std::function<void(uint64_t)>& written) {
	// Pieces of a few MiB: progress moves smoothly and each write stays cheap to interrupt.
	constexpr uint64_t PIECE = 4 << 20;
	uint64_t size = contents.size;
	const unsigned char* bytes = contents.bytes;
	if(contents.fd != -1) {
		// The kernel copies between the files without passing the bytes through this process.
		off_t offset = off_t(contents.offset);
		while(size > 0) {
			ssize_t n = copy_file_range(contents.fd, &offset, fd, nullptr, size_t(std::min(size, PIECE)), 0);
			if(n < 0 && errno == EINTR)
				continue;
			if(n <= 0)
				break; // not supported here: the rest is read and written
			size -= uint64_t(n);
			if(written)
				written(uint64_t(n));
		}
		std::vector<unsigned char> buffer;
		while(size > 0) {
			buffer.resize(size_t(std::min(size, PIECE)));
			if(!ReadAt(contents.fd, uint64_t(offset), buffer.data(), buffer.size())) {
				errno = EIO;
				return false;
			}
			offset += off_t(buffer.size());
			if(!WriteContents(fd, FileContents{buffer.data(), -1, 0, buffer.size()}, written))
				return false;
			size -= buffer.size();
		}
		return true;
	}
	while(size > 0) {
		ssize_t n = write(fd, bytes, size_t(std::min(size, PIECE)));
		if(n < 0) {
			if(errno == EINTR)
				continue;
			return false;
		}
		bytes += n;
		size -= uint64_t(n);
		if(written)
			written(uint64_t(n));
	}
	return true;
}

const char* const PARTIAL_SUFFIX = ".vistrel-new";

// Writes the file `name` in the folder `dir_fd`: a new hidden file beside it, renamed over it. A
// symbolic link at `name` is replaced, never followed. `shown_path` names the file in errors.
std::optional<std::string> ReplaceFile(int dir_fd, const std::string& name, const FileContents& contents, uint32_t mode,
	const std::string& shown_path, const std::function<void(uint64_t)>& written) {
	std::string temporary = "." + name + PARTIAL_SUFFIX;
	unlinkat(dir_fd, temporary.c_str(), 0); // left over from an interrupted installation
	int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if(fd == -1)
		return ErrorText(errno, shown_path);
	int error = 0;
	if(!WriteContents(fd, contents, written) || fchmod(fd, mode) != 0)
		error = errno;
	if(close(fd) != 0 && error == 0)
		error = errno;
	if(error == 0 && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0)
		error = errno;
	if(error != 0) {
		unlinkat(dir_fd, temporary.c_str(), 0);
		return ErrorText(error, shown_path);
	}
	return std::nullopt;
}

// The desktop folder as the XDG user-dirs file names it ("$HOME/..." or absolute), else ~/Desktop.
std::string DesktopFolder(const std::string& home, const std::string& config_home) {
	std::ifstream file(config_home + "/user-dirs.dirs");
	std::string line;
	const std::string KEY = "XDG_DESKTOP_DIR=\"";
	while(std::getline(file, line)) {
		size_t first = line.find_first_not_of(" \t");
		if(first == std::string::npos || line.compare(first, KEY.size(), KEY) != 0)
			continue;
		std::string value;
		for(size_t i = first + KEY.size(); i < line.size() && line[i] != '"'; ++i) {
			if(line[i] == '\\' && i + 1 < line.size())
				++i;
			value += line[i];
		}
		if(value.compare(0, 6, "$HOME/") == 0)
			return home + value.substr(5);
		if(value == "$HOME")
			return home;
		if(!value.empty() && value[0] == '/')
			return value;
	}
	return home + "/Desktop";
}

// A value of type string in a desktop entry: backslash, line ends and tabs escaped, a leading
// blank kept as \s.
std::string DesktopString(const std::string& text) {
	std::string result;
	for(size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if(c == '\\')
			result += "\\\\";
		else if(c == '\n')
			result += "\\n";
		else if(c == '\t')
			result += "\\t";
		else if(c == '\r')
			result += "\\r";
		else if(c == ' ' && i == 0)
			result += "\\s";
		else
			result += c;
	}
	return result;
}

// One argument of the Exec key: in double quotes with ", `, $ and \ escaped, % doubled (a lone %
// would be a field code); then escaped once more as a string value.
std::string DesktopExecArgument(const std::string& argument) {
	std::string quoted = "\"";
	for(char c : argument) {
		if(c == '"' || c == '`' || c == '$' || c == '\\')
			quoted += '\\';
		if(c == '%')
			quoted += '%';
		quoted += c;
	}
	quoted += '"';
	return DesktopString(quoted);
}

std::string DesktopEntry(const std::string& folder, const std::string& program, const std::string& icon) {
	return "[Desktop Entry]\n"
		"Type=Application\n"
		"Name=Vistrel\n"
		"GenericName=Screen Recorder\n"
		"Comment=Record the screen and its sound into a video file\n"
		"Exec=" + DesktopExecArgument(program) + "\n"
		"Path=" + DesktopString(folder) + "\n"
		"Icon=" + DesktopString(icon) + "\n"
		"Terminal=false\n"
		"Categories=AudioVideo;Video;Recorder;\n";
}

std::optional<std::string> WriteEntryFile(const std::string& folder, const std::string& text, uint32_t mode) {
	if(std::optional<std::string> error = CreateFolders(folder))
		return error;
	FileDescriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
	if(dir.Get() == -1)
		return ErrorText(errno, folder);
	return ReplaceFile(dir.Get(), "vistrel.desktop", FileContents::Text(text), mode, JoinPath(folder, "vistrel.desktop"), nullptr);
}

std::optional<std::string> WriteEntries(const std::string& home, const std::string& data_home, const std::string& config_home,
	const std::string& entry) {
	// The desktop's copy is executable: file managers launch only such entries from the desktop.
	if(std::optional<std::string> error = WriteEntryFile(DesktopFolder(home, config_home), entry, 0755))
		return error;
	return WriteEntryFile(data_home + "/applications", entry, 0644);
}

std::string AbsoluteEnvironment(const char* name) {
	const char* value = getenv(name);
	return (value != nullptr && value[0] == '/') ? value : "";
}

// The real user id of a process, from /proc; false if it cannot be read.
bool ProcessRealUid(pid_t pid, uid_t* uid) {
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while(std::getline(status, line)) {
		if(line.compare(0, 4, "Uid:") == 0) {
			std::istringstream values(line.substr(4));
			unsigned long real;
			if(!(values >> real))
				return false;
			*uid = uid_t(real);
			return true;
		}
	}
	return false;
}

// The user an elevated installer works for. pkexec names the user who asked in PKEXEC_UID and then
// replaces itself with this program, so the process that started this one is that user's installer
// window. The variable is believed only then: started by root (sudo, a root shell) it names nobody
// whose files this process may write.
bool InvokingUser(uid_t* uid) {
	const char* text = getenv("PKEXEC_UID");
	if(geteuid() != 0 || text == nullptr || *text == '\0')
		return false;
	char* end = nullptr;
	errno = 0;
	unsigned long value = std::strtoul(text, &end, 10);
	if(errno != 0 || *end != '\0' || value == 0 || value > UINT_MAX)
		return false;
	uid_t parent_uid;
	if(!ProcessRealUid(getppid(), &parent_uid) || parent_uid != uid_t(value))
		return false;
	*uid = uid_t(value);
	return true;
}

// Runs `work` in a child process that has become `uid` (its groups, its group), and gives its error text.
std::optional<std::string> RunAsUser(uid_t uid, const std::function<std::optional<std::string>(const struct passwd&)>& work) {
	struct passwd* pw = getpwuid(uid);
	if(pw == nullptr)
		return "Unknown user id " + std::to_string(uid) + ".";
	struct passwd user = *pw;
	std::string name = pw->pw_name, home = pw->pw_dir;
	user.pw_name = name.data();
	user.pw_dir = home.data();
	int pipe_fds[2];
	if(pipe2(pipe_fds, O_CLOEXEC) != 0)
		return ErrorText(errno, "");
	pid_t pid = fork();
	if(pid == -1) {
		int error = errno;
		close(pipe_fds[0]);
		close(pipe_fds[1]);
		return ErrorText(error, "");
	}
	if(pid == 0) {
		close(pipe_fds[0]);
		std::optional<std::string> error;
		if(initgroups(name.c_str(), user.pw_gid) != 0 || setgid(user.pw_gid) != 0 || setuid(uid) != 0 || setuid(0) == 0)
			error = "Could not become " + name + ": " + ErrorText(errno, "");
		else
			error = work(user);
		if(error)
			(void) !write(pipe_fds[1], error->data(), error->size());
		_exit(error ? 1 : 0);
	}
	close(pipe_fds[1]);
	std::string message;
	char buffer[512];
	ssize_t n;
	while((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
		if(n > 0)
			message.append(buffer, size_t(n));
	}
	close(pipe_fds[0]);
	int status = 0;
	while(waitpid(pid, &status, 0) == -1 && errno == EINTR) {}
	if(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return std::nullopt;
	return message.empty() ? std::string("The shortcuts could not be written.") : message;
}

// The first line of `text` that is not blank.
std::string FirstLine(const std::string& text) {
	std::istringstream stream(text);
	for(std::string line; std::getline(stream, line);)
		if(line.find_first_not_of(" \t\r") != std::string::npos)
			return line;
	return "";
}

}

bool IsElevated() {
	return geteuid() == 0;
}

std::optional<std::string> CleanFolderPath(const std::string& folder, std::string* clean) {
	if(folder.empty())
		return std::string("No installation folder was given.");
	if(std::any_of(folder.begin(), folder.end(), [](char c) { return (unsigned char) c < 0x20 || c == 0x7f; }))
		return std::string("The folder name contains a line break or another control character.");
	std::string absolute = folder;
	if(folder[0] != '/') {
		char buffer[PATH_MAX];
		if(getcwd(buffer, sizeof(buffer)) == nullptr)
			return ErrorText(errno, ".");
		absolute = std::string(buffer) + "/" + folder;
	}
	std::vector<std::string> names;
	for(std::string& name : SplitPath(absolute)) {
		if(name == ".")
			continue;
		if(name == "..") {
			if(!names.empty())
				names.pop_back();
			continue;
		}
		names.push_back(std::move(name));
	}
	clean->clear();
	for(const std::string& name : names)
		*clean += "/" + name;
	if(clean->empty())
		*clean = "/";
	return std::nullopt;
}

std::optional<std::string> CreateFolders(const std::string& folder) {
	std::string clean;
	if(std::optional<std::string> error = CleanFolderPath(folder, &clean))
		return error;
	FileDescriptor fd;
	return OpenFolderPath(clean, false, &fd);
}

bool CanWriteIn(const std::string& folder) {
	std::string path = JoinPath(folder, ".vistrel-write-test");
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if(fd == -1)
		return false;
	close(fd);
	unlink(path.c_str());
	return true;
}

int OpenOwnProgramFile(std::string* error) {
	int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
	if(fd == -1)
		*error = ErrorText(errno, "/proc/self/exe");
	return fd;
}

uint64_t FileSize(int fd) {
	struct stat info;
	return (fstat(fd, &info) == 0) ? uint64_t(info.st_size) : 0;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
	char* bytes = static_cast<char*>(buffer);
	while(size > 0) {
		ssize_t n = pread(fd, bytes, size, off_t(offset));
		if(n < 0 && errno == EINTR)
			continue;
		if(n <= 0)
			return false;
		bytes += n;
		size -= size_t(n);
		offset += uint64_t(n);
	}
	return true;
}

struct FolderWriter::Private {
	std::string folder;
	bool strict = false;
	FileDescriptor root;
	std::string cached_dir; // the folder of the last file, relative, and its descriptor
	FileDescriptor cached_fd;

	// The folder that holds `relative_path` (created when missing), and the file's name.
	std::optional<std::string> OpenParent(std::string_view relative_path, int* dir_fd, std::string* name) {
		std::string relative(relative_path);
		size_t slash = relative.rfind('/');
		std::string dir = (slash == std::string::npos) ? "" : relative.substr(0, slash);
		*name = (slash == std::string::npos) ? relative : relative.substr(slash + 1);
		std::string shown = JoinPath(folder, relative);
		if(name->empty() || *name == "." || *name == "..")
			return ErrorText(EINVAL, shown);
		if(dir != cached_dir || cached_fd.Get() == -1) {
			if(std::optional<std::string> error = OpenFoldersBelow(root.Get(), folder, SplitPath(dir), strict, false, false, &cached_fd)) {
				cached_fd.Reset();
				return error;
			}
			cached_dir = dir;
		}
		*dir_fd = cached_fd.Get();
		return std::nullopt;
	}

	// The existing folders on the way to `relative_path` (the installation folder first, the file's own
	// folder last), never through a link, and the file's name. Returns 0, or the errno that stopped it
	// (ENOTDIR for a link on the way).
	int OpenExistingParents(std::string_view relative_path, std::vector<FileDescriptor>* chain, std::string* name) {
		std::vector<std::string> names = SplitPath(relative_path);
		if(names.empty())
			return EINVAL;
		*name = names.back();
		names.pop_back();
		chain->clear();
		chain->emplace_back(fcntl(root.Get(), F_DUPFD_CLOEXEC, 0));
		for(const std::string& part : names) {
			if(part == "." || part == "..")
				return EINVAL;
			int fd = openat(chain->back().Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if(fd == -1)
				return (errno == ELOOP) ? ENOTDIR : errno;
			chain->emplace_back(fd);
		}
		return 0;
	}
};

FolderWriter::FolderWriter() : m_private(new Private) {}

FolderWriter::~FolderWriter() {
	delete m_private;
}

std::optional<std::string> FolderWriter::Open(const std::string& folder) {
	m_private->folder = folder;
	m_private->strict = IsElevated();
	m_private->cached_dir.clear();
	m_private->cached_fd.Reset();
	if(std::optional<std::string> error = OpenFolderPath(folder, m_private->strict, &m_private->root))
		return error;
	m_private->cached_fd.Reset(fcntl(m_private->root.Get(), F_DUPFD_CLOEXEC, 0));
	return std::nullopt;
}

std::optional<std::string> FolderWriter::WriteFile(std::string_view relative_path, const FileContents& contents, uint32_t mode,
	const std::function<void(uint64_t)>& written) {
	int dir_fd;
	std::string name;
	if(std::optional<std::string> error = m_private->OpenParent(relative_path, &dir_fd, &name))
		return error;
	return ReplaceFile(dir_fd, name, contents, mode, JoinPath(m_private->folder, relative_path), written);
}

bool FolderWriter::ReadFile(std::string_view relative_path, std::string* text) {
	std::vector<FileDescriptor> folders;
	std::string name;
	if(m_private->OpenExistingParents(relative_path, &folders, &name) != 0)
		return false;
	// Not blocking: a FIFO planted at the name would hold the open for ever; it is refused below.
	FileDescriptor fd(openat(folders.back().Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat info;
	if(fd.Get() == -1 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (64 << 20))
		return false;
	text->resize(size_t(info.st_size));
	return ReadAt(fd.Get(), 0, text->data(), text->size());
}

std::optional<std::string> FolderWriter::RemoveFile(std::string_view relative_path, bool* removed) {
	*removed = false;
	std::string shown = JoinPath(m_private->folder, relative_path);
	std::vector<FileDescriptor> folders;
	std::string name;
	if(int error = m_private->OpenExistingParents(relative_path, &folders, &name)) {
		// Not there any more, or not a folder of ours on the way: nothing to remove.
		if(error == ENOENT || error == ENOTDIR)
			return std::nullopt;
		return ErrorText(error, shown);
	}
	// Only files: a folder that has taken a listed name since is not ours to remove.
	if(unlinkat(folders.back().Get(), name.c_str(), 0) != 0) {
		if(errno == ENOENT || errno == EISDIR || errno == ENOTDIR)
			return std::nullopt;
		return ErrorText(errno, shown);
	}
	*removed = true;
	// Folders that held nothing else go too (removing one that is not empty fails, as it should).
	std::vector<std::string> names = SplitPath(relative_path);
	for(size_t i = folders.size() - 1; i > 0; --i) {
		if(unlinkat(folders[i - 1].Get(), names[i - 1].c_str(), AT_REMOVEDIR) != 0)
			break;
	}
	m_private->cached_dir.clear();
	m_private->cached_fd.Reset();
	return std::nullopt;
}

namespace {

std::optional<std::string> RemovePartialFilesIn(int dir_fd, const std::string& shown, int depth) {
	if(depth > 32)
		return std::nullopt;
	int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR* dir = (list_fd == -1) ? nullptr : fdopendir(list_fd);
	if(dir == nullptr) {
		if(list_fd != -1)
			close(list_fd);
		return ErrorText(errno, shown);
	}
	std::vector<std::string> partial, folders;
	while(struct dirent* entry = readdir(dir)) {
		std::string name = entry->d_name;
		if(name == "." || name == "..")
			continue;
		struct stat info;
		if(fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		size_t suffix = std::strlen(PARTIAL_SUFFIX);
		if(S_ISDIR(info.st_mode))
			folders.push_back(name);
		else if(name.size() > suffix + 1 && name[0] == '.' && name.compare(name.size() - suffix, suffix, PARTIAL_SUFFIX) == 0)
			partial.push_back(name);
	}
	std::optional<std::string> error;
	for(const std::string& name : partial) {
		if(unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT && !error)
			error = ErrorText(errno, shown + "/" + name);
	}
	for(const std::string& name : folders) {
		FileDescriptor sub(openat(dirfd(dir), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if(sub.Get() == -1)
			continue;
		std::optional<std::string> sub_error = RemovePartialFilesIn(sub.Get(), shown + "/" + name, depth + 1);
		if(sub_error && !error)
			error = sub_error;
	}
	closedir(dir);
	return error;
}

}

std::optional<std::string> FolderWriter::RemovePartialFiles() {
	return RemovePartialFilesIn(m_private->root.Get(), m_private->folder, 0);
}

ShortcutsOutcome CreateShortcuts(const std::string& folder, const std::string& program, const std::string& icon) {
	ShortcutsOutcome outcome;
	outcome.log_line = SHORTCUTS_DONE_TEXT;
	std::string entry = DesktopEntry(folder, program, icon);
	uid_t uid;
	if(!IsElevated()) {
		std::string home = AbsoluteEnvironment("HOME");
		if(home.empty()) {
			struct passwd* pw = getpwuid(getuid());
			if(pw == nullptr || pw->pw_dir == nullptr) {
				outcome.error = "The home folder is unknown.";
				return outcome;
			}
			home = pw->pw_dir;
		}
		std::string data_home = AbsoluteEnvironment("XDG_DATA_HOME"), config_home = AbsoluteEnvironment("XDG_CONFIG_HOME");
		outcome.error = WriteEntries(home, data_home.empty() ? home + "/.local/share" : data_home,
			config_home.empty() ? home + "/.config" : config_home, entry);
		return outcome;
	}
	if(!InvokingUser(&uid)) {
		// Root for nobody in particular (sudo, a root shell): the environment may name any home, and
		// writing there as root is what another account could exploit.
		outcome.log_line = "No shortcuts were created: the installer runs as root for no particular user. Each user who "
			"wants them adds a desktop entry for " + program + " to ~/.local/share/applications and to the desktop.";
		return outcome;
	}
	// Elevated for someone: written as that user, in a child process that has given up the rights, so
	// the entries belong to them and nothing in their home can redirect a write as root.
	outcome.error = RunAsUser(uid, [&entry](const struct passwd& user) {
		std::string home = user.pw_dir;
		return WriteEntries(home, home + "/.local/share", home + "/.config", entry);
	});
	return outcome;
}

std::optional<std::string> ProgramToElevate(int fd, const std::string& private_folder, std::string* program) {
	struct stat info;
	if(fstat(fd, &info) != 0)
		return ErrorText(errno, "");
	if(!S_ISREG(info.st_mode) || OthersCanChange(info, false)) {
		// Root would run these bytes: nobody but this user (or root) may be able to change them.
		char buffer[PATH_MAX + 1];
		ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
		std::string name = (n > 0) ? std::string(buffer, size_t(n)) : std::string("vistrel_installer");
		return "Another user can change the installer file " + name + OwnerAndMode(info) + ". Move it into a folder of your "
			"own (your home folder, for example), make it writable only by you (chmod go-w), and start it from there.";
	}
	// pkexec starts the worker by name. This name leads to the descriptor of the file that was checked,
	// whatever has since happened to the file's own path; the private folder is this user's alone.
	std::string link = JoinPath(private_folder, "vistrel_installer");
	std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
	if(symlink(target.c_str(), link.c_str()) != 0)
		return ErrorText(errno, link);
	*program = link;
	return std::nullopt;
}

bool SameFileName(std::string_view a, std::string_view b) {
	return a == b;
}

std::string JoinPath(const std::string& folder, std::string_view relative) {
	if(folder.empty())
		return std::string(relative);
	if(folder.back() == '/')
		return folder + std::string(relative);
	return folder + "/" + std::string(relative);
}

bool IsAbsolutePath(const std::string& path) {
	return !path.empty() && path[0] == '/';
}

ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments, const std::string&,
	const std::function<void()>& waiting) {
	ElevatedRun result;
	// pkexec runs the program directly with these arguments (no shell) after the system's
	// authorisation prompt; its own messages (and the worker's) arrive on the pipe.
	std::vector<std::string> argv_strings = {"pkexec", program};
	argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
	std::vector<char*> argv;
	for(std::string& s : argv_strings)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	int pipe_fds[2];
	if(pipe2(pipe_fds, O_CLOEXEC) != 0) {
		result.error = "Could not start the elevated installer: " + ErrorText(errno, "");
		return result;
	}
	FileDescriptor reader(pipe_fds[0]), writer(pipe_fds[1]);
	fcntl(reader.Get(), F_SETFL, O_NONBLOCK);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, writer.Get(), 2);
	pid_t pid;
	int error = posix_spawnp(&pid, "pkexec", &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	writer.Reset();
	if(error != 0) {
		result.error = (error == ENOENT) ? "Could not start the elevated installer: pkexec is not installed."
			: "Could not start the elevated installer (error " + std::to_string(error) + ").";
		return result;
	}
	std::string output;
	auto drain = [&]() {
		char buffer[4096];
		ssize_t n;
		while((n = read(reader.Get(), buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
			if(n > 0)
				output.append(buffer, size_t(n));
			if(output.size() > 65536)
				output.erase(0, output.size() - 16384);
		}
	};
	int status = 0;
	for(;;) {
		pid_t done = waitpid(pid, &status, WNOHANG);
		if(done == pid)
			break;
		if(done == -1 && errno != EINTR) {
			result.error = "Could not start the elevated installer (error " + std::to_string(errno) + ").";
			return result;
		}
		drain();
		if(waiting)
			waiting();
		usleep(50000);
	}
	drain();
	result.error_output = output;
	if(WIFSIGNALED(status)) {
		int signal = WTERMSIG(status);
		result.error = "The installation was interrupted: the elevated installer was ended by signal " + std::to_string(signal)
			+ " (" + strsignal(signal) + ").";
		return result;
	}
	result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
	// pkexec: 126 = the authorisation was dismissed or refused by the user, 127 = the program could not
	// be run (not authorised, no authentication agent, missing program), with its reason on stderr.
	if(result.exit_code == 126) {
		result.error = "Installation was cancelled - administrator privileges were declined.";
	} else if(result.exit_code == 127) {
		std::string reason = FirstLine(output);
		result.error = "Could not start the elevated installer: " + (reason.empty() ? "pkexec could not run it." : reason);
	}
	return result;
}

std::optional<std::string> MakePrivateFolder(std::string* folder) {
	std::string base = AbsoluteEnvironment("TMPDIR");
	if(base.empty())
		base = "/tmp";
	// Root runs the worker by a name in this folder: no other account may be able to rename or replace
	// anything on the way to it.
	char resolved[PATH_MAX];
	if(realpath(base.c_str(), resolved) == nullptr)
		return ErrorText(errno, base);
	base = resolved;
	FileDescriptor current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
	std::string shown = "/";
	std::vector<std::string> names = SplitPath(base);
	for(size_t i = 0; i <= names.size(); ++i) {
		if(i > 0) {
			shown = JoinPath(shown, names[i - 1]);
			current.Reset(openat(current.Get(), names[i - 1].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		}
		struct stat info;
		if(current.Get() == -1 || fstat(current.Get(), &info) != 0)
			return ErrorText(errno, shown);
		if(OthersCanChange(info, true))
			return "The temporary folder " + base + " is not safe for the elevated installer: another user can change " + shown
				+ OwnerAndMode(info) + ". Set TMPDIR to a folder of your own, or leave it unset.";
	}
	std::string pattern = JoinPath(base, "vistrel-install-XXXXXX");
	if(mkdtemp(pattern.data()) == nullptr)
		return ErrorText(errno, base);
	*folder = pattern;
	return std::nullopt;
}

void RemovePrivateFolder(const std::string& folder) {
	if(DIR* dir = opendir(folder.c_str())) {
		while(struct dirent* entry = readdir(dir)) {
			if(strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
				unlinkat(dirfd(dir), entry->d_name, 0);
		}
		closedir(dir);
	}
	rmdir(folder.c_str());
}

std::string ProcessId() {
	return std::to_string(getpid());
}

int CreateWorkerLog(const std::string& path, std::string* error) {
	size_t slash = path.rfind('/');
	std::string dir = (slash == 0) ? "/" : path.substr(0, slash), name = path.substr(slash + 1);
	if(name.empty() || name == "." || name == "..") {
		*error = ErrorText(EINVAL, path);
		return -1;
	}
	FileDescriptor dir_fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	struct stat info;
	if(dir_fd.Get() == -1 || fstat(dir_fd.Get(), &info) != 0) {
		*error = ErrorText(errno, dir);
		return -1;
	}
	uid_t owner = geteuid();
	bool for_user = InvokingUser(&owner);
	if(info.st_uid != owner || (info.st_mode & 077) != 0) {
		*error = "The log file's folder is not private: " + dir;
		return -1;
	}
	FileDescriptor fd(openat(dir_fd.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if(fd.Get() == -1) {
		*error = ErrorText(errno, path);
		return -1;
	}
	// The user's window reads it, whatever umask pkexec passed on: it becomes theirs.
	if((for_user ? fchown(fd.Get(), owner, (gid_t) -1) : fchmod(fd.Get(), 0644)) != 0) {
		*error = ErrorText(errno, path);
		unlinkat(dir_fd.Get(), name.c_str(), 0);
		return -1;
	}
	return fd.Release();
}

int OpenForReading(const std::string& path) {
	return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

long ReadSome(int fd, char* buffer, unsigned long size) {
	ssize_t n;
	do {
		n = read(fd, buffer, size);
	} while(n < 0 && errno == EINTR);
	return long(n);
}

void WriteAll(int fd, std::string_view text) {
	WriteContents(fd, FileContents::Text(text), nullptr);
}

void* LoadLibraryFromFile(const char* name, int fd, uint64_t offset, uint64_t size, std::string* error) {
	FileDescriptor file(memfd_create(name, MFD_CLOEXEC));
	if(file.Get() == -1) {
		*error = ErrorText(errno, name);
		return nullptr;
	}
	if(!WriteContents(file.Get(), FileContents::Range(fd, offset, size), nullptr)) {
		*error = ErrorText(errno, name);
		return nullptr;
	}
	// Global, so that a library loaded later that needs this one by its name gets this copy.
	std::string path = "/proc/self/fd/" + std::to_string(file.Get());
	void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
	if(library == nullptr) {
		*error = std::string(name) + ": " + dlerror();
		return nullptr;
	}
	// The descriptor stays open for good: the loader knows the library by this path, and a second
	// library loaded through the same number would be taken for this one.
	file.Release();
	return library;
}

void* FindLibrarySymbol(void* library, const char* name) {
	return dlsym(library, name);
}

void CloseFile(int fd) {
	close(fd);
}

std::vector<std::string> Arguments(int argc, char* argv[]) {
	return std::vector<std::string>(argv + 1, argv + argc);
}

void WriteStandardOutput(std::string_view text) {
	std::fwrite(text.data(), 1, text.size(), stdout);
}

void ReportWorkerError(const std::string&, const std::string& text) {
	// pkexec passes the worker's error output to the window's pipe.
	std::fprintf(stderr, "vistrel_installer: %s\n", text.c_str());
}

void ReportError(const std::string&, const std::string& text) {
	std::fprintf(stderr, "vistrel_installer: %s\n", text.c_str());
}

}
