// The installer's Windows side: files through the Win32 file API (long paths, no reparse point followed
// where administrator rights are at stake), the token's elevation, the consent prompt through
// ShellExecuteExW, and shortcuts through the shell's link object.
#include "InstallerPlatform.h"
#include "WindowsText.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace installer_platform {

const char* const DEFAULT_FOLDER = "C:\\Program Files\\Vistrel";
const char* const ELEVATION_LOG_TEXT = "Administrator privileges are required for this folder.\n"
	"Windows will ask for permission to continue ...\n";
const char* const SHORTCUTS_DONE_TEXT = "Created desktop and Start menu shortcuts.";
const char* const PROGRAM_FILE = "vistrel.exe";
const char* const ICON_FILE = "vistrel.exe";

std::wstring Wide(std::string_view text) {
	if(text.empty())
		return std::wstring();
	int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
	if(size <= 0)
		return std::wstring();
	std::wstring wide(size_t(size), L'\0');
	MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), size);
	return wide;
}

std::string Utf8(std::wstring_view text) {
	if(text.empty())
		return std::string();
	int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
	std::string utf8(size_t(std::max(size, 0)), '\0');
	WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr, nullptr);
	return utf8;
}

std::string SystemText(unsigned long error) {
	wchar_t* buffer = nullptr;
	DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
		nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
	std::string text = (length != 0) ? Utf8(std::wstring_view(buffer, length)) : std::string();
	LocalFree(buffer);
	while(!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
		text.pop_back();
	if(text.empty())
		text = "Error " + std::to_string(error);
	return text;
}

std::wstring QuoteArgument(std::wstring_view argument) {
	std::wstring quoted = L"\"";
	size_t backslashes = 0;
	for(wchar_t c : argument) {
		if(c == L'\\') {
			++backslashes;
			continue;
		}
		quoted.append((c == L'"') ? backslashes * 2 + 1 : backslashes, L'\\');
		backslashes = 0;
		quoted += c;
	}
	quoted.append(backslashes * 2, L'\\');
	return quoted + L"\"";
}

namespace {

const wchar_t* const PARTIAL_SUFFIX = L".vistrel-new";
// Folders the elevated installer creates get this access list instead of their parent's: full control
// for administrators and the system, reading and running for users (as Program Files has). A folder
// created under C:\ would otherwise inherit the right of every user to change it.
const wchar_t* const PROTECTED_FOLDER_SDDL = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// A file in use (a recorder still running from the folder) gets a text that tells the user what to do.
std::string InstallErrorText(DWORD error, const std::string& path) {
	if(error == ERROR_SHARING_VIOLATION)
		return "A file is in use. Please close Vistrel (and any running recordings) and try again.";
	std::string text = SystemText(error);
	if(!path.empty())
		text += ": " + path;
	return text;
}

// A path for the wide file functions: "\\?\" in front of an absolute one, so that names longer than
// MAX_PATH work and nothing in them is reinterpreted.
std::wstring LongPath(const std::string& path) {
	std::wstring wide = Wide(path);
	std::replace(wide.begin(), wide.end(), L'/', L'\\');
	if(wide.rfind(L"\\\\?\\", 0) == 0)
		return wide;
	if(wide.rfind(L"\\\\", 0) == 0)
		return L"\\\\?\\UNC\\" + wide.substr(2);
	if(wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\')
		return L"\\\\?\\" + wide;
	return wide;
}

class Handle {
private:
	HANDLE m_handle;
public:
	explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
	~Handle() { Reset(); }
	Handle(const Handle&) = delete;
	Handle& operator=(const Handle&) = delete;
	Handle(Handle&& other) noexcept : m_handle(other.Release()) {}
	Handle& operator=(Handle&& other) noexcept {
		Reset(other.Release());
		return *this;
	}
	void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
		if(m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr)
			CloseHandle(m_handle);
		m_handle = handle;
	}
	HANDLE Get() const { return m_handle; }
	bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
	HANDLE Release() {
		HANDLE handle = m_handle;
		m_handle = INVALID_HANDLE_VALUE;
		return handle;
	}
};

template<typename T>
struct LocalMemory {
	T* pointer = nullptr;
	~LocalMemory() { LocalFree(pointer); }
};

// The account this process runs as.
std::vector<BYTE> TokenUser() {
	std::vector<BYTE> buffer;
	HANDLE token;
	if(!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return buffer;
	DWORD size = 0;
	GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
	buffer.resize(size);
	if(size == 0 || !GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size))
		buffer.clear();
	CloseHandle(token);
	return buffer;
}

// The accounts that may change what an elevated installation writes: administrators, the system, the
// Windows installer service and this process's own user. Everybody else is assumed to be an attacker.
bool IsTrustedSid(PSID sid) {
	if(sid == nullptr || !IsValidSid(sid))
		return false;
	for(WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid})
		if(IsWellKnownSid(sid, type))
			return true;
	static const std::vector<BYTE> s_trusted_installer = []() {
		std::vector<BYTE> sid;
		PSID converted = nullptr;
		if(ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &converted)) {
			sid.assign(static_cast<BYTE*>(converted), static_cast<BYTE*>(converted) + GetLengthSid(converted));
			LocalFree(converted);
		}
		return sid;
	}();
	if(!s_trusted_installer.empty() && EqualSid(sid, PSID(s_trusted_installer.data())))
		return true;
	static const std::vector<BYTE> s_user = TokenUser();
	return !s_user.empty() && EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(s_user.data())->User.Sid);
}

std::string SidText(PSID sid) {
	LocalMemory<wchar_t> text;
	if(sid == nullptr || !ConvertSidToStringSidW(sid, &text.pointer))
		return "unknown";
	wchar_t name[256], domain[256];
	DWORD name_size = 256, domain_size = 256;
	SID_NAME_USE use;
	if(LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
		return Utf8(domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
	return Utf8(text.pointer);
}

// Whether a folder on the way to (or inside) an elevated installation is one that no other account can
// change: owned by a trusted account, and its access list grants nobody else the right to remove,
// rename or re-permission what is in it. Above the installation folder others may add entries of
// their own (as every user may in C:\): the next folder must pass on its own. The installation folder
// and the folders below it also let nobody else add a file (a DLL placed beside the program would be
// loaded by it).
std::optional<std::string> CheckTrusted(HANDLE folder, const std::string& shown, bool above_installation) {
	PSID owner = nullptr;
	PACL dacl = nullptr;
	LocalMemory<void> descriptor;
	DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
		nullptr, &dacl, nullptr, &descriptor.pointer);
	if(error != ERROR_SUCCESS)
		return InstallErrorText(error, shown);
	const std::string refusal = "Refusing to install with administrator rights through a folder that another user can change: " + shown;
	if(!IsTrustedSid(owner))
		return refusal + " (owner " + SidText(owner) + ")";
	if(dacl == nullptr)
		return refusal + " (no access list: everybody may change it)";
	DWORD dangerous = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;
	if(!above_installation)
		dangerous |= FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;
	for(DWORD i = 0; i < dacl->AceCount; ++i) {
		ACE_HEADER* header;
		if(!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
			continue;
		// Only grants count (a denial can only take rights away); an inherit-only entry applies to what
		// is created inside, which is checked on its own.
		if(header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
			continue;
		auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
		PSID sid = PSID(&ace->SidStart);
		if(IsTrustedSid(sid) || (ace->Mask & dangerous) == 0)
			continue;
		char mask[16];
		std::snprintf(mask, sizeof(mask), "0x%lx", static_cast<unsigned long>(ace->Mask));
		return refusal + " (" + SidText(sid) + " has the rights " + mask + ")";
	}
	return std::nullopt;
}

// Opens an existing folder so that it can be neither renamed nor removed while the handle is held.
// With `follow_links` false a reparse point (a junction or symbolic link) is refused, not followed.
Handle OpenFolder(const std::wstring& path, bool follow_links, DWORD* error) {
	DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
	Handle folder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
		FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
	if(!folder.Valid()) {
		*error = GetLastError();
		return folder;
	}
	BY_HANDLE_FILE_INFORMATION info;
	if(!GetFileInformationByHandle(folder.Get(), &info)) {
		*error = GetLastError();
		folder.Reset();
	} else if((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
		*error = ERROR_DIRECTORY;
		folder.Reset();
	} else if(!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
		*error = ERROR_CANT_ACCESS_FILE;
		folder.Reset();
	}
	return folder;
}

// Creates one folder; elevated with the protected access list. An existing folder is no error.
DWORD CreateOneFolder(const std::wstring& path, bool strict) {
	SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
	LocalMemory<void> descriptor;
	if(strict) {
		if(!ConvertStringSecurityDescriptorToSecurityDescriptorW(PROTECTED_FOLDER_SDDL, SDDL_REVISION_1, &descriptor.pointer, nullptr))
			return GetLastError();
		attributes.lpSecurityDescriptor = descriptor.pointer;
	}
	if(CreateDirectoryW(path.c_str(), &attributes))
		return ERROR_SUCCESS;
	DWORD error = GetLastError();
	return (error == ERROR_ALREADY_EXISTS) ? ERROR_SUCCESS : error;
}

// Creates (unless `create` is false) and opens one folder; elevated (`strict`) also checks it.
std::optional<std::string> MakeFolder(const std::string& path, bool create, bool strict, bool above_installation, Handle* folder) {
	if(create) {
		if(DWORD error = CreateOneFolder(LongPath(path), strict))
			return InstallErrorText(error, path);
	}
	DWORD error = ERROR_SUCCESS;
	*folder = OpenFolder(LongPath(path), !strict, &error);
	if(!folder->Valid())
		return InstallErrorText(error, path);
	if(strict)
		return CheckTrusted(folder->Get(), path, above_installation);
	return std::nullopt;
}

// The root of an absolute path ("C:\", "\\server\share\") and the names below it.
bool SplitAbsolute(const std::string& path, std::string* root, std::vector<std::string>* names) {
	std::string p = path;
	std::replace(p.begin(), p.end(), '/', '\\');
	size_t start;
	if(p.size() >= 3 && p[1] == ':' && p[2] == '\\') {
		start = 3;
	} else if(p.rfind("\\\\", 0) == 0) {
		size_t server_end = p.find('\\', 2);
		if(server_end == std::string::npos || server_end == 2)
			return false;
		size_t share_end = p.find('\\', server_end + 1);
		start = (share_end == std::string::npos) ? p.size() : share_end + 1;
		if(share_end == server_end + 1)
			return false;
	} else {
		return false;
	}
	*root = p.substr(0, start);
	if(root->back() != '\\')
		*root += '\\';
	names->clear();
	while(start < p.size()) {
		size_t end = p.find('\\', start);
		if(end == std::string::npos)
			end = p.size();
		if(end > start)
			names->push_back(p.substr(start, end - start));
		start = end + 1;
	}
	return true;
}

// Opens (creating what is missing) every folder from the root of `folder` down to it. `strict` (with
// administrator rights): no reparse point on the way, each folder trusted, created folders protected;
// the handles are kept so that nothing on the way can be renamed or replaced.
std::optional<std::string> OpenFolderChain(const std::string& folder, bool strict, std::vector<Handle>* chain) {
	std::string root;
	std::vector<std::string> names;
	if(!SplitAbsolute(folder, &root, &names))
		return InstallErrorText(ERROR_BAD_PATHNAME, folder);
	std::string shown = root;
	chain->clear();
	for(size_t i = 0; i <= names.size(); ++i) {
		if(i > 0)
			shown += (shown.back() == '\\' ? "" : "\\") + names[i - 1];
		Handle handle;
		if(std::optional<std::string> error = MakeFolder(shown, i > 0, strict, i < names.size(), &handle))
			return error;
		chain->push_back(std::move(handle));
	}
	return std::nullopt;
}

std::string Dirname(std::string_view relative) {
	size_t slash = relative.rfind('/');
	return (slash == std::string_view::npos) ? std::string() : std::string(relative.substr(0, slash));
}

std::string Basename(std::string_view relative) {
	size_t slash = relative.rfind('/');
	return std::string((slash == std::string_view::npos) ? relative : relative.substr(slash + 1));
}

bool WriteWhole(HANDLE file, const void* data, size_t size) {
	const char* bytes = static_cast<const char*>(data);
	while(size > 0) {
		DWORD chunk = DWORD(std::min<size_t>(size, 1 << 30)), written = 0;
		if(!::WriteFile(file, bytes, chunk, &written, nullptr) || written == 0)
			return false;
		bytes += written;
		size -= written;
	}
	return true;
}

// Copies `contents` into the open file; false with GetLastError() set on failure.
bool WriteContents(HANDLE file, const FileContents& contents, const std::function<void(uint64_t)>& written) {
	if(contents.bytes != nullptr) {
		if(!WriteWhole(file, contents.bytes, size_t(contents.size)))
			return false;
		if(written)
			written(contents.size);
		return true;
	}
	std::vector<char> buffer(1 << 20);
	for(uint64_t done = 0; done < contents.size;) {
		size_t chunk = size_t(std::min<uint64_t>(buffer.size(), contents.size - done));
		if(!ReadAt(contents.fd, contents.offset + done, buffer.data(), chunk)) {
			if(GetLastError() == ERROR_SUCCESS)
				SetLastError(ERROR_HANDLE_EOF);
			return false;
		}
		if(!WriteWhole(file, buffer.data(), chunk))
			return false;
		done += chunk;
		if(written)
			written(chunk);
	}
	return true;
}

HANDLE OsHandle(int fd) {
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int FdFromHandle(Handle handle, int flags) {
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), flags);
	if(fd != -1)
		handle.Release();
	return fd;
}

std::string KnownFolder(REFKNOWNFOLDERID id, std::string* error) {
	wchar_t* path = nullptr;
	HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
	std::string utf8 = SUCCEEDED(result) ? Utf8(path) : std::string();
	CoTaskMemFree(path);
	if(FAILED(result))
		*error = SystemText(DWORD(result));
	return utf8;
}

std::optional<std::string> SaveShortcut(const std::string& link, const std::string& program, const std::string& folder,
	const std::string& icon) {
	IShellLinkW* shell_link = nullptr;
	HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
		reinterpret_cast<void**>(&shell_link));
	if(FAILED(result))
		return SystemText(DWORD(result));
	IPersistFile* file = nullptr;
	std::wstring wide_program = Wide(program), wide_folder = Wide(folder), wide_icon = Wide(icon), wide_link = Wide(link);
	if(SUCCEEDED(result = shell_link->SetPath(wide_program.c_str()))
		&& SUCCEEDED(result = shell_link->SetWorkingDirectory(wide_folder.c_str()))
		&& SUCCEEDED(result = shell_link->SetIconLocation(wide_icon.c_str(), 0))
		&& SUCCEEDED(result = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
		result = file->Save(wide_link.c_str(), TRUE);
	if(file != nullptr)
		file->Release();
	shell_link->Release();
	if(FAILED(result))
		return SystemText(DWORD(result)) + ": " + link;
	return std::nullopt;
}

}

bool IsElevated() {
	HANDLE token;
	if(!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return false;
	TOKEN_ELEVATION elevation = {};
	DWORD size = 0;
	bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) && elevation.TokenIsElevated != 0;
	CloseHandle(token);
	return elevated;
}

std::optional<std::string> CleanFolderPath(const std::string& folder, std::string* clean) {
	if(folder.empty())
		return std::string("No installation folder was given.");
	if(std::any_of(folder.begin(), folder.end(), [](char c) { return (unsigned char) c < 0x20 || c == 0x7f; }))
		return std::string("The folder name contains a line break or another control character.");
	std::wstring wide = Wide(folder);
	if(wide.empty())
		return std::string("The folder name is not valid UTF-8 text.");
	// Relative names are taken from the current folder; "." and ".." are resolved by name.
	DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
	std::wstring full(size, L'\0');
	if(size == 0 || (size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr)) == 0 || size >= full.size())
		return InstallErrorText(GetLastError(), folder);
	full.resize(size);
	// A name given in the long form ("\\?\C:\...", "\\?\UNC\server\share\...") is turned into the usual one.
	if(full.rfind(L"\\\\?\\UNC\\", 0) == 0)
		full = L"\\\\" + full.substr(8);
	else if(full.rfind(L"\\\\?\\", 0) == 0)
		full = full.substr(4);
	std::string result = Utf8(full);
	std::string root;
	std::vector<std::string> names;
	if(!SplitAbsolute(result, &root, &names))
		return InstallErrorText(ERROR_BAD_PATHNAME, folder);
	*clean = root;
	for(size_t i = 0; i < names.size(); ++i)
		*clean += (i == 0 ? "" : "\\") + names[i];
	return std::nullopt;
}

std::optional<std::string> CreateFolders(const std::string& folder) {
	std::string clean;
	if(std::optional<std::string> error = CleanFolderPath(folder, &clean))
		return error;
	std::vector<Handle> chain;
	return OpenFolderChain(clean, false, &chain);
}

bool CanWriteIn(const std::string& folder) {
	Handle file(CreateFileW(LongPath(JoinPath(folder, ".vistrel-write-test")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
		FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
	return file.Valid();
}

int OpenOwnProgramFile(std::string* error) {
	std::string path;
	if(!OwnProgramPath(&path, error))
		return -1;
	Handle file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
	if(!file.Valid()) {
		*error = InstallErrorText(GetLastError(), path);
		return -1;
	}
	int fd = FdFromHandle(std::move(file), _O_RDONLY | _O_BINARY);
	if(fd == -1)
		*error = "The installer's own file could not be opened: " + path;
	return fd;
}

uint64_t FileSize(int fd) {
	LARGE_INTEGER size;
	return GetFileSizeEx(OsHandle(fd), &size) ? uint64_t(size.QuadPart) : 0;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
	HANDLE file = OsHandle(fd);
	char* bytes = static_cast<char*>(buffer);
	while(size > 0) {
		// The offset goes with each read: threads may read the same file at once.
		OVERLAPPED position = {};
		position.Offset = DWORD(offset);
		position.OffsetHigh = DWORD(offset >> 32);
		DWORD chunk = DWORD(std::min<size_t>(size, 1 << 30)), done = 0;
		if(!::ReadFile(file, bytes, chunk, &done, &position) || done == 0)
			return false;
		bytes += done;
		size -= done;
		offset += done;
	}
	return true;
}

struct FolderWriter::Private {
	std::string folder;
	bool strict = false;
	std::vector<Handle> chain; // the root down to the installation folder, held

	std::string Path(std::string_view relative) const { return JoinPath(folder, relative); }

	// Creates the folders of `relative_dir` below the installation folder; elevated never through a
	// reparse point and each one trusted.
	std::optional<std::string> MakeFolders(const std::string& relative_dir) {
		std::string shown = folder;
		size_t start = 0;
		while(start < relative_dir.size()) {
			size_t end = relative_dir.find('/', start);
			if(end == std::string::npos)
				end = relative_dir.size();
			shown = JoinPath(shown, relative_dir.substr(start, end - start));
			start = end + 1;
			Handle handle;
			if(std::optional<std::string> error = MakeFolder(shown, true, strict, false, &handle))
				return error;
		}
		return std::nullopt;
	}

	std::optional<std::string> RemovePartialFilesIn(const std::string& dir, int depth) {
		if(depth > 32)
			return std::nullopt;
		WIN32_FIND_DATAW entry;
		HANDLE search = FindFirstFileExW(LongPath(dir + "\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
		if(search == INVALID_HANDLE_VALUE)
			return std::nullopt;
		std::optional<std::string> result;
		do {
			std::wstring name = entry.cFileName;
			if(name == L"." || name == L"..")
				continue;
			std::string path = JoinPath(dir, Utf8(name));
			bool is_link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
			if((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
				if(!is_link)
					result = RemovePartialFilesIn(path, depth + 1);
			} else if(name.size() > wcslen(PARTIAL_SUFFIX) + 1 && name[0] == L'.'
				&& name.compare(name.size() - wcslen(PARTIAL_SUFFIX), std::wstring::npos, PARTIAL_SUFFIX) == 0) {
				if(!DeleteFileW(LongPath(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
					result = InstallErrorText(GetLastError(), path);
			}
		} while(!result && FindNextFileW(search, &entry));
		FindClose(search);
		return result;
	}
};

FolderWriter::FolderWriter() : m_private(new Private) {}

FolderWriter::~FolderWriter() {
	delete m_private;
}

std::optional<std::string> FolderWriter::Open(const std::string& folder) {
	m_private->folder = folder;
	m_private->strict = IsElevated();
	return OpenFolderChain(folder, m_private->strict, &m_private->chain);
}

std::optional<std::string> FolderWriter::WriteFile(std::string_view relative_path, const FileContents& contents, uint32_t,
	const std::function<void(uint64_t)>& written) {
	std::string name = Basename(relative_path), dir = Dirname(relative_path);
	std::string target = m_private->Path(relative_path);
	if(name.empty() || name == "." || name == "..")
		return InstallErrorText(ERROR_INVALID_NAME, target);
	if(std::optional<std::string> error = m_private->MakeFolders(dir))
		return error;
	std::string partial = m_private->Path(dir.empty() ? "." + name + Utf8(PARTIAL_SUFFIX) : dir + "/." + name + Utf8(PARTIAL_SUFFIX));

	// A file that a running program holds (the recorder started from this folder) stops the
	// installation with a text that says so, rather than half replacing the program's files.
	{
		Handle existing(CreateFileW(LongPath(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
			nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
		if(!existing.Valid() && GetLastError() == ERROR_SHARING_VIOLATION)
			return InstallErrorText(ERROR_SHARING_VIOLATION, target);
	}

	// The new contents go into a partial file beside the target, which then replaces it whole: an
	// interrupted installation never leaves a half-written program or library.
	std::wstring partial_path = LongPath(partial), target_path = LongPath(target);
	if(!DeleteFileW(partial_path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
		return InstallErrorText(GetLastError(), partial);
	Handle file(CreateFileW(partial_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
		FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	if(!file.Valid())
		return InstallErrorText(GetLastError(), partial);
	if(!WriteContents(file.Get(), contents, written) || !FlushFileBuffers(file.Get())) {
		DWORD error = GetLastError();
		file.Reset();
		DeleteFileW(partial_path.c_str());
		return InstallErrorText(error, target);
	}
	file.Reset();
	if(!MoveFileExW(partial_path.c_str(), target_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
		DWORD error = GetLastError();
		DeleteFileW(partial_path.c_str());
		return InstallErrorText(error, target);
	}
	return std::nullopt;
}

bool FolderWriter::ReadFile(std::string_view relative_path, std::string* text) {
	Handle file(CreateFileW(LongPath(m_private->Path(relative_path)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
		FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	BY_HANDLE_FILE_INFORMATION info;
	if(!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)
		|| (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
		return false;
	text->clear();
	char buffer[65536];
	DWORD count;
	while(::ReadFile(file.Get(), buffer, sizeof(buffer), &count, nullptr) && count > 0) {
		text->append(buffer, count);
		if(text->size() > (16u << 20))
			return false;
	}
	return true;
}

std::optional<std::string> FolderWriter::RemoveFile(std::string_view relative_path, bool* removed) {
	*removed = false;
	std::string path = m_private->Path(relative_path);
	std::wstring wide = LongPath(path);
	DWORD attributes = GetFileAttributesW(wide.c_str());
	if(attributes == INVALID_FILE_ATTRIBUTES)
		return std::nullopt;
	bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
	if((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link)
		return std::nullopt;
	// A link is removed itself (a directory link by RemoveDirectoryW), never what it points at.
	BOOL ok = ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
	if(!ok) {
		DWORD error = GetLastError();
		if(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
			return std::nullopt;
		return InstallErrorText(error, path);
	}
	*removed = true;
	for(std::string dir = Dirname(relative_path); !dir.empty(); dir = Dirname(dir)) {
		if(!RemoveDirectoryW(LongPath(m_private->Path(dir)).c_str()))
			break; // not empty (or not ours to remove): the folders above stay too
	}
	return std::nullopt;
}

std::optional<std::string> FolderWriter::RemovePartialFiles() {
	return m_private->RemovePartialFilesIn(m_private->folder, 0);
}

ShortcutsOutcome CreateShortcuts(const std::string& folder, const std::string& program, const std::string& icon) {
	ShortcutsOutcome outcome;
	outcome.log_line = SHORTCUTS_DONE_TEXT;
	HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
	std::string error;
	std::string desktop = KnownFolder(FOLDERID_Desktop, &error);
	std::string programs = desktop.empty() ? std::string() : KnownFolder(FOLDERID_Programs, &error);
	if(!programs.empty()) {
		std::string menu_folder = JoinPath(programs, "Vistrel");
		if(!CreateDirectoryW(LongPath(menu_folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
			outcome.error = InstallErrorText(GetLastError(), menu_folder);
		else if(!(outcome.error = SaveShortcut(JoinPath(desktop, "Vistrel.lnk"), program, folder, icon)))
			outcome.error = SaveShortcut(JoinPath(menu_folder, "Vistrel.lnk"), program, folder, icon);
	} else {
		outcome.error = error;
	}
	if(SUCCEEDED(initialised))
		CoUninitialize();
	return outcome;
}

bool OwnProgramPath(std::string* path, std::string* error) {
	std::wstring buffer(MAX_PATH, L'\0');
	for(;;) {
		DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
		if(length == 0) {
			*error = InstallErrorText(GetLastError(), "");
			return false;
		}
		if(length < buffer.size()) {
			buffer.resize(length);
			break;
		}
		buffer.resize(buffer.size() * 2);
	}
	*path = Utf8(buffer);
	return true;
}

std::string JoinPath(const std::string& folder, std::string_view relative) {
	std::string tail(relative);
	std::replace(tail.begin(), tail.end(), '/', '\\');
	if(folder.empty())
		return tail;
	if(folder.back() == '\\' || folder.back() == '/')
		return folder + tail;
	return folder + "\\" + tail;
}

bool IsAbsolutePath(const std::string& path) {
	if(path.size() >= 3 && std::isalpha((unsigned char) path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
		return true;
	return path.rfind("\\\\", 0) == 0;
}

ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments, const std::function<void()>& waiting) {
	ElevatedRun result;
	std::wstring parameters;
	for(const std::string& argument : arguments)
		parameters += (parameters.empty() ? L"" : L" ") + QuoteArgument(Wide(argument));
	std::wstring file = Wide(program);
	SHELLEXECUTEINFOW info = {};
	info.cbSize = sizeof(info);
	info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
	info.lpVerb = L"runas";
	info.lpFile = file.c_str();
	info.lpParameters = parameters.c_str();
	info.nShow = SW_SHOWNORMAL;
	if(!ShellExecuteExW(&info)) {
		DWORD error = GetLastError();
		result.error = (error == ERROR_CANCELLED) ? "Installation was cancelled - administrator privileges were declined."
			: "Could not start the elevated installer (error " + std::to_string(error) + ").";
		return result;
	}
	if(info.hProcess == nullptr) {
		result.error = "Could not start the elevated installer.";
		return result;
	}
	Handle process(info.hProcess);
	while(WaitForSingleObject(process.Get(), 50) == WAIT_TIMEOUT) {
		if(waiting)
			waiting();
	}
	DWORD code = 1;
	if(!GetExitCodeProcess(process.Get(), &code))
		code = 1;
	result.exit_code = int(code);
	return result;
}

std::optional<std::string> MakePrivateFolder(std::string* folder) {
	wchar_t base[MAX_PATH + 1];
	DWORD length = GetTempPathW(MAX_PATH + 1, base);
	if(length == 0 || length > MAX_PATH)
		return InstallErrorText(GetLastError(), "");
	// Only this user (and the system's administrators) may enter it, wherever TEMP points.
	std::vector<BYTE> user = TokenUser();
	LocalMemory<wchar_t> user_sid;
	if(user.empty() || !ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &user_sid.pointer))
		return InstallErrorText(GetLastError(), "");
	std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(user_sid.pointer) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
	LocalMemory<void> descriptor;
	if(!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor.pointer, nullptr))
		return InstallErrorText(GetLastError(), "");
	SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.pointer, FALSE};
	std::string base_text = Utf8(std::wstring_view(base, length));
	for(unsigned attempt = 0; attempt < 100; ++attempt) {
		std::string candidate = JoinPath(base_text, "vistrel-install-" + ProcessId() + "-" + std::to_string(GetTickCount64() % 100000 + attempt));
		if(CreateDirectoryW(LongPath(candidate).c_str(), &attributes)) {
			*folder = candidate;
			return std::nullopt;
		}
		if(GetLastError() != ERROR_ALREADY_EXISTS)
			return InstallErrorText(GetLastError(), candidate);
	}
	return InstallErrorText(ERROR_ALREADY_EXISTS, base_text);
}

void RemovePrivateFolder(const std::string& folder) {
	WIN32_FIND_DATAW entry;
	HANDLE search = FindFirstFileExW(LongPath(folder + "\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
	if(search != INVALID_HANDLE_VALUE) {
		do {
			if((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
				DeleteFileW(LongPath(JoinPath(folder, Utf8(entry.cFileName))).c_str());
		} while(FindNextFileW(search, &entry));
		FindClose(search);
	}
	RemoveDirectoryW(LongPath(folder).c_str());
}

std::string ProcessId() {
	return std::to_string(GetCurrentProcessId());
}

int CreateWorkerLog(const std::string& path, std::string* error) {
	std::string root;
	std::vector<std::string> names;
	if(!SplitAbsolute(path, &root, &names) || names.empty()) {
		*error = InstallErrorText(ERROR_BAD_PATHNAME, path);
		return -1;
	}
	// The log is written with administrator rights: only into a folder that nobody else can change,
	// reached without a reparse point at its end, as a new file (never over one placed there).
	std::string dir = path.substr(0, path.find_last_of("\\/"));
	DWORD open_error = ERROR_SUCCESS;
	Handle folder = OpenFolder(LongPath(dir), false, &open_error);
	if(!folder.Valid()) {
		*error = InstallErrorText(open_error, dir);
		return -1;
	}
	if(std::optional<std::string> untrusted = CheckTrusted(folder.Get(), dir, false)) {
		*error = "The log file's folder is not private: " + dir;
		return -1;
	}
	Handle file(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
		FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	if(!file.Valid()) {
		*error = InstallErrorText(GetLastError(), path);
		return -1;
	}
	return FdFromHandle(std::move(file), _O_WRONLY | _O_BINARY);
}

int OpenForReading(const std::string& path) {
	// The worker still writes it (and the window removes it later): shared for both.
	Handle file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
		OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	BY_HANDLE_FILE_INFORMATION info;
	if(!file.Valid() || !GetFileInformationByHandle(file.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
		return -1;
	return FdFromHandle(std::move(file), _O_RDONLY | _O_BINARY);
}

long ReadSome(int fd, char* buffer, unsigned long size) {
	DWORD count = 0;
	if(!::ReadFile(OsHandle(fd), buffer, DWORD(std::min<unsigned long>(size, 1 << 30)), &count, nullptr))
		return (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) ? 0 : -1;
	return long(count);
}

void WriteAll(int fd, std::string_view text) {
	WriteWhole(OsHandle(fd), text.data(), text.size());
}

void CloseFile(int fd) {
	_close(fd);
}

std::vector<std::string> Arguments(int, char*[]) {
	// The wide command line: the C run-time's char arguments are in the ANSI code page, which cannot hold
	// every folder name.
	std::vector<std::string> arguments;
	int count = 0;
	LocalMemory<wchar_t*> argv;
	argv.pointer = CommandLineToArgvW(GetCommandLineW(), &count);
	for(int i = 1; argv.pointer != nullptr && i < count; ++i)
		arguments.push_back(Utf8(argv.pointer[i]));
	return arguments;
}

void WriteStandardOutput(std::string_view text) {
	// A GUI program started from a console has no standard output of its own: it writes to the console
	// it was started from, if there is one.
	HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
	if(output == nullptr || output == INVALID_HANDLE_VALUE) {
		if(!AttachConsole(ATTACH_PARENT_PROCESS))
			return;
		output = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
		if(output == INVALID_HANDLE_VALUE)
			return;
	}
	WriteWhole(output, text.data(), text.size());
}

void ReportError(const std::string& title, const std::string& text) {
	std::fprintf(stderr, "vistrel_installer: %s\n", text.c_str());
	std::fflush(stderr);
	MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONERROR);
}

}
