#pragma once

// The installer's payload: the deployment folder's files, appended to the installer's own program file
// after the program, followed by a table of the files and a trailer (PayloadFormat). The program only
// reads the payload from its file at run time, so a truncated or damaged download cannot crash it: the
// whole file is checked against the size stamped into the program and the SHA-256 in the trailer
// before anything is installed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PayloadEntry {
	std::string path; // UTF-8, "/" between folders, relative to the installation folder
	uint64_t offset;  // where the file's bytes start in the installer's file
	uint64_t size;
	uint32_t mode;    // permission bits (0755 for programs); never writable by group or others
};

// How the file that carries a payload is read (any thread, concurrent calls allowed).
struct PayloadFile {
	uint64_t size = 0;
	// Reads exactly `size` bytes at `offset`; false when that fails.
	std::function<bool(uint64_t offset, void* buffer, size_t size)> read_at;
};

class Payload {
private:
	std::vector<PayloadEntry> m_files;            // sorted by path in byte order
	std::vector<PayloadEntry> m_window_libraries; // what the installer's window loads, not installed
	uint64_t m_total_bytes = 0;

public:
	// Reads the payload at the end of `file` and checks it whole: the file's size against
	// `expected_file_size` (stamped into the program by the build), the table and the SHA-256 of
	// everything before the trailer. Returns the error text ("The installer file is incomplete or
	// damaged (N of M bytes)"), or nothing.
	static std::optional<std::string> Load(const PayloadFile& file, uint64_t expected_file_size, Payload* payload);

	const std::vector<PayloadEntry>& Files() const { return m_files; }
	uint64_t TotalBytes() const { return m_total_bytes; }
	const PayloadEntry* Find(std::string_view path) const;
	const PayloadEntry* FindWindowLibrary(std::string_view name) const;
};

// The file size that the build stamped into this program (0 when no payload was appended).
uint64_t StampedFileSize();

// Whether `path` is a clean relative path: not empty, no leading "/", no empty, "." or ".."
// component, no backslash and no control character.
bool IsCleanRelativePath(std::string_view path);

// What the table and the trailer look like (shared by the reader and the tool that writes bundles).
namespace payload_format {

constexpr char TRAILER_MAGIC[16] = {'V', 'I', 'S', 'T', 'R', 'E', 'L', 'P', 'A', 'Y', 'L', 'O', 'A', 'D', '0', '1'};
constexpr size_t TRAILER_SIZE = 128;
enum class Kind : uint32_t { File = 0, WindowLibrary = 1 };

// Little-endian throughout. The trailer: magic, then u64 data_offset, table_offset, table_size,
// entry_count, file_size, then the SHA-256 of bytes [0, file_size - TRAILER_SIZE), zero-padded.
// A table entry: u64 offset, u64 size, u32 mode, u32 kind, u32 path_length, u32 zero, the path's
// bytes, zero-padded to a multiple of 8.
constexpr size_t ENTRY_HEADER_SIZE = 32;

inline void PutU64(uint8_t* p, uint64_t v) {
	for(int i = 0; i < 8; ++i)
		p[i] = uint8_t(v >> (8 * i));
}
inline void PutU32(uint8_t* p, uint32_t v) {
	for(int i = 0; i < 4; ++i)
		p[i] = uint8_t(v >> (8 * i));
}
inline uint64_t GetU64(const uint8_t* p) {
	uint64_t v = 0;
	for(int i = 7; i >= 0; --i)
		v = (v << 8) | p[i];
	return v;
}
inline uint32_t GetU32(const uint8_t* p) {
	uint32_t v = 0;
	for(int i = 3; i >= 0; --i)
		v = (v << 8) | p[i];
	return v;
}

}
