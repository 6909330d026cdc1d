#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// One file of the installation, compiled into the installer's program image by the build
// (make-payload.sh). The bytes are the file's exact contents and stay where the image has them.
struct PayloadEntry {
	const char* path;           // UTF-8, "/" between folders, relative to the installation folder
	const unsigned char* data;  // the contents, `size` bytes
	uint64_t size;
	uint64_t mode;              // permission bits (0755 for programs)
};

// The whole table, sorted by path in byte order; the installation writes it in this order.
std::span<const PayloadEntry> Payload();

// The sum of all entry sizes.
uint64_t PayloadTotalBytes();

// The entry with this path, or nullptr.
const PayloadEntry* FindPayloadEntry(std::string_view path);
