#include "Installation.h"

#include "InstallerPlatform.h"
#include "Payload.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace ip = installer_platform;

const char* const INSTALLED_LIST = ".vistrel-installed";

const InstallerFile* OwnInstallerFile(std::string* error) {
	static std::string s_error;
	static const InstallerFile* s_file = []() -> const InstallerFile* {
		static InstallerFile file;
		file.fd = ip::OpenOwnProgramFile(&s_error);
		if(file.fd == -1)
			return nullptr;
		PayloadFile source{ip::FileSize(file.fd), [](uint64_t offset, void* buffer, size_t size) {
			return ip::ReadAt(file.fd, offset, buffer, size);
		}};
		if(std::optional<std::string> load_error = Payload::Load(source, StampedFileSize(), &file.payload)) {
			s_error = *load_error;
			return nullptr;
		}
		return &file;
	}();
	if(s_file == nullptr)
		*error = s_error;
	return s_file;
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
	std::vector<std::string> lines;
	std::istringstream stream(text);
	for(std::string line; std::getline(stream, line);) {
		if(!line.empty() && line.back() == '\r')
			line.pop_back(); // saved by a Windows editor
		lines.push_back(line);
	}
	return lines;
}

std::string ListText(const std::set<std::string>& paths) {
	std::string text;
	for(const std::string& path : paths)
		text += path + "\n";
	return text;
}

}

std::optional<std::string> InstallFiles(const std::string& folder, InstallProgress& progress, const InstallerFile& file) {
	ip::FolderWriter writer;
	if(std::optional<std::string> error = writer.Open(folder))
		return error;
	progress.AppendLog("Creating installation folder:\n" + folder + "\n");
	if(std::optional<std::string> error = writer.RemovePartialFiles())
		return error;

	// The list names every file that may be ours: until this installation has ended, also those of the
	// one before it, so an interrupted run leaves nothing that a later one would not find.
	std::set<std::string> earlier, now;
	std::string text;
	if(writer.ReadFile(INSTALLED_LIST, &text)) {
		for(std::string& path : Lines(text))
			if(IsCleanRelativePath(path) && !ip::SameFileName(path, INSTALLED_LIST))
				earlier.insert(std::move(path));
	}
	for(const PayloadEntry& entry : file.payload.Files())
		now.insert(entry.path);
	std::set<std::string> both = earlier;
	both.insert(now.begin(), now.end());
	std::string list = ListText(both);
	if(std::optional<std::string> error = writer.WriteFile(INSTALLED_LIST, ip::FileContents::Text(list), 0644))
		return error;

	progress.SetBytesTotal(file.payload.TotalBytes());
	for(const PayloadEntry& entry : file.payload.Files()) {
		std::optional<std::string> error = writer.WriteFile(entry.path, ip::FileContents::Range(file.fd, entry.offset, entry.size),
			entry.mode, [&progress](uint64_t bytes) { progress.AddBytesDone(bytes); });
		if(error)
			return error;
		progress.AppendLog("Installed " + entry.path + "\n");
	}
	for(const std::string& path : earlier) {
		// Never a file this payload holds, under any name the system takes for its own (an earlier
		// release may have listed "VISTREL.EXE").
		if(std::any_of(now.begin(), now.end(), [&path](const std::string& file) { return ip::SameFileName(file, path); }))
			continue;
		bool removed;
		if(std::optional<std::string> error = writer.RemoveFile(path, &removed))
			return error;
		if(removed)
			progress.AppendLog("Removed " + path + "\n");
	}
	list = ListText(now);
	if(std::optional<std::string> error = writer.WriteFile(INSTALLED_LIST, ip::FileContents::Text(list), 0644))
		return error;

	progress.AppendLog("Creating shortcuts ...\n");
	std::string program = ip::JoinPath(folder, ip::PROGRAM_FILE), icon = ip::JoinPath(folder, ip::ICON_FILE);
	ip::ShortcutsOutcome shortcuts = ip::CreateShortcuts(folder, program, icon);
	if(shortcuts.error)
		return "Could not create shortcuts: " + *shortcuts.error;
	progress.AppendLog(shortcuts.log_line + "\n");

	progress.AppendLog("Installation finished.\n");
	return std::nullopt;
}

bool NeedsElevation(const std::string& folder) {
	if(ip::IsElevated())
		return false;
	if(ip::CreateFolders(folder))
		return true;
	return !ip::CanWriteIn(folder);
}

namespace {

// Takes the worker's log as it grows: whole lines go to the window's log at once, and each
// "Installed" line counts its file's bytes as done.
class WorkerLogReader {
private:
	std::string m_path, m_pending, m_all;
	int m_fd = -1;
	InstallProgress& m_progress;
	const Payload& m_payload;

public:
	WorkerLogReader(const std::string& path, InstallProgress& progress, const Payload& payload)
		: m_path(path), m_progress(progress), m_payload(payload) {}
	~WorkerLogReader() {
		if(m_fd != -1)
			ip::CloseFile(m_fd);
	}

	void Poll() {
		if(m_fd == -1) {
			// Never through a symbolic link: what is read becomes the error text shown.
			m_fd = ip::OpenForReading(m_path);
			if(m_fd == -1)
				return;
		}
		char buffer[4096];
		for(;;) {
			long count = ip::ReadSome(m_fd, buffer, sizeof(buffer));
			if(count <= 0)
				break;
			m_pending.append(buffer, size_t(count));
			m_all.append(buffer, size_t(count));
		}
		size_t end;
		while((end = m_pending.find('\n')) != std::string::npos) {
			std::string line = m_pending.substr(0, end + 1);
			m_pending.erase(0, end + 1);
			Forward(line);
		}
	}

	// What is left without a line end (only the worker's final error line can be so).
	void Finish() {
		Poll();
		if(!m_pending.empty())
			Forward(m_pending);
		m_pending.clear();
	}

	const std::string& All() const { return m_all; }

private:
	void Forward(const std::string& line) {
		static const std::string INSTALLED = "Installed ";
		if(line.compare(0, INSTALLED.size(), INSTALLED) == 0) {
			std::string path = line.substr(INSTALLED.size());
			if(!path.empty() && path.back() == '\n')
				path.pop_back();
			if(const PayloadEntry* entry = m_payload.Find(path))
				m_progress.AddBytesDone(entry->size);
		}
		m_progress.AppendLog(line);
	}
};

std::string LastNonBlankLine(const std::string& text) {
	std::istringstream stream(text);
	std::string line, last;
	while(std::getline(stream, line)) {
		if(!line.empty() && line.back() == '\r')
			line.pop_back();
		if(line.find_first_not_of(" \t") != std::string::npos)
			last = line;
	}
	return last;
}

}

std::optional<std::string> RunElevatedWorker(const std::string& folder, InstallProgress& progress, const InstallerFile& file) {
	progress.AppendLog(ip::ELEVATION_LOG_TEXT);

	std::string private_folder, program;
	if(std::optional<std::string> error = ip::MakePrivateFolder(&private_folder))
		return error;
	if(std::optional<std::string> error = ip::ProgramToElevate(file.fd, private_folder, &program)) {
		ip::RemovePrivateFolder(private_folder);
		return error;
	}
	const Payload& payload = file.payload;
	std::string log_file = ip::JoinPath(private_folder, "vistrel-install-" + ip::ProcessId() + ".log");

	progress.SetBytesTotal(payload.TotalBytes());
	ip::ElevatedRun run;
	std::string worker_log;
	{
		WorkerLogReader reader(log_file, progress, payload);
		run = ip::RunElevated(program, {"--elevated-worker", folder, log_file}, log_file, [&reader]() { reader.Poll(); });
		reader.Finish();
		worker_log = reader.All();
	}
	// Only now that the log is closed: Windows removes no folder that holds a file still open.
	ip::RemovePrivateFolder(private_folder);

	// Whether the worker ran at all, and whether it ended by itself, comes first: its log's last line
	// says nothing about a worker killed after writing it.
	if(run.error)
		return run.error;
	if(run.exit_code == 0)
		return std::nullopt;
	std::string last = LastNonBlankLine(worker_log);
	if(last.empty())
		last = LastNonBlankLine(run.error_output);
	if(!last.empty())
		return last;
	return "Installation failed (exit code " + std::to_string(run.exit_code) + ").";
}

std::optional<std::string> StartInstallation(const std::string& folder, InstallProgress& progress) {
	std::string clean, error;
	if(std::optional<std::string> clean_error = ip::CleanFolderPath(folder, &clean))
		return clean_error;
	const InstallerFile* file = OwnInstallerFile(&error);
	if(file == nullptr)
		return error;
	if(NeedsElevation(clean))
		return RunElevatedWorker(clean, progress, *file);
	return InstallFiles(clean, progress, *file);
}

int RunWorker(const std::string& folder, const std::string& log_file) {
	// The worker may run with administrator rights on behalf of someone else's command line: it
	// takes nothing but two absolute paths and writes its log only where CreateWorkerLog allows.
	if(!ip::IsAbsolutePath(folder) || !ip::IsAbsolutePath(log_file)) {
		ip::ReportWorkerError(log_file, "the folder and the log file must be absolute paths");
		return 1;
	}
	std::string error;
	int log_fd = ip::CreateWorkerLog(log_file, &error);
	if(log_fd == -1) {
		ip::ReportWorkerError(log_file, error);
		return 1;
	}
	InstallProgress progress;
	progress.SetMirror([log_fd](std::string_view text) { ip::WriteAll(log_fd, text); });
	std::optional<std::string> failure;
	std::string clean;
	const InstallerFile* file = OwnInstallerFile(&error);
	if(file == nullptr)
		failure = error;
	else if(std::optional<std::string> clean_error = ip::CleanFolderPath(folder, &clean))
		failure = clean_error;
	else
		failure = InstallFiles(clean, progress, *file);
	if(failure)
		progress.AppendLog(*failure + "\n");
	progress.SetMirror(nullptr);
	ip::CloseFile(log_fd);
	return failure ? 1 : 0;
}

InstallerCommandLine ParseInstallerCommandLine(const std::vector<std::string>& arguments) {
	InstallerCommandLine result;
	if(arguments.size() >= 3 && arguments[0] == "--elevated-worker") {
		result.mode = InstallerCommandLine::Mode::Worker;
		result.folder = arguments[1];
		result.log_file = arguments[2];
		return result;
	}
	if(!arguments.empty() && arguments[0] == "--list") {
		result.mode = InstallerCommandLine::Mode::List;
		return result;
	}
	result.folder = ip::DEFAULT_FOLDER;
	for(size_t i = 0; i + 1 < arguments.size(); ++i) {
		if(arguments[i] == "--path") {
			result.folder = arguments[i + 1];
			break;
		}
	}
	return result;
}

std::string PayloadListing(const Payload& payload) {
	std::string text;
	for(const PayloadEntry& entry : payload.Files())
		text += entry.path + "\t" + std::to_string(entry.size) + "\n";
	return text;
}
