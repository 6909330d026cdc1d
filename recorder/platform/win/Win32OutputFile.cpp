#include "platform/OutputFile.h"
#include "platform/win/Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>

namespace Platform {

namespace {

std::string SystemMessage(DWORD code) {
	wchar_t* text = nullptr;
	DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
								  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
	std::string message = (length != 0)? Utf8FromWide(text) : std::string();
	while(!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
		message.pop_back();
	LocalFree(text);
	return message.empty()? "Windows error " + std::to_string(code) : message;
}

}

// `path` is UTF-8 here: Windows names files in UTF-16, and only UTF-8 reaches every name from a string.
NewFileResult CreateNewFile(const std::string& path, int* fd, std::string* error) {
	std::wstring name = WideFromUtf8(path);
	if(name.empty()) {
		*error = "The file name is not valid text.";
		return NewFileResult::FAILED;
	}
	// CREATE_NEW fails for any entry at the name, a symbolic link or junction (dangling or not) included.
	HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
								FILE_ATTRIBUTE_NORMAL, nullptr);
	if(handle == INVALID_HANDLE_VALUE) {
		DWORD code = GetLastError();
		if(code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
			return NewFileResult::EXISTS;
		*error = SystemMessage(code);
		return NewFileResult::FAILED;
	}
	*fd = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
	if(*fd == -1) {
		*error = std::strerror(errno);
		CloseHandle(handle);
		DeleteFileW(name.c_str());
		return NewFileResult::FAILED;
	}
	return NewFileResult::CREATED;
}

int WriteFileBytes(int fd, const void* data, size_t size) {
	const char* p = static_cast<const char*>(data);
	while(size != 0) {
		// _write takes an unsigned int count.
		unsigned int chunk = unsigned(std::min<size_t>(size, 1u << 30));
		int n = _write(fd, p, chunk);
		if(n == -1)
			return -errno;
		if(n == 0)
			return -ENOSPC; // the C library's way of saying the disk is full
		p += n;
		size -= size_t(n);
	}
	return 0;
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
	int64_t position = _lseeki64(fd, offset, whence);
	return (position == -1)? -int64_t(errno) : position;
}

int64_t FileSize(int fd) {
	struct _stat64 info;
	return (_fstat64(fd, &info) != 0)? -int64_t(errno) : int64_t(info.st_size);
}

int CloseFile(int fd) {
	return (_close(fd) != 0)? -errno : 0;
}

int DuplicateFile(int) {
	// Not needed here and in the way: the recording's file is shared for reading only, so nobody deletes
	// or replaces it while it is open, and a second handle would keep the MP4 rewrite from replacing it.
	return -1;
}

bool IsFileAt(int fd, const std::string& path) {
	BY_HANDLE_FILE_INFORMATION open_file, named;
	HANDLE named_handle = CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
		FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
	if(named_handle == INVALID_HANDLE_VALUE)
		return false;
	bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &open_file)
		&& GetFileInformationByHandle(named_handle, &named) && open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber
		&& open_file.nFileIndexHigh == named.nFileIndexHigh && open_file.nFileIndexLow == named.nFileIndexLow;
	CloseHandle(named_handle);
	return same;
}

bool FileWasRemoved(int fd) {
	// Windows removes a file that is open (with delete sharing) once the last handle closes: until then
	// it is only marked for deletion.
	HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	FILE_STANDARD_INFO info = {};
	if(file == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info)))
		return false;
	return info.DeletePending || info.NumberOfLinks == 0;
}

}
