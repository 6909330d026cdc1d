// The Windows installer under Wine: the real vistrel_installer.exe (VISTREL_INSTALLER) with the real
// deployment folder as its payload (VISTREL_DEPLOY_DIR), run in its worker mode, through the consent
// prompt, and through its window clicked with XTest (tests/windows/XTestKeys.c). Wine runs programs
// with an elevated token, so the worker's checks for folders another account could change apply here.
#include "FolderPicker.h"
#include "Installation.h"
#include "InstallerPlatform.h"
#include "Payload.h"
#include "WindowsText.h"

#include "../XTestHelper.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const TITLE = "Vistrel Installer 0.4.4";
const char* const IN_USE_TEXT = "A file is in use. Please close Vistrel (and any running recordings) and try again.";
const char* const REFUSAL_TEXT = "Refusing to install with administrator rights through a folder that another user can change: ";

using installer_platform::Utf8;
using installer_platform::Wide;

fs::path PathFromUtf8(const std::string& text) {
	return fs::path(Wide(text));
}

std::string Environment(const char* name) {
	wchar_t value[4096];
	DWORD length = GetEnvironmentVariableW(Wide(name).c_str(), value, 4096);
	return (length == 0 || length >= 4096) ? std::string() : Utf8(std::wstring(value, length));
}

fs::path InstallerFile() {
	return PathFromUtf8(Environment("VISTREL_INSTALLER"));
}

fs::path DeployFolder() {
	return PathFromUtf8(Environment("VISTREL_DEPLOY_DIR"));
}

#define REQUIRE_INSTALLER() \
	do { \
		ASSERT_TRUE(fs::is_regular_file(InstallerFile())) << "VISTREL_INSTALLER names no installer: run scripts/test-windows.sh"; \
		ASSERT_TRUE(fs::is_directory(DeployFolder())) << "VISTREL_DEPLOY_DIR names no folder: run scripts/test-windows.sh"; \
	} while(false)

struct ProgramRun {
	DWORD exit_code = 259;
	std::string output; // standard output and error together
};

// Runs a program with these arguments and waits for it (its output through a pipe).
ProgramRun RunProgram(const fs::path& program, const std::vector<std::wstring>& arguments, DWORD timeout_ms = 120000) {
	ProgramRun run;
	std::wstring command = installer_platform::QuoteArgument(program.wstring());
	for(const std::wstring& argument : arguments)
		command += L" " + installer_platform::QuoteArgument(argument);
	SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
	HANDLE read_end, write_end;
	if(!CreatePipe(&read_end, &write_end, &inherit, 0))
		return run;
	SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
	STARTUPINFOW startup = {};
	startup.cb = sizeof(startup);
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	startup.hStdOutput = write_end;
	startup.hStdError = write_end;
	PROCESS_INFORMATION process = {};
	BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
	CloseHandle(write_end);
	if(started) {
		std::thread reader([&]() {
			char buffer[4096];
			DWORD count;
			while(ReadFile(read_end, buffer, sizeof(buffer), &count, nullptr) && count > 0)
				run.output.append(buffer, count);
		});
		if(WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0)
			TerminateProcess(process.hProcess, 259);
		GetExitCodeProcess(process.hProcess, &run.exit_code);
		reader.join();
		CloseHandle(process.hProcess);
		CloseHandle(process.hThread);
	}
	CloseHandle(read_end);
	return run;
}

std::string ReadText(const fs::path& file) {
	std::ifstream in(file, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

std::string LastLine(const std::string& text) {
	std::istringstream stream(text);
	std::string line, last;
	while(std::getline(stream, line))
		if(!line.empty())
			last = line;
	return last;
}

// A file's size and a 64-bit FNV-1a hash of its bytes: what the comparisons below need, without
// holding hundreds of megabytes.
std::string Digest(const fs::path& file) {
	std::ifstream in(file, std::ios::binary);
	if(!in)
		return "missing";
	uint64_t hash = 0xcbf29ce484222325u, size = 0;
	std::vector<char> buffer(1 << 20);
	while(in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
		for(std::streamsize i = 0; i < in.gcount(); ++i)
			hash = (hash ^ uint8_t(buffer[size_t(i)])) * 0x100000001b3u;
		size += uint64_t(in.gcount());
	}
	char text[48];
	std::snprintf(text, sizeof(text), "%llu bytes, %016llx", (unsigned long long) size, (unsigned long long) hash);
	return text;
}

// Relative path ("/" between folders) -> digest, of every file below a folder.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
	std::map<std::string, std::string> files;
	for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
		if(entry.is_regular_file())
			files[Utf8(fs::relative(entry.path(), folder).generic_wstring())] = Digest(entry.path());
	}
	return files;
}

std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
	std::vector<std::string> differing;
	for(const auto& [path, contents] : a) {
		auto other = b.find(path);
		if(other == b.end() || other->second != contents)
			differing.push_back(path);
	}
	for(const auto& [path, contents] : b)
		if(a.count(path) == 0)
			differing.push_back(path);
	return differing;
}

fs::path KnownFolder(REFKNOWNFOLDERID id) {
	wchar_t* path = nullptr;
	fs::path result;
	if(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
		result = path;
	CoTaskMemFree(path);
	return result;
}

struct Shortcut {
	bool loaded = false;
	fs::path target, working_folder;
};

Shortcut ReadShortcut(const fs::path& link) {
	Shortcut shortcut;
	IShellLinkW* shell_link = nullptr;
	if(FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&shell_link))))
		return shortcut;
	IPersistFile* file = nullptr;
	if(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
		if(SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
			wchar_t buffer[MAX_PATH * 4];
			PIDLIST_ABSOLUTE items = nullptr;
			if(SUCCEEDED(shell_link->GetIDList(&items)) && items != nullptr && SHGetPathFromIDListEx(items, buffer, MAX_PATH * 4, GPFIDL_DEFAULT))
				shortcut.target = buffer;
			CoTaskMemFree(items);
			if(SUCCEEDED(shell_link->GetWorkingDirectory(buffer, MAX_PATH * 4)))
				shortcut.working_folder = buffer;
			shortcut.loaded = true;
		}
		file->Release();
	}
	shell_link->Release();
	return shortcut;
}

void ExpectShortcutsTo(const fs::path& folder) {
	for(const fs::path& link : {KnownFolder(FOLDERID_Desktop) / L"Vistrel.lnk", KnownFolder(FOLDERID_Programs) / L"Vistrel" / L"Vistrel.lnk"}) {
		Shortcut shortcut = ReadShortcut(link);
		ASSERT_TRUE(shortcut.loaded) << link;
		std::error_code ec;
		EXPECT_TRUE(fs::equivalent(shortcut.target, folder / L"vistrel.exe", ec)) << link << " -> " << shortcut.target;
		EXPECT_EQ(fs::path(shortcut.working_folder).lexically_normal(), folder.lexically_normal()) << link;
	}
}

void RemoveShortcuts() {
	std::error_code ec;
	fs::remove(KnownFolder(FOLDERID_Desktop) / L"Vistrel.lnk", ec);
	fs::remove_all(KnownFolder(FOLDERID_Programs) / L"Vistrel", ec);
}

// What a folder's access list grants a well-known account (inherit-only entries aside).
DWORD RightsOf(const fs::path& folder, WELL_KNOWN_SID_TYPE account) {
	DWORD granted = 0;
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	PACL dacl = nullptr;
	if(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
		!= ERROR_SUCCESS)
		return ~DWORD(0);
	for(DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
		ACE_HEADER* header;
		if(GetAce(dacl, i, reinterpret_cast<void**>(&header)) && header->AceType == ACCESS_ALLOWED_ACE_TYPE
			&& (header->AceFlags & INHERIT_ONLY_ACE) == 0) {
			auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
			if(IsWellKnownSid(PSID(&ace->SidStart), account))
				granted |= ace->Mask;
		}
	}
	LocalFree(descriptor);
	return granted;
}

// The owner of a folder is this process's user.
bool OwnedByUs(const fs::path& folder) {
	PSID owner = nullptr;
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	if(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
		!= ERROR_SUCCESS)
		return false;
	HANDLE token;
	OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
	char buffer[256];
	DWORD size = 0;
	bool ours = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)
		&& EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
	CloseHandle(token);
	LocalFree(descriptor);
	return ours;
}

// What another account may do to a folder is set from the Linux side, where Wine takes it from: its
// mode and its owner (Wine shows others' write permission as Everyone's, and a folder that another
// Linux account owns as owned by ANONYMOUS LOGON). Wine starts Linux programs, without a handle to wait
// for: the change is awaited by its effect.
enum class Change { None, OthersMayWrite, AnotherAccountOwns, Immutable, Mutable };

bool CanCreateFileIn(const fs::path& folder) {
	// A name of its own each time: a probe made just before the folder became immutable can't be
	// removed any more, and would be taken for "can't create" later.
	static int s_probes = 0;
	HANDLE file = CreateFileW((folder / (L"probe-" + std::to_wstring(++s_probes))).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
		FILE_FLAG_DELETE_ON_CLOSE, nullptr);
	if(file == INVALID_HANDLE_VALUE)
		return false;
	CloseHandle(file);
	return true;
}

// The Linux name of a Windows path.
std::string UnixName(const fs::path& path) {
	using UnixNameFunction = char* (CDECL*)(const wchar_t*);
	FARPROC address = GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name");
	auto unix_name = reinterpret_cast<UnixNameFunction>(reinterpret_cast<void*>(address));
	if(unix_name == nullptr)
		return std::string();
	char* name = unix_name(path.c_str());
	std::string result = (name != nullptr) ? name : "";
	HeapFree(GetProcessHeap(), 0, name);
	return result;
}

// Runs a Linux command line (Wine hands a Linux program its command line split at blanks, quotes and
// all: no blank inside an argument) and waits for `done`.
template<typename Predicate>
void RunOnLinux(const std::wstring& line, Predicate done) {
	ASSERT_NE(UnixName(L"C:\\"), "") << "not running under Wine";
	std::wstring command = line;
	STARTUPINFOW startup = {};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION process = {};
	ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) << GetLastError();
	CloseHandle(process.hProcess);
	CloseHandle(process.hThread);
	for(int i = 0; i < 200 && !done(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ASSERT_TRUE(done()) << Utf8(line) << " did not take effect (the tests change owners and attributes: they run as root)";
}

void ChangeOnLinux(Change change, const fs::path& folder) {
	if(change == Change::None)
		return;
	const wchar_t* commands[] = {L"", L"Z:\\bin\\chmod 0777 ", L"Z:\\bin\\chown 65534:65534 ", L"Z:\\usr\\bin\\chattr +i ",
		L"Z:\\usr\\bin\\chattr -i "};
	std::wstring line = commands[int(change)] + Wide(UnixName(folder));
	ASSERT_EQ(std::count(line.begin(), line.end(), L' '), 2) << Utf8(line);
	RunOnLinux(line, [&]() {
		switch(change) {
			case Change::OthersMayWrite: return (RightsOf(folder, WinWorldSid) & FILE_ADD_FILE) != 0;
			case Change::AnotherAccountOwns: return !OwnedByUs(folder);
			case Change::Immutable: return !CanCreateFileIn(folder);
			default: return CanCreateFileIn(folder);
		}
	});
}

// Removes a file or a link on the Linux side (a Unix link to a folder is no link Windows can remove).
void RemoveOnLinux(const fs::path& path) {
	std::wstring line = L"Z:\\bin\\rm " + Wide(UnixName(path));
	ASSERT_EQ(std::count(line.begin(), line.end(), L' '), 1) << Utf8(line);
	RunOnLinux(line, [&]() { return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// A symbolic link made on the Linux side, as Wine shows links: a reparse point by name, while a handle
// opened on it reaches what it points at.
void LinkOnLinux(const fs::path& target, const fs::path& link) {
	std::wstring line = L"Z:\\bin\\ln -s " + Wide(UnixName(target)) + L" " + Wide(UnixName(link));
	ASSERT_EQ(std::count(line.begin(), line.end(), L' '), 3) << Utf8(line);
	RunOnLinux(line, [&]() {
		DWORD attributes = GetFileAttributesW(link.c_str());
		return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
	});
}

template<typename Predicate>
bool WaitFor(Predicate predicate, int timeout_ms) {
	for(int waited = 0; waited < timeout_ms; waited += 50) {
		if(predicate())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return predicate();
}

class Installer : public testing::Test {
protected:
	fs::path m_scratch; // below C:\, removed afterwards
	fs::path m_logs;    // a private folder for the workers' logs

	void SetUp() override {
		REQUIRE_INSTALLER();
		ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
		m_scratch = fs::path(L"C:\\vistrel-installer-test");
		std::error_code ec;
		fs::remove_all(m_scratch, ec);
		ASSERT_TRUE(fs::create_directories(m_scratch));
		wchar_t temp[MAX_PATH + 1];
		GetTempPathW(MAX_PATH + 1, temp);
		m_logs = fs::path(temp) / L"vistrel-installer-test-logs";
		fs::remove_all(m_logs, ec);
		ASSERT_TRUE(fs::create_directories(m_logs));
		RemoveShortcuts();
	}

	void TearDown() override {
		std::error_code ec;
		fs::remove_all(m_scratch, ec);
		fs::remove_all(m_logs, ec);
		RemoveShortcuts();
		CoUninitialize();
	}

	struct WorkerRun {
		ProgramRun run;
		std::string log;
	};

	WorkerRun Worker(const fs::path& folder, const fs::path& installer = InstallerFile()) {
		static int s_count = 0;
		fs::path log = m_logs / (L"worker-" + std::to_wstring(++s_count) + L".log");
		WorkerRun result;
		result.run = RunProgram(installer, {L"--elevated-worker", folder.wstring(), log.wstring()});
		result.log = ReadText(log);
		return result;
	}
};

TEST_F(Installer, WorkerInstallsThePayloadAndShortcutsWhateverTheFolderIsCalled) {
	const std::map<std::string, std::string> payload = FilesBelow(DeployFolder());
	ASSERT_TRUE(payload.count("vistrel.exe") == 1 && payload.count("platforms/qwindows.dll") == 1);
	struct Case {
		const wchar_t* folder;
	} cases[] = {
		{L"C:\\Program Files\\Vistrel"},
		{L"C:\\vistrel-installer-test\\Don't quote me\\Vistrel"}, // a single quote
		{L"C:\\vistrel-installer-test\\Programme für Vídeo — Видео\\Vistrel"},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(Utf8(c.folder));
		fs::path folder = c.folder;
		WorkerRun worker = Worker(folder);
		ASSERT_EQ(worker.run.exit_code, 0u) << worker.run.output << worker.log;
		EXPECT_EQ(worker.log.rfind("Creating installation folder:\n" + Utf8(c.folder) + "\n", 0), 0u) << worker.log;
		EXPECT_NE(worker.log.find("Installed vistrel.exe\n"), std::string::npos) << worker.log;
		EXPECT_NE(worker.log.find("Creating shortcuts ...\nCreated desktop and Start menu shortcuts.\nInstallation finished.\n"),
			std::string::npos) << worker.log;
		std::map<std::string, std::string> installed = FilesBelow(folder);
		EXPECT_EQ(installed.erase(".vistrel-installed"), 1u);
		EXPECT_EQ(DifferingFiles(installed, payload), std::vector<std::string>());
		ExpectShortcutsTo(folder);
		// The installed program starts from its folder with what was installed.
		ProgramRun version = RunProgram(folder / L"vistrel.exe", {L"--version"}, 60000);
		EXPECT_EQ(version.exit_code, 0u) << version.output;
		EXPECT_NE(version.output.find("Vistrel "), std::string::npos) << version.output;
		std::error_code ec;
		fs::remove_all(folder, ec);
	}
}

TEST_F(Installer, ReinstallingReplacesEveryFileButStopsAtAFileInUse) {
	fs::path folder = m_scratch / L"Vistrel";
	ASSERT_EQ(Worker(folder).run.exit_code, 0u);
	// A damaged earlier installation is repaired.
	{
		std::ofstream damage(folder / L"Qt6Core.dll", std::ios::binary | std::ios::trunc);
		damage << "not a library";
	}
	WorkerRun again = Worker(folder);
	ASSERT_EQ(again.run.exit_code, 0u) << again.log;
	EXPECT_EQ(Digest(folder / L"Qt6Core.dll"), Digest(DeployFolder() / L"Qt6Core.dll"));

	// A recorder running from the folder holds its program: the installation stops with the text that
	// says what to do, and the held file is untouched.
	HANDLE held = CreateFileW((folder / L"vistrel.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
	ASSERT_NE(held, INVALID_HANDLE_VALUE);
	WorkerRun blocked = Worker(folder);
	CloseHandle(held);
	EXPECT_EQ(blocked.run.exit_code, 1u);
	EXPECT_EQ(LastLine(blocked.log), IN_USE_TEXT) << blocked.log;
	EXPECT_EQ(Digest(folder / L"vistrel.exe"), Digest(DeployFolder() / L"vistrel.exe"));
	EXPECT_EQ(Worker(folder).run.exit_code, 0u) << "installing again after the program has ended";
}

TEST_F(Installer, ElevatedInstallationRefusesFoldersThatAnotherAccountCanChange) {
	// Wine's processes are elevated: these are the checks of an installation with administrator rights.
	ASSERT_TRUE(installer_platform::IsElevated());
	struct Case {
		const char* name;
		Change parent;          // the folder that holds the installation folder
		Change folder;          // the installation folder (made before the installer runs when changed)
		const char* refused_at; // "parent", "folder" or nullptr
	} cases[] = {
		{"others may write in the installation folder", Change::None, Change::OthersMayWrite, "folder"},
		{"others may remove what the parent holds", Change::OthersMayWrite, Change::None, "parent"},
		{"another account owns the parent", Change::AnotherAccountOwns, Change::None, "parent"},
		{"nobody else may change either", Change::None, Change::None, nullptr},
	};
	int index = 0;
	for(const Case& c : cases) {
		SCOPED_TRACE(c.name);
		fs::path parent = m_scratch / (L"parent-" + std::to_wstring(++index)), folder = parent / L"Vistrel";
		ASSERT_TRUE(fs::create_directories(c.folder != Change::None ? folder : parent));
		ChangeOnLinux(c.parent, parent);
		ChangeOnLinux(c.folder, folder);
		WorkerRun worker = Worker(folder);
		if(c.refused_at != nullptr) {
			EXPECT_EQ(worker.run.exit_code, 1u) << worker.log;
			fs::path refused = std::string(c.refused_at) == "parent" ? parent : folder;
			EXPECT_EQ(LastLine(worker.log).rfind(REFUSAL_TEXT + Utf8(refused.wstring()) + " (", 0), 0u) << worker.log;
			EXPECT_FALSE(fs::exists(folder / L"vistrel.exe"));
		} else {
			EXPECT_EQ(worker.run.exit_code, 0u) << worker.log;
			// The folder the installer made lets nobody else change it.
			for(WELL_KNOWN_SID_TYPE account : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid})
				EXPECT_EQ(RightsOf(folder, account) & ~DWORD(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), 0u) << account;
		}
	}
}

TEST_F(Installer, ListsItsPayloadAndRefusesToRunWhenDamaged) {
	ProgramRun list = RunProgram(InstallerFile(), {L"--list"});
	ASSERT_EQ(list.exit_code, 0u) << list.output;
	std::string expected;
	for(const auto& [path, digest] : FilesBelow(DeployFolder()))
		expected += path + "\t" + std::to_string(fs::file_size(DeployFolder() / PathFromUtf8(path))) + "\n";
	EXPECT_EQ(list.output, expected);

	std::string whole = ReadText(InstallerFile());
	struct Case {
		const char* name;
		std::string bytes;
	} cases[] = {
		{"truncated", whole.substr(0, whole.size() * 2 / 3)},
		{"one byte changed", whole},
	};
	cases[1].bytes[whole.size() / 2] ^= 0x5a;
	for(const Case& c : cases) {
		SCOPED_TRACE(c.name);
		fs::path damaged = m_scratch / L"damaged_installer.exe";
		{
			std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
			out.write(c.bytes.data(), std::streamsize(c.bytes.size()));
		}
		ProgramRun damaged_list = RunProgram(damaged, {L"--list"});
		EXPECT_EQ(damaged_list.exit_code, 1u);
		EXPECT_NE(damaged_list.output.find("The installer file is incomplete or damaged ("), std::string::npos) << damaged_list.output;
		// Started from the desktop, it says so in a message box (there is no console to read).
		{
			STARTUPINFOW startup = {};
			startup.cb = sizeof(startup);
			PROCESS_INFORMATION process = {};
			std::wstring command = installer_platform::QuoteArgument(damaged.wstring());
			ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
			HWND box = nullptr;
			std::wstring title = Wide(TITLE);
			EXPECT_TRUE(WaitFor([&]() { return (box = FindWindowW(L"#32770", title.c_str())) != nullptr; }, 30000)) << "no message box";
			wchar_t text[512] = {};
			if(box != nullptr) {
				GetDlgItemTextW(box, 0xffff, text, 512);
				PostMessageW(box, WM_COMMAND, IDOK, 0);
			}
			EXPECT_NE(Utf8(text).find("The installer file is incomplete or damaged ("), std::string::npos) << Utf8(text);
			DWORD code = 259;
			if(WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
				TerminateProcess(process.hProcess, 259);
			GetExitCodeProcess(process.hProcess, &code);
			EXPECT_EQ(code, 1u);
			CloseHandle(process.hProcess);
			CloseHandle(process.hThread);
		}
		fs::path folder = m_scratch / L"Vistrel";
		WorkerRun worker = Worker(folder, damaged);
		EXPECT_EQ(worker.run.exit_code, 1u);
		EXPECT_EQ(LastLine(worker.log).rfind("The installer file is incomplete or damaged (", 0), 0u) << worker.log;
		EXPECT_FALSE(fs::exists(folder)) << "nothing is installed from a damaged installer";
		fs::remove(damaged);
	}
}

// An upgrade over an earlier installation whose list of files names some of this payload's files in
// other case (as an earlier release may have written them), files it no longer has, and files behind a
// link that leads out of the folder.
TEST_F(Installer, UpgradeRemovesWhatIsGoneAndNothingElse) {
	fs::path folder = m_scratch / L"Vistrel", outside = m_scratch / L"outside";
	ASSERT_EQ(Worker(folder).run.exit_code, 0u);
	fs::create_directories(outside / L"sub");
	for(const fs::path& victim : {outside / L"victim.txt", outside / L"sub" / L"victim.txt"})
		std::ofstream(victim) << "keep";
	ASSERT_NO_FATAL_FAILURE(LinkOnLinux(outside, folder / L"lnk"));
	fs::create_directories(folder / L"plugins-old");
	std::ofstream(folder / L"old.dll") << "gone from the payload";
	std::ofstream(folder / L"plugins-old" / L"gone.dll") << "gone from the payload";
	// Appended in text mode: lines that end in CR LF, as a Windows editor saves them.
	std::ofstream(folder / L".vistrel-installed", std::ios::app)
		<< "VISTREL.EXE\nQT6CORE.DLL\nPlatforms/QWindows.dll\n.VISTREL-INSTALLED\nold.dll\nplugins-old/gone.dll\n"
		   "lnk/victim.txt\nlnk/sub/victim.txt\n";

	WorkerRun upgrade = Worker(folder);
	ASSERT_EQ(upgrade.run.exit_code, 0u) << upgrade.log;
	EXPECT_NE(upgrade.log.find("Removed old.dll\nRemoved plugins-old/gone.dll\nCreating shortcuts ...\n"), std::string::npos) << upgrade.log;
	for(const char* kept : {"VISTREL.EXE", "QT6CORE.DLL", "Platforms/QWindows.dll", "lnk"})
		EXPECT_EQ(upgrade.log.find(std::string("Removed ") + kept), std::string::npos) << upgrade.log;
	// The link itself stays under Wine, which opens what a Unix link points at; Windows can't remove it.
	ASSERT_NO_FATAL_FAILURE(RemoveOnLinux(folder / L"lnk"));
	std::map<std::string, std::string> installed = FilesBelow(folder);
	EXPECT_EQ(installed.erase(".vistrel-installed"), 1u);
	EXPECT_EQ(DifferingFiles(installed, FilesBelow(DeployFolder())), std::vector<std::string>());
	EXPECT_FALSE(fs::exists(folder / L"plugins-old"));
	EXPECT_EQ(ReadText(outside / L"victim.txt"), "keep");
	EXPECT_EQ(ReadText(outside / L"sub" / L"victim.txt"), "keep");
}

// A worker that cannot create its log says why, through the window's pipe: the consent prompt passes no
// output on.
TEST_F(Installer, WorkerThatCannotLogSaysWhyThroughThePipe) {
	fs::path open_folder = m_scratch / L"vistrel-install-open", folder = m_scratch / L"Vistrel";
	ASSERT_TRUE(fs::create_directory(open_folder));
	ChangeOnLinux(Change::OthersMayWrite, open_folder);
	std::string log = Utf8((open_folder / L"worker.log").wstring());
	installer_platform::ElevatedRun run = installer_platform::RunElevated(Utf8(InstallerFile().wstring()),
		{"--elevated-worker", Utf8(folder.wstring()), log}, log, nullptr);
	EXPECT_EQ(run.error, std::nullopt);
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_EQ(run.error_output, "vistrel_installer: The log file's folder is not private: " + Utf8(open_folder.wstring()) + "\n");
	EXPECT_FALSE(fs::exists(folder));
	EXPECT_FALSE(fs::exists(open_folder / L"worker.log"));
}

// Whose folders an elevated installation writes through, and where its worker's log may be: the rule
// for accounts that one Wine prefix cannot have (a standard user who typed an administrator's
// password: the worker runs as the administrator, its log's folder belongs to the user).
TEST(InstallerTrust, FoldersThatOnlyTrustedAccountsCanChange) {
	const std::string USER = "S-1-5-21-1004336348-1177238915-682003330-1001"; // the user who asked
	const std::string OTHER = "S-1-5-21-1004336348-1177238915-682003330-1002";
	const std::string REFUSED = "Refusing to install with administrator rights through a folder that another user can change: F (";
	struct Case {
		const char* what;
		std::string sddl;
		bool above_installation;
		std::string invoking_user; // trusted too when given
		std::string error;         // the start of the refusal; empty: accepted
	};
	const Case cases[] = {
		{"the asking user's private log folder", "O:" + USER + "D:P(A;OICI;FA;;;" + USER + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, USER, ""},
		{"... when the asking user is not known", "O:" + USER + "D:P(A;OICI;FA;;;" + USER + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, "",
			REFUSED + "owner "},
		{"... that a third account may change", "O:" + USER + "D:P(A;OICI;FA;;;" + USER + ")(A;;0x110000;;;" + OTHER + ")", false, USER,
			REFUSED},
		{"a third account's folder", "O:" + OTHER + "D:P(A;OICI;FA;;;" + OTHER + ")", false, USER, REFUSED + "owner "},
		{"no access list at all", "O:BA", false, USER, REFUSED + "no access list"},
		{"Program Files: users read and run", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", false, "", ""},
		{"C:\\ above the installation: users add folders of their own", "O:BAD:P(A;OICI;FA;;;BA)(A;;0x100006;;;AU)", true, "", ""},
		{"... but not in the installation folder", "O:BAD:P(A;OICI;FA;;;BA)(A;;0x100006;;;AU)", false, "", REFUSED},
		{"an entry that applies only to what is inside", "O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;" + OTHER + ")", false, "", ""},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::optional<std::string> error = installer_platform::CheckFolderSecurity(c.sddl, "F", c.above_installation, c.invoking_user);
		if(c.error.empty())
			EXPECT_EQ(error, std::nullopt);
		else
			EXPECT_EQ(error.value_or("accepted").rfind(c.error, 0), 0u) << error.value_or("accepted");
	}
}

// The window's path to the worker: the consent prompt (ShellExecuteExW "runas"), the worker's log shown
// as it grows and merged, its last line as the error when it fails, and its log file gone afterwards.
TEST_F(Installer, ElevatedWorkerStartedThroughTheConsentPrompt) {
	// The installer's file, held open as the installer holds its own: the prompt starts exactly it.
	struct InstallerFile installer; // (the type, not the test's function of that name)
	installer.fd = _wopen(InstallerFile().c_str(), _O_RDONLY | _O_BINARY);
	ASSERT_NE(installer.fd, -1);
	uint64_t size = installer_platform::FileSize(installer.fd);
	int fd = installer.fd;
	PayloadFile file{size, [fd](uint64_t offset, void* buffer, size_t count) { return installer_platform::ReadAt(fd, offset, buffer, count); }};
	ASSERT_EQ(Payload::Load(file, size, &installer.payload), std::nullopt);
	const Payload& payload = installer.payload;

	fs::path folder = m_scratch / L"Elevated Vistrel";
	InstallProgress progress;
	std::optional<std::string> error = RunElevatedWorker(Utf8(folder.wstring()), progress, installer);
	EXPECT_EQ(error, std::nullopt);
	std::string log = progress.Log();
	EXPECT_EQ(log.rfind("Administrator privileges are required for this folder.\nWindows will ask for permission to continue ...\n"
		"Creating installation folder:\n" + Utf8(folder.wstring()) + "\n", 0), 0u) << log;
	EXPECT_NE(log.find("Installation finished.\n"), std::string::npos) << log;
	EXPECT_EQ(progress.BytesDone(), payload.TotalBytes());
	EXPECT_TRUE(fs::exists(folder / L"vistrel.exe"));

	fs::path refused = m_scratch / L"open-to-all";
	ASSERT_TRUE(fs::create_directory(refused));
	ChangeOnLinux(Change::OthersMayWrite, refused);
	InstallProgress refused_progress;
	error = RunElevatedWorker(Utf8((refused / L"Vistrel").wstring()), refused_progress, installer);
	ASSERT_TRUE(error.has_value());
	EXPECT_EQ(error->rfind(REFUSAL_TEXT + Utf8(refused.wstring()) + " (", 0), 0u) << *error;
	_close(fd);

	wchar_t temp[MAX_PATH + 1];
	GetTempPathW(MAX_PATH + 1, temp);
	for(const fs::directory_entry& entry : fs::directory_iterator(temp))
		EXPECT_NE(entry.path().filename().wstring().rfind(L"vistrel-install-", 0), 0u) << entry.path() << " was left behind";
}

// The system's folder dialog, opened beside the window and cancelled: the answer is "cancelled".
TEST(InstallerFolderPicker, CancelledDialogAnswersNothing) {
	FolderPicker picker;
	ASSERT_EQ(picker.Open("C:\\windows"), std::nullopt);
	ASSERT_TRUE(picker.IsOpen());
	HWND dialog = nullptr;
	for(int i = 0; i < 200 && dialog == nullptr; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		EnumWindows([](HWND window, LPARAM found) {
			DWORD process;
			GetWindowThreadProcessId(window, &process);
			wchar_t name[64];
			if(process == GetCurrentProcessId() && IsWindowVisible(window) && GetClassNameW(window, name, 64) && std::wstring(name) == L"#32770") {
				*reinterpret_cast<HWND*>(found) = window;
				return FALSE;
			}
			return TRUE;
		}, reinterpret_cast<LPARAM>(&dialog));
		EXPECT_EQ(picker.Poll(), std::nullopt) << "no answer while the dialog is open";
	}
	ASSERT_NE(dialog, nullptr) << "the folder dialog did not appear";
	PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
	std::optional<std::optional<std::string>> answer;
	for(int i = 0; i < 200 && !answer; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		answer = picker.Poll();
	}
	ASSERT_TRUE(answer.has_value()) << "the dialog did not close";
	EXPECT_EQ(*answer, std::nullopt);
	EXPECT_FALSE(picker.IsOpen());
}

}

namespace {

// A picture of a window as the screen shows it, saved as PNG (uncompressed: a few pictures for people
// to look at) into VISTREL_SCREENSHOT_DIR when that is set.
void SavePicture(HWND window, const char* name) {
	std::string folder = Environment("VISTREL_SCREENSHOT_DIR");
	if(folder.empty())
		return;
	RECT rect;
	GetWindowRect(window, &rect);
	int width = rect.right - rect.left, height = rect.bottom - rect.top;
	HDC screen = GetDC(nullptr), memory = CreateCompatibleDC(screen);
	BITMAPINFO info = {};
	info.bmiHeader.biSize = sizeof(info.bmiHeader);
	info.bmiHeader.biWidth = width;
	info.bmiHeader.biHeight = -height;
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	void* bits = nullptr;
	HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
	HGDIOBJ old = SelectObject(memory, bitmap);
	BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
	GdiFlush();

	uint32_t crc_table[256];
	for(uint32_t n = 0; n < 256; ++n) {
		uint32_t c = n;
		for(int k = 0; k < 8; ++k)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_table[n] = c;
	}
	std::string png = "\x89PNG\r\n\x1a\n";
	auto put32 = [](std::string& out, uint32_t v) {
		for(int shift = 24; shift >= 0; shift -= 8)
			out += char((v >> shift) & 0xff);
	};
	auto chunk = [&](const char* type, const std::string& data) {
		put32(png, uint32_t(data.size()));
		std::string body = std::string(type, 4) + data;
		uint32_t crc = 0xffffffffu;
		for(unsigned char byte : body)
			crc = crc_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
		png += body;
		put32(png, crc ^ 0xffffffffu);
	};
	std::string header;
	put32(header, uint32_t(width));
	put32(header, uint32_t(height));
	header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
	chunk("IHDR", header);
	std::string raw;
	for(int y = 0; y < height; ++y) {
		raw += '\0';
		const uint8_t* row = static_cast<const uint8_t*>(bits) + size_t(y) * size_t(width) * 4;
		for(int x = 0; x < width; ++x)
			raw += {char(row[x * 4 + 2]), char(row[x * 4 + 1]), char(row[x * 4])};
	}
	std::string zlib = "\x78\x01";
	uint32_t a = 1, b = 0;
	for(unsigned char byte : raw) {
		a = (a + byte) % 65521;
		b = (b + a) % 65521;
	}
	for(size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
		size_t length = std::min<size_t>(65535, raw.size() - offset);
		bool last = offset + length >= raw.size();
		zlib += char(last ? 1 : 0);
		zlib += {char(length & 0xff), char(length >> 8), char(~length & 0xff), char((~length >> 8) & 0xff)};
		zlib += raw.substr(offset, length);
		if(last)
			break;
	}
	put32(zlib, (b << 16) | a);
	chunk("IDAT", zlib);
	chunk("IEND", "");
	SelectObject(memory, old);
	DeleteObject(bitmap);
	DeleteDC(memory);
	ReleaseDC(nullptr, screen);
	std::ofstream out(PathFromUtf8(folder) / name, std::ios::binary | std::ios::trunc);
	out.write(png.data(), std::streamsize(png.size()));
	EXPECT_TRUE(out.good()) << name;
}


// The installer's window, started with "--path FOLDER" and clicked through from the Linux side with
// XTest, as a user would.
class InstallerWindow : public Installer {
protected:
	PROCESS_INFORMATION m_process = {};
	HWND m_window = nullptr;
	XTestHelper m_xtest;

	void TearDown() override {
		if(m_process.hProcess != nullptr) {
			if(WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
				TerminateProcess(m_process.hProcess, 259);
			CloseHandle(m_process.hProcess);
			CloseHandle(m_process.hThread);
		}
		Installer::TearDown();
	}

	void Start(const fs::path& folder) {
		ASSERT_TRUE(m_xtest.Connected()) << "no XTest helper (VISTREL_XTEST_KEYS_PORT): run scripts/test-windows.sh";
		std::wstring command = installer_platform::QuoteArgument(InstallerFile().wstring()) + L" --path " + installer_platform::QuoteArgument(folder.wstring());
		STARTUPINFOW startup = {};
		startup.cb = sizeof(startup);
		ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &m_process));
		std::wstring title = Wide(TITLE);
		ASSERT_TRUE(WaitFor([&]() {
			m_window = FindWindowW(nullptr, title.c_str());
			return m_window != nullptr && IsWindowVisible(m_window);
		}, 30000)) << "the installer window did not appear";
		std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // its first frames
	}

	// Clicks the main button (Install, Next, Finish): its place is fixed from the window's bottom-right.
	void ClickMainButton() {
		RECT client;
		ASSERT_TRUE(GetClientRect(m_window, &client));
		float scale = float(GetDpiForWindow(m_window)) / 96.0f;
		POINT spot = {client.right - LONG(49 * scale), client.bottom - LONG(16 * scale)};
		ClientToScreen(m_window, &spot);
		ASSERT_EQ(m_xtest.Request("click " + std::to_string(spot.x) + " " + std::to_string(spot.y)), "ok");
		std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a few frames
	}

	DWORD WaitForExit(int timeout_ms) {
		DWORD code = 259;
		if(WaitForSingleObject(m_process.hProcess, DWORD(timeout_ms)) == WAIT_OBJECT_0)
			GetExitCodeProcess(m_process.hProcess, &code);
		return code;
	}
};

TEST_F(InstallerWindow, InstallNextFinish) {
	fs::path folder = m_scratch / L"Window Vistrel";
	Start(folder);
	SavePicture(m_window, "installer-folder.png");
	ClickMainButton(); // Install
	ASSERT_TRUE(WaitFor([]() { return fs::exists(KnownFolder(FOLDERID_Programs) / L"Vistrel" / L"Vistrel.lnk"); }, 120000))
		<< "the installation did not finish";
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	SavePicture(m_window, "installer-progress.png");
	ClickMainButton(); // Next
	SavePicture(m_window, "installer-finished.png");
	ClickMainButton(); // Finish
	EXPECT_EQ(WaitForExit(10000), 0u) << "the installer did not end after Finish";
	std::map<std::string, std::string> installed = FilesBelow(folder);
	EXPECT_EQ(installed.erase(".vistrel-installed"), 1u);
	EXPECT_EQ(DifferingFiles(installed, FilesBelow(DeployFolder())), std::vector<std::string>());
	ExpectShortcutsTo(folder);
}

// A folder that cannot be written (immutable on the Linux side: not even root writes there) ends on the
// error page, whose only way on is Finish; the installer then reports the failure in its exit code.
TEST_F(InstallerWindow, ReadOnlyFolderEndsOnTheErrorPage) {
	fs::path locked = m_scratch / L"locked";
	ASSERT_TRUE(fs::create_directory(locked));
	ChangeOnLinux(Change::Immutable, locked);
	struct Unlock {
		fs::path folder;
		~Unlock() { ChangeOnLinux(Change::Mutable, folder); }
	} unlock{locked};
	Start(locked / L"Vistrel");
	ClickMainButton(); // Install
	std::this_thread::sleep_for(std::chrono::milliseconds(2000));
	SavePicture(m_window, "installer-error.png");
	ClickMainButton(); // Finish
	EXPECT_EQ(WaitForExit(10000), 1u) << "the installer did not end with the failure after Finish";
	EXPECT_FALSE(fs::exists(locked / L"Vistrel"));
}

}

namespace {

TEST(InstallerFolderName, CleanedAsTheInstallationUsesIt) {
	wchar_t current[MAX_PATH];
	ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
	std::string here = Utf8(current);
	if(here.back() == '\\')
		here.pop_back();
	struct Case {
		std::string given, clean; // clean empty: refused
	} cases[] = {
		{"C:\\Program Files\\Vistrel", "C:\\Program Files\\Vistrel"},
		{"C:/Apps//Vistrel\\", "C:\\Apps\\Vistrel"},
		{"C:\\Apps\\old\\..\\.\\Vistrel", "C:\\Apps\\Vistrel"},
		{"D:\\", "D:\\"},
		{"\\\\?\\C:\\Long\\Vistrel", "C:\\Long\\Vistrel"},
		{"\\\\server\\share\\Vistrel", "\\\\server\\share\\Vistrel"},
		{"Vistrel", here + "\\Vistrel"},
		{"C:\\Vidéo\\Видео", "C:\\Vidéo\\Видео"},
		{"", ""},
		{"C:\\Apps\nInstalled vistrel.exe", ""}, // a line break would forge a log line
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.given);
		std::string clean;
		std::optional<std::string> error = installer_platform::CleanFolderPath(c.given, &clean);
		if(c.clean.empty()) {
			EXPECT_TRUE(error.has_value());
		} else {
			EXPECT_EQ(error, std::nullopt);
			EXPECT_EQ(clean, c.clean);
		}
	}
}

}
