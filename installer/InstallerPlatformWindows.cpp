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
#include <tlhelp32.h>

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

// A name in the long form ("\\?\C:\...", "\\?\UNC\server\share\...") in the usual one, which
// the shell and the user know.
std::wstring UsualForm(const std::wstring& path) {
	if(path.rfind(L"\\\\?\\UNC\\", 0) == 0)
		return L"\\\\" + path.substr(8);
	if(path.rfind(L"\\\\?\\", 0) == 0)
		return path.substr(4);
	return path;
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
bool IsTrustedSid(PSID sid, PSID also_trusted) {
	if(sid == nullptr || !IsValidSid(sid))
		return false;
	if(also_trusted != nullptr && IsValidSid(also_trusted) && EqualSid(sid, also_trusted))
		return true;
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
// loaded by it). `also_trusted` (may be null) is one more account to trust: the user an elevated
// worker works for, whose own private folder holds its log.
std::optional<std::string> CheckSecurity(PSID owner, PACL dacl, const std::string& shown, bool above_installation, PSID also_trusted) {
	const std::string refusal = "Refusing to install with administrator rights through a folder that another user can change: " + shown;
	if(!IsTrustedSid(owner, also_trusted))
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
		if(IsTrustedSid(sid, also_trusted) || (ace->Mask & dangerous) == 0)
			continue;
		char mask[16];
		std::snprintf(mask, sizeof(mask), "0x%lx", static_cast<unsigned long>(ace->Mask));
		return refusal + " (" + SidText(sid) + " has the rights " + mask + ")";
	}
	return std::nullopt;
}

std::optional<std::string> CheckTrusted(HANDLE folder, const std::string& shown, bool above_installation, PSID also_trusted = nullptr) {
	PSID owner = nullptr;
	PACL dacl = nullptr;
	LocalMemory<void> descriptor;
	DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
		nullptr, &dacl, nullptr, &descriptor.pointer);
	if(error != ERROR_SUCCESS)
		return InstallErrorText(error, shown);
	return CheckSecurity(owner, dacl, shown, above_installation, also_trusted);
}

// The process that started this one, if it still runs and is older than this one (its id not taken
// over by a later process): for an elevated worker, the installer window that asked for it.
Handle OpenParentProcess(DWORD access) {
	DWORD parent_id = 0;
	Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
	PROCESSENTRY32W entry = {};
	entry.dwSize = sizeof(entry);
	for(BOOL more = snapshot.Valid() && Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
		if(entry.th32ProcessID == GetCurrentProcessId()) {
			parent_id = entry.th32ParentProcessID;
			break;
		}
	}
	Handle parent(parent_id == 0 ? nullptr : OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id));
	FILETIME parent_start, own_start, unused[3];
	if(!parent.Valid() || !GetProcessTimes(parent.Get(), &parent_start, &unused[0], &unused[1], &unused[2])
		|| !GetProcessTimes(GetCurrentProcess(), &own_start, &unused[0], &unused[1], &unused[2])
		|| CompareFileTime(&parent_start, &own_start) > 0)
		parent.Reset();
	return parent;
}

// The account of the parent process (OpenParentProcess): for an elevated worker, the user who asked,
// who may be another account than the administrator it runs as. Empty when it cannot be told.
std::vector<BYTE> ParentProcessUser() {
	std::vector<BYTE> user;
	Handle parent = OpenParentProcess(0);
	HANDLE token;
	if(!parent.Valid() || !OpenProcessToken(parent.Get(), TOKEN_QUERY, &token))
		return user;
	Handle token_handle(token);
	DWORD size = 0;
	GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
	user.resize(size);
	if(size == 0 || !GetTokenInformation(token, ::TokenUser, user.data(), size, &size))
		user.clear();
	return user;
}

// The pipe through which a worker that fails before it has a log says why: named after the private
// folder that holds the log, which is unique to one installer window's run.
std::wstring ErrorPipeName(const std::string& log_file) {
	std::string folder = log_file.substr(0, std::min(log_file.find_last_of("\\/"), log_file.size()));
	return L"\\\\.\\pipe\\" + Wide(folder.substr(std::min(folder.find_last_of("\\/") + 1, folder.size())));
}

// The installer window's end of that pipe: opened before the worker starts, read while it runs, and
// only what the worker itself wrote is taken.
class ErrorPipe {
private:
	Handle m_pipe, m_event;
	OVERLAPPED m_overlapped = {};
	enum class State { Closed, Connecting, Reading } m_state = State::Closed;
	DWORD m_client = 0;
	char m_buffer[4096];
	std::string m_text;

public:
	explicit ErrorPipe(const std::string& log_file) {
		// The first instance of the name, or none: a pipe that another process made first is not ours.
		m_pipe.Reset(CreateNamedPipeW(ErrorPipeName(log_file).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
			PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, sizeof(m_buffer), 0, nullptr));
		m_event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
		if(!m_pipe.Valid() || !m_event.Valid())
			return;
		m_overlapped.hEvent = m_event.Get();
		if(ConnectNamedPipe(m_pipe.Get(), &m_overlapped) || GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_PIPE_CONNECTED)
			m_state = State::Connecting;
	}
	~ErrorPipe() {
		if(m_state != State::Closed && CancelIoEx(m_pipe.Get(), &m_overlapped)) {
			DWORD unused;
			GetOverlappedResult(m_pipe.Get(), &m_overlapped, &unused, TRUE);
		}
	}
	ErrorPipe(const ErrorPipe&) = delete;
	ErrorPipe& operator=(const ErrorPipe&) = delete;

	// The process whose writing counts.
	void Accept(DWORD client) { m_client = client; }

	// Takes what has arrived, waiting up to `timeout_ms` for the first step.
	void Poll(DWORD timeout_ms) {
		while(m_state != State::Closed && m_client != 0 && WaitForSingleObject(m_event.Get(), timeout_ms) == WAIT_OBJECT_0) {
			timeout_ms = 0;
			DWORD count = 0;
			bool done = GetOverlappedResult(m_pipe.Get(), &m_overlapped, &count, FALSE);
			if(m_state == State::Connecting) {
				ULONG client = 0;
				if((!done && GetLastError() != ERROR_PIPE_CONNECTED) || !GetNamedPipeClientProcessId(m_pipe.Get(), &client) || client != m_client) {
					m_state = State::Closed;
					break;
				}
				m_state = State::Reading;
			} else if(!done) {
				m_state = State::Closed; // the worker has closed its end
				break;
			} else {
				m_text.append(m_buffer, count);
				if(m_text.size() > 65536)
					m_text.erase(0, m_text.size() - 16384);
			}
			ResetEvent(m_event.Get());
			if(!ReadFile(m_pipe.Get(), m_buffer, sizeof(m_buffer), nullptr, &m_overlapped) && GetLastError() != ERROR_IO_PENDING) {
				m_state = State::Closed;
				break;
			}
		}
	}

	const std::string& Text() const { return m_text; }
};

// The full name of what a handle has open, as the system resolved it; empty when it cannot be told.
std::wstring FinalPath(HANDLE handle) {
	DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
	std::wstring path(size, L'\0');
	if(size == 0 || (size = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) == 0
		|| size >= path.size())
		return std::wstring();
	path.resize(size);
	return path;
}

// Whether `entry`, opened by the name `name` in the folder that `parent` holds, is that very entry and
// not something a link led to. Windows opens a link itself (the caller sees its reparse point); Wine
// opens what a Unix link points at, which its resolved name gives away. A short (8.3) name does not
// pass either: it is not how the installation names its files.
bool IsEntryOf(HANDLE entry, HANDLE parent, const std::string& name) {
	std::wstring expected = FinalPath(parent), actual = FinalPath(entry);
	if(expected.empty() || actual.empty())
		return false;
	if(expected.back() != L'\\')
		expected += L'\\';
	expected += Wide(name);
	return CompareStringOrdinal(expected.data(), int(expected.size()), actual.data(), int(actual.size()), TRUE) == CSTR_EQUAL;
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

// The path of this program's own file.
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
	std::string result = Utf8(UsualForm(full));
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
	std::vector<std::string> names;
	for(size_t start = 0; start <= relative_path.size();) {
		size_t end = std::min(relative_path.find('/', start), relative_path.size());
		names.emplace_back(relative_path.substr(start, end - start));
		start = end + 1;
	}
	if(m_private->chain.empty())
		return std::nullopt;
	auto name_not_there = [](DWORD error) {
		return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
	};
	// Opens one entry below the folder `parent` by its path, as itself: a link is opened, not followed.
	auto open_entry = [](const std::string& path, DWORD access, DWORD share, Handle* entry, BY_HANDLE_FILE_INFORMATION* info) {
		entry->Reset(CreateFileW(LongPath(path).c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_EXISTING,
			FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
		if(!entry->Valid() || !GetFileInformationByHandle(entry->Get(), info))
			return GetLastError();
		return DWORD(ERROR_SUCCESS);
	};
	// The folders on the way, each a real folder directly inside the one before and held unshared for
	// deletion, so that none can be renamed or replaced until the file is gone. A link on the way means
	// the file is not below the installation folder: nothing to remove.
	std::vector<Handle> folders;
	std::string shown = m_private->folder;
	HANDLE parent = m_private->chain.back().Get();
	for(size_t i = 0; i + 1 < names.size(); ++i) {
		shown = JoinPath(shown, names[i]);
		Handle folder;
		BY_HANDLE_FILE_INFORMATION info;
		if(DWORD error = open_entry(shown, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, &folder, &info))
			return name_not_there(error) ? std::nullopt : std::optional<std::string>(InstallErrorText(error, shown));
		if((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
			|| !IsEntryOf(folder.Get(), parent, names[i]))
			return std::nullopt;
		parent = folder.Get();
		folders.push_back(std::move(folder));
	}
	// The file itself, deleted through the handle that was checked. A link is removed itself; a folder
	// that has taken a listed name is not ours.
	std::string path = m_private->Path(relative_path);
	Handle file;
	BY_HANDLE_FILE_INFORMATION info;
	if(DWORD error = open_entry(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &file, &info))
		return name_not_there(error) ? std::nullopt : std::optional<std::string>(InstallErrorText(error, path));
	bool is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
	if(!is_link && ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsEntryOf(file.Get(), parent, names.back())))
		return std::nullopt;
	FILE_DISPOSITION_INFO disposition = {TRUE};
	if(!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof(disposition)))
		return InstallErrorText(GetLastError(), path);
	file.Reset();
	*removed = true;
	// Folders that held nothing else go too, deepest first: each opened anew for deletion (its held
	// handle would keep it) while the folder above it is still held. One that is not empty stays, and
	// so do those above it.
	while(!folders.empty()) {
		folders.pop_back();
		HANDLE above = folders.empty() ? m_private->chain.back().Get() : folders.back().Get();
		std::string dir = m_private->folder;
		for(size_t i = 0; i <= folders.size(); ++i)
			dir = JoinPath(dir, names[i]);
		Handle folder;
		if(open_entry(dir, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &folder, &info) != ERROR_SUCCESS
			|| (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !IsEntryOf(folder.Get(), above, names[folders.size()])
			|| !SetFileInformationByHandle(folder.Get(), FileDispositionInfo, &disposition, sizeof(disposition)))
			break;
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

std::optional<std::string> ProgramToElevate(int fd, const std::string&, std::string* program) {
	// The path of the open file itself: while this process holds it (shared for reading only) it can be
	// neither renamed nor replaced nor written.
	std::wstring path = FinalPath(OsHandle(fd));
	if(path.empty())
		return InstallErrorText(GetLastError(), "");
	*program = Utf8(UsualForm(path));
	return std::nullopt;
}

std::optional<std::string> CheckFolderSecurity(const std::string& sddl, const std::string& shown, bool above_installation,
	const std::string& invoking_user_sid) {
	LocalMemory<void> descriptor;
	if(!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &descriptor.pointer, nullptr))
		return InstallErrorText(GetLastError(), shown);
	PSID owner = nullptr, invoking = nullptr;
	PACL dacl = nullptr;
	BOOL defaulted = FALSE, present = FALSE;
	if(!GetSecurityDescriptorOwner(descriptor.pointer, &owner, &defaulted)
		|| !GetSecurityDescriptorDacl(descriptor.pointer, &present, &dacl, &defaulted))
		return InstallErrorText(GetLastError(), shown);
	LocalMemory<void> invoking_memory;
	if(!invoking_user_sid.empty()) {
		if(!ConvertStringSidToSidW(Wide(invoking_user_sid).c_str(), &invoking))
			return InstallErrorText(GetLastError(), shown);
		invoking_memory.pointer = invoking;
	}
	return CheckSecurity(owner, present ? dacl : nullptr, shown, above_installation, invoking);
}

bool SameFileName(std::string_view a, std::string_view b) {
	std::wstring wide_a = Wide(a), wide_b = Wide(b);
	if((wide_a.empty() && !a.empty()) || (wide_b.empty() && !b.empty()))
		return a == b; // not UTF-8: no name of the payload's
	std::replace(wide_a.begin(), wide_a.end(), L'/', L'\\');
	std::replace(wide_b.begin(), wide_b.end(), L'/', L'\\');
	return CompareStringOrdinal(wide_a.data(), int(wide_a.size()), wide_b.data(), int(wide_b.size()), TRUE) == CSTR_EQUAL;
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

ElevatedRun RunElevated(const std::string& program, const std::vector<std::string>& arguments, const std::string& log_file,
	const std::function<void()>& waiting) {
	ElevatedRun result;
	std::wstring parameters;
	for(const std::string& argument : arguments)
		parameters += (parameters.empty() ? L"" : L" ") + QuoteArgument(Wide(argument));
	std::wstring file = Wide(program);
	ErrorPipe errors(log_file);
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
	errors.Accept(GetProcessId(process.Get()));
	while(WaitForSingleObject(process.Get(), 50) == WAIT_TIMEOUT) {
		errors.Poll(0);
		if(waiting)
			waiting();
	}
	errors.Poll(200);
	DWORD code = 1;
	if(!GetExitCodeProcess(process.Get(), &code))
		code = 1;
	result.exit_code = int(code);
	result.error_output = errors.Text();
	return result;
}

void ReportWorkerError(const std::string& log_file, const std::string& text) {
	std::string line = "vistrel_installer: " + text + "\n";
	std::fputs(line.c_str(), stderr);
	std::fflush(stderr);
	// To the window that started this worker and nobody else: the pipe's server must be that process,
	// and it may only identify this one, never act as it.
	Handle pipe(CreateFileW(ErrorPipeName(log_file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
		SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
	Handle parent = OpenParentProcess(0);
	ULONG server = 0;
	if(pipe.Valid() && parent.Valid() && GetNamedPipeServerProcessId(pipe.Get(), &server) && server == GetProcessId(parent.Get()))
		WriteWhole(pipe.Get(), line.data(), line.size());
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
	// The folder is the private one of the user who asked, who need not be the administrator this
	// worker runs as (a standard user types an administrator's password).
	std::vector<BYTE> invoking = ParentProcessUser();
	PSID invoking_sid = invoking.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(invoking.data())->User.Sid;
	if(std::optional<std::string> untrusted = CheckTrusted(folder.Get(), dir, false, invoking_sid)) {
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
