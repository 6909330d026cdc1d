// The folder chooser through the system's file dialog in folder mode (IFileOpenDialog with
// FOS_PICKFOLDERS). The dialog is modal and runs its own message loop, so it runs on a thread of its own:
// the installer window keeps drawing meanwhile (disabled) and asks for the answer every frame.
#include "FolderPicker.h"

#include "WindowsText.h"

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <filesystem>
#include <thread>

struct FolderPicker::Private {
	std::thread thread;
	std::atomic<bool> answered{false};
	std::optional<std::string> answer; // written by the thread before `answered`
};

namespace {

// The picked folder, or nothing when the user cancelled or the dialog failed.
std::optional<std::string> RunDialog(const std::wstring& start) {
	std::optional<std::string> answer;
	IFileOpenDialog* dialog = nullptr;
	if(FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
		reinterpret_cast<void**>(&dialog))))
		return answer;
	FILEOPENDIALOGOPTIONS options = 0;
	dialog->GetOptions(&options);
	dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
	IShellItem* folder = nullptr;
	if(!start.empty() && SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&folder)))) {
		dialog->SetFolder(folder);
		folder->Release();
	}
	IShellItem* picked = nullptr;
	if(SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&picked))) {
		wchar_t* path = nullptr;
		if(SUCCEEDED(picked->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
			answer = installer_platform::Utf8(path);
			CoTaskMemFree(path);
		}
		picked->Release();
	}
	dialog->Release();
	return answer;
}

}

FolderPicker::FolderPicker() : m_private(new Private) {}

FolderPicker::~FolderPicker() {
	// The window is closing: the dialog has to be answered or closed first (it is modal to the user).
	if(m_private->thread.joinable())
		m_private->thread.join();
	delete m_private;
}

std::optional<std::string> FolderPicker::Open(const std::string& start) {
	if(m_private->thread.joinable())
		return std::nullopt;
	// Opened at the folder or the nearest one above it that exists.
	std::wstring start_folder;
	std::error_code ec;
	std::filesystem::path given(installer_platform::Wide(start));
	for(std::filesystem::path folder = std::filesystem::absolute(given, ec); !ec && !folder.empty(); folder = folder.parent_path()) {
		if(std::filesystem::is_directory(folder, ec)) {
			start_folder = folder.wstring();
			break;
		}
		if(folder == folder.parent_path())
			break;
	}
	m_private->answered = false;
	m_private->answer.reset();
	Private* p = m_private;
	m_private->thread = std::thread([p, start_folder]() {
		HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
		p->answer = RunDialog(start_folder);
		if(SUCCEEDED(initialised))
			CoUninitialize();
		p->answered = true;
	});
	return std::nullopt;
}

bool FolderPicker::IsOpen() const {
	return m_private->thread.joinable();
}

std::optional<std::optional<std::string>> FolderPicker::Poll() {
	if(!m_private->thread.joinable() || !m_private->answered)
		return std::nullopt;
	m_private->thread.join();
	return std::make_optional(m_private->answer);
}
