#include "Installation.h"

#include "InstallerPlatform.h"
#include "Payload.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace ip = installer_platform;

std::optional<std::string> InstallFiles(const std::string& folder, InstallProgress& progress) {
	if(std::optional<std::string> error = ip::CreateFolders(folder))
		return error;
	progress.AppendLog("Creating installation folder:\n" + folder + "\n");

	ip::FolderWriter writer;
	if(std::optional<std::string> error = writer.Open(folder))
		return error;
	progress.SetBytesTotal(PayloadTotalBytes());
	for(const PayloadEntry& entry : Payload()) {
		std::optional<std::string> error = writer.WriteFile(entry.path, entry.data, entry.size, uint32_t(entry.mode),
			[&progress](uint64_t bytes) { progress.AddBytesDone(bytes); });
		if(error)
			return error;
		progress.AppendLog(std::string("Installed ") + entry.path + "\n");
	}

	progress.AppendLog("Creating shortcuts ...\n");
	std::string program = ip::JoinPath(folder, "vistrel"), icon = ip::JoinPath(folder, "vistrel.png");
	if(std::optional<std::string> error = ip::CreateShortcuts(folder, program, icon))
		return "Could not create shortcuts: " + *error;
	progress.AppendLog(std::string(ip::SHORTCUTS_DONE_TEXT) + "\n");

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

public:
	WorkerLogReader(const std::string& path, InstallProgress& progress) : m_path(path), m_progress(progress) {}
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
			if(const PayloadEntry* entry = FindPayloadEntry(path))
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

std::optional<std::string> RunElevatedWorker(const std::string& folder, InstallProgress& progress, const std::string& program) {
	progress.AppendLog(ip::ELEVATION_LOG_TEXT);

	std::string private_folder;
	if(std::optional<std::string> error = ip::MakePrivateFolder(&private_folder))
		return error;
	std::string log_file = ip::JoinPath(private_folder, "vistrel-install-" + ip::ProcessId() + ".log");

	progress.SetBytesTotal(PayloadTotalBytes());
	WorkerLogReader reader(log_file, progress);
	ip::ElevatedRun run = ip::RunElevated(program, {"--elevated-worker", folder, log_file}, [&reader]() { reader.Poll(); });
	if(run.error) {
		ip::RemovePrivateFolder(private_folder);
		return run.error;
	}
	reader.Finish();
	std::string worker_log = reader.All();
	ip::RemovePrivateFolder(private_folder);

	if(run.exit_code == 0)
		return std::nullopt;
	std::string last = LastNonBlankLine(worker_log);
	if(!last.empty())
		return last;
	return "Installation failed (exit code " + std::to_string(run.exit_code) + ").";
}

std::optional<std::string> StartInstallation(const std::string& folder, InstallProgress& progress) {
	if(!folder.empty() && NeedsElevation(folder)) {
		std::string program, error;
		if(!ip::OwnProgramPath(&program, &error))
			return error;
		// The worker takes only absolute paths; a relative one means the same folder as here.
		std::error_code ec;
		std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
		return RunElevatedWorker(ec ? folder : absolute.string(), progress, program);
	}
	return InstallFiles(folder, progress);
}

int RunWorker(const std::string& folder, const std::string& log_file) {
	// The worker may run with administrator rights on behalf of someone else's command line: it
	// takes nothing but two absolute paths and writes its log only where CreateWorkerLog allows.
	if(!ip::IsAbsolutePath(folder) || !ip::IsAbsolutePath(log_file)) {
		std::fprintf(stderr, "vistrel_installer: the folder and the log file must be absolute paths\n");
		return 1;
	}
	std::string error;
	int log_fd = ip::CreateWorkerLog(log_file, &error);
	if(log_fd == -1) {
		std::fprintf(stderr, "vistrel_installer: %s\n", error.c_str());
		return 1;
	}
	InstallProgress progress;
	progress.SetMirror([log_fd](std::string_view text) { ip::WriteAll(log_fd, text); });
	std::optional<std::string> failure = InstallFiles(folder, progress);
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

std::string PayloadListing() {
	std::string text;
	for(const PayloadEntry& entry : Payload())
		text += std::string(entry.path) + "\t" + std::to_string(entry.size) + "\n";
	return text;
}
