#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A local output file that the recording creates: made new, never over a file that exists and never
// through a symbolic link, so two recordings (or another program) cannot end up writing into one file
// and a link planted at the name cannot redirect the recording. Written and positioned through its
// descriptor. All functions may be called from any thread; none of them throws.
namespace Platform {

enum class NewFileResult {
	CREATED, // `*fd` is the new, empty file, open for writing and reading
	EXISTS,  // something has this name already (a file, a folder, a link, dangling or not)
	FAILED,  // `*error` says why (the folder is missing or not writable, ...)
};
// `path` in the encoding the system names files in on Linux, in UTF-8 on Windows (whose names are UTF-16).
NewFileResult CreateNewFile(const std::string& path, int* fd, std::string* error);

// Writes all bytes; returns 0, or the negated errno of the first failure (-ENOSPC for a full disk).
int WriteFileBytes(int fd, const void* data, size_t size);
// Moves the position as lseek does (whence: SEEK_SET, SEEK_CUR, SEEK_END); returns the new position,
// or the negated errno.
int64_t SeekFile(int fd, int64_t offset, int whence);
// The file's size, or the negated errno.
int64_t FileSize(int fd);
// Closes the descriptor; returns 0, or the negated errno (a delayed write error can show up here).
int CloseFile(int fd);

// A second descriptor of the same open file (its own, to be closed with CloseFile), or -1 (on Windows
// always: there an open recording can be neither deleted nor replaced).
int DuplicateFile(int fd);
// Whether `path` (named as for CreateNewFile) names the very file that is open as `fd` (not another
// file put in its place, nor nothing).
bool IsFileAt(int fd, const std::string& path);
// Whether the open file has lost its last name (it was deleted, or its folder was): what is written
// still goes into it, but nobody will find it. False when that can't be told.
bool FileWasRemoved(int fd);

}
