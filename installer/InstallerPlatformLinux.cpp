#include "InstallerPlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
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

// Where bytes of this program's image lie in its file, so the kernel can copy them from there
// (copy_file_range) without mapping them in and copying them through this process.
class ImageFile {
private:
	struct Segment {
		uintptr_t start, end;
		off_t offset;
	};
	std::vector<Segment> m_segments;
	int m_fd = -1;

public:
	ImageFile() {
		m_fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
		dl_iterate_phdr([](struct dl_phdr_info* info, size_t, void* self) {
			// The first object is the program itself.
			for(int i = 0; i < info->dlpi_phnum; ++i) {
				const ElfW(Phdr)& header = info->dlpi_phdr[i];
				if(header.p_type == PT_LOAD) {
					uintptr_t start = info->dlpi_addr + header.p_vaddr;
					static_cast<ImageFile*>(self)->m_segments.push_back({start, start + header.p_filesz, off_t(header.p_offset)});
				}
			}
			return 1;
		}, this);
	}
	~ImageFile() {
		if(m_fd != -1)
			close(m_fd);
	}
	ImageFile(const ImageFile&) = delete;
	ImageFile& operator=(const ImageFile&) = delete;

	// The descriptor of the program file and the offset of `data` in it, if all `size` bytes are there.
	bool Find(const unsigned char* data, uint64_t size, int* fd, off_t* offset) const {
		uintptr_t address = reinterpret_cast<uintptr_t>(data);
		for(const Segment& segment : m_segments) {
			if(m_fd != -1 && address >= segment.start && address + size <= segment.end) {
				*fd = m_fd;
				*offset = segment.offset + off_t(address - segment.start);
				return true;
			}
		}
		return false;
	}

	static const ImageFile& Get() {
		static ImageFile s_instance;
		return s_instance;
	}
};

bool WriteEverything(int fd, const unsigned char* data, uint64_t size, const std::function<void(uint64_t)>& written) {
	// Pieces of a few MiB: progress moves smoothly and each write stays cheap to interrupt.
	constexpr uint64_t PIECE = 4 << 20;
	int image_fd;
	off_t image_offset;
	if(size > 0 && ImageFile::Get().Find(data, size, &image_fd, &image_offset)) {
		while(size > 0) {
			ssize_t n = copy_file_range(image_fd, &image_offset, fd, nullptr, size_t(std::min(size, PIECE)), 0);
			if(n < 0 && errno == EINTR)
				continue;
			if(n <= 0)
				break; // not supported here (or a short file): the rest goes through write()
			data += n;
			size -= uint64_t(n);
			if(written)
				written(uint64_t(n));
		}
	}
	while(size > 0) {
		ssize_t n = write(fd, data, size_t(std::min(size, PIECE)));
		if(n < 0) {
			if(errno == EINTR)
				continue;
			return false;
		}
		data += n;
		size -= uint64_t(n);
		if(written)
			written(uint64_t(n));
	}
	return true;
}

// Writes `data` as the file `name` in the folder `dir_fd`: a new file beside it, renamed over it.
// A symbolic link at `name` is replaced, never followed. `shown_path` names the file in errors.
std::optional<std::string> ReplaceFile(int dir_fd, const std::string& name, const unsigned char* data, uint64_t size,
	uint32_t mode, const std::string& shown_path, const std::function<void(uint64_t)>& written) {
	std::string temporary = "." + name + ".vistrel-new";
	unlinkat(dir_fd, temporary.c_str(), 0); // left over from an interrupted installation
	int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if(fd == -1)
		return ErrorText(errno, shown_path);
	int error = 0;
	if(!WriteEverything(fd, data, size, written) || fchmod(fd, mode) != 0)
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

// Creates (mode 0755) or opens the folder `name` inside `dir_fd` without following a symbolic link.
int OpenSubfolder(int dir_fd, const std::string& name, int* error) {
	if(mkdirat(dir_fd, name.c_str(), 0755) == 0) {
		// The umask may have taken bits off; an installation must be readable by every user.
		fchmodat(dir_fd, name.c_str(), 0755, 0);
	} else if(errno != EEXIST) {
		*error = errno;
		return -1;
	}
	int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if(fd == -1)
		*error = (errno == ELOOP) ? ENOTDIR : errno;
	return fd;
}

std::optional<std::string> CreateFoldersIn(int base_fd, const std::string& base_path, const std::string& relative, int* result_fd) {
	FileDescriptor current(dup(base_fd));
	std::string shown = base_path;
	size_t start = 0;
	while(start < relative.size()) {
		size_t end = relative.find('/', start);
		if(end == std::string::npos)
			end = relative.size();
		std::string name = relative.substr(start, end - start);
		start = end + 1;
		if(name.empty())
			continue;
		shown = JoinPath(shown, name);
		if(name == "." || name == "..")
			return ErrorText(EINVAL, shown);
		int error = 0;
		int fd = OpenSubfolder(current.Get(), name, &error);
		if(fd == -1)
			return ErrorText(error, shown);
		current.Reset(fd);
	}
	*result_fd = dup(current.Get());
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
	FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if(dir.Get() == -1)
		return ErrorText(errno, folder);
	return ReplaceFile(dir.Get(), "vistrel.desktop", reinterpret_cast<const unsigned char*>(text.data()), text.size(),
		mode, JoinPath(folder, "vistrel.desktop"), nullptr);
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

// The user an elevated installer works for: pkexec names the user who asked.
bool InvokingUser(uid_t* uid) {
	const char* text = getenv("PKEXEC_UID");
	if(geteuid() != 0 || text == nullptr || *text == '\0')
		return false;
	char* end = nullptr;
	errno = 0;
	unsigned long value = std::strtoul(text, &end, 10);
	if(errno != 0 || *end != '\0' || value > UINT_MAX)
		return false;
	*uid = uid_t(value);
	return true;
}

}

bool IsElevated() {
	return geteuid() == 0;
}

std::optional<std::string> CreateFolders(const std::string& folder) {
	if(folder.empty())
		return ErrorText(ENOENT, folder);
	std::string prefix;
	size_t start = 0;
	while(start <= folder.size()) {
		size_t end = folder.find('/', start);
		if(end == std::string::npos)
			end = folder.size();
		prefix = folder.substr(0, end);
		start = end + 1;
		if(prefix.empty() || prefix.back() == '/')
			continue;
		if(mkdir(prefix.c_str(), 0755) == 0) {
			chmod(prefix.c_str(), 0755);
		} else if(errno != EEXIST) {
			return ErrorText(errno, prefix);
		}
	}
	struct stat info;
	if(stat(folder.c_str(), &info) != 0)
		return ErrorText(errno, folder);
	if(!S_ISDIR(info.st_mode))
		return ErrorText(ENOTDIR, folder);
	return std::nullopt;
}

bool CanWriteIn(const std::string& folder) {
	std::string path = JoinPath(folder, ".vistrel-write-test");
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
	if(fd == -1)
		return false;
	close(fd);
	unlink(path.c_str());
	return true;
}

struct FolderWriter::Private {
	std::string folder;
	FileDescriptor root;
	std::string cached_dir; // the folder of the last file, relative, and its descriptor
	FileDescriptor cached_fd;
};

FolderWriter::FolderWriter() : m_private(new Private) {}

FolderWriter::~FolderWriter() {
	delete m_private;
}

std::optional<std::string> FolderWriter::Open(const std::string& folder) {
	m_private->folder = folder;
	m_private->root.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if(m_private->root.Get() == -1)
		return ErrorText(errno, folder);
	m_private->cached_dir.clear();
	m_private->cached_fd.Reset(dup(m_private->root.Get()));
	return std::nullopt;
}

std::optional<std::string> FolderWriter::WriteFile(std::string_view relative_path, const unsigned char* data, uint64_t size,
	uint32_t mode, const std::function<void(uint64_t)>& written) {
	std::string relative(relative_path);
	size_t slash = relative.rfind('/');
	std::string dir = (slash == std::string::npos) ? "" : relative.substr(0, slash);
	std::string name = (slash == std::string::npos) ? relative : relative.substr(slash + 1);
	std::string shown = JoinPath(m_private->folder, relative);
	if(name.empty() || name == "." || name == "..")
		return ErrorText(EINVAL, shown);
	if(dir != m_private->cached_dir || m_private->cached_fd.Get() == -1) {
		int fd = -1;
		if(std::optional<std::string> error = CreateFoldersIn(m_private->root.Get(), m_private->folder, dir, &fd))
			return error;
		m_private->cached_fd.Reset(fd);
		m_private->cached_dir = dir;
	}
	return ReplaceFile(m_private->cached_fd.Get(), name, data, size, mode, shown, written);
}

std::optional<std::string> CreateShortcuts(const std::string& folder, const std::string& program, const std::string& icon) {
	std::string entry = DesktopEntry(folder, program, icon);
	uid_t uid;
	if(!InvokingUser(&uid) || uid == 0) {
		std::string home = AbsoluteEnvironment("HOME");
		if(home.empty()) {
			struct passwd* pw = getpwuid(getuid());
			if(pw == nullptr || pw->pw_dir == nullptr)
				return std::string("The home folder is unknown.");
			home = pw->pw_dir;
		}
		std::string data_home = AbsoluteEnvironment("XDG_DATA_HOME"), config_home = AbsoluteEnvironment("XDG_CONFIG_HOME");
		return WriteEntries(home, data_home.empty() ? home + "/.local/share" : data_home,
			config_home.empty() ? home + "/.config" : config_home, entry);
	}

	// Elevated for someone: write as that user, in a child process that has given up the rights,
	// so the entries belong to them and nothing in their home can redirect a write as root.
	struct passwd* pw = getpwuid(uid);
	if(pw == nullptr)
		return "Unknown user id " + std::to_string(uid) + ".";
	std::string name = pw->pw_name, home = pw->pw_dir;
	gid_t gid = pw->pw_gid;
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
		if(initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
			error = ErrorText(errno, "");
		else
			error = WriteEntries(home, home + "/.local/share", home + "/.config", entry);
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

bool OwnProgramPath(std::string* path, std::string* error) {
	char buffer[PATH_MAX + 1];
	ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
	if(n < 0) {
		*error = ErrorText(errno, "/proc/self/exe");
		return false;
	}
	path->assign(buffer, size_t(n));
	return true;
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

ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments, const std::function<void()>& waiting) {
	ElevatedRun result;
	// pkexec runs the program directly with these arguments (no shell) after the system's
	// authorisation prompt.
	std::vector<std::string> argv_strings = {"pkexec", program};
	argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
	std::vector<char*> argv;
	for(std::string& s : argv_strings)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	pid_t pid;
	int error = posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ);
	if(error == ENOENT) {
		result.error = "Could not start the elevated installer.";
		return result;
	}
	if(error != 0) {
		result.error = "Could not start the elevated installer (error " + std::to_string(error) + ").";
		return result;
	}
	int status = 0;
	for(;;) {
		pid_t done = waitpid(pid, &status, WNOHANG);
		if(done == pid)
			break;
		if(done == -1 && errno != EINTR) {
			result.error = "Could not start the elevated installer (error " + std::to_string(errno) + ").";
			return result;
		}
		if(waiting)
			waiting();
		usleep(50000);
	}
	if(WIFEXITED(status)) {
		result.exit_code = WEXITSTATUS(status);
		// pkexec: 126 = the prompt was dismissed, 127 = not authorised.
		if(result.exit_code == 126 || result.exit_code == 127)
			result.error = "Installation was cancelled - administrator privileges were declined.";
	} else {
		result.exit_code = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
	}
	return result;
}

std::optional<std::string> MakePrivateFolder(std::string* folder) {
	std::string base = AbsoluteEnvironment("TMPDIR");
	if(base.empty())
		base = "/tmp";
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
	FileDescriptor dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	struct stat info;
	if(dir_fd.Get() == -1 || fstat(dir_fd.Get(), &info) != 0) {
		*error = ErrorText(errno, dir);
		return -1;
	}
	uid_t owner = getuid();
	InvokingUser(&owner);
	if(info.st_uid != owner || (info.st_mode & 077) != 0) {
		*error = "The log file's folder is not private: " + dir;
		return -1;
	}
	int fd = openat(dir_fd.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if(fd == -1)
		*error = ErrorText(errno, path);
	return fd;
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
	WriteEverything(fd, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr);
}

void* LoadLibraryFromMemory(const char* name, const unsigned char* data, uint64_t size, std::string* error) {
	FileDescriptor file(memfd_create(name, MFD_CLOEXEC));
	if(file.Get() == -1) {
		*error = ErrorText(errno, name);
		return nullptr;
	}
	if(!WriteEverything(file.Get(), data, size, nullptr)) {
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

}
