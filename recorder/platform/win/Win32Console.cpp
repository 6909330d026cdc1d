#include "platform/Console.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace Platform {

namespace {

bool HasStream(DWORD which) {
	HANDLE handle = GetStdHandle(which);
	return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Points descriptor `fd` (and its C stream) at the console's output.
void ToConsole(int fd, FILE* stream, DWORD which) {
	HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
								 OPEN_EXISTING, 0, nullptr);
	if(console == INVALID_HANDLE_VALUE)
		return;
	int console_fd = _open_osfhandle(intptr_t(console), _O_WRONLY | _O_BINARY);
	if(console_fd == -1) {
		CloseHandle(console);
		return;
	}
	if(_dup2(console_fd, fd) == 0) {
		SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
		setvbuf(stream, nullptr, _IONBF, 0);
	}
	_close(console_fd);
}

}

void UseParentConsole() {
	bool out = HasStream(STD_OUTPUT_HANDLE), err = HasStream(STD_ERROR_HANDLE);
	if(out && err)
		return;
	if(!AttachConsole(ATTACH_PARENT_PROCESS))
		return; // started from the desktop: no console to print to, which is right for a window program
	if(!out)
		ToConsole(1, stdout, STD_OUTPUT_HANDLE);
	if(!err)
		ToConsole(2, stderr, STD_ERROR_HANDLE);
}

}
