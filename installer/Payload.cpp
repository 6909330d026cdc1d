/*
 * Checks and reads the payload bundled at the end of the installer's own file. The build stamps
 * the full file size into the program, and StampedFileSize hands it to Load. Load rejects the file
 * unless that size, the trailer's fields and the SHA-256 of everything before the trailer all
 * agree. Only then does it parse the table into a sorted list of files to install and a list of
 * window libraries. The caller's Payload is assigned only on success, so Find and
 * FindWindowLibrary never see a half-read table.
 */
#include "Payload.h"

#include "Sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pf = payload_format;

// The build writes the whole file's size here (found by the magic text), after the program is linked.
// Volatile, so it is read from the image at run time instead of being folded into the code.
extern "C" {
// The used attribute keeps this object in the image even though only StampedFileSize reads it.
struct VistrelPayloadStamp {
	char magic[24];
	uint64_t file_size;
};
__attribute__((used)) volatile VistrelPayloadStamp vistrel_payload_stamp = {"VISTREL-PAYLOAD-STAMP-1", 0};
}

uint64_t StampedFileSize() {
	return vistrel_payload_stamp.file_size;
}

bool IsCleanRelativePath(std::string_view path) {
	if(path.empty() || path.front() == '/' || path.back() == '/')
		return false;
	size_t start = 0;
	// Once the last component is taken, start moves one past the end and the loop stops; the
	// checks above make that last component non-empty.
	while(start <= path.size()) {
		size_t end = path.find('/', start);
		if(end == std::string_view::npos)
			end = path.size();
		std::string_view name = path.substr(start, end - start);
		if(name.empty() || name == "." || name == "..")
			return false;
		start = end + 1;
	}
	return std::none_of(path.begin(), path.end(), [](char c) { return (unsigned char) c < 0x20 || c == 0x7f || c == '\\'; });
}

namespace {

// A name as an error text may show it: bytes that could break or forge a line as \xNN.
std::string PrintableName(const std::string& name) {
	std::string text;
	for(char c : name) {
		if((unsigned char) c < 0x20 || c == 0x7f || c == '\\' || c == '"') {
			char escaped[8];
			std::snprintf(escaped, sizeof(escaped), "\\x%02x", unsigned((unsigned char) c));
			text += escaped;
		} else {
			text += c;
		}
	}
	return text;
}

}

// Every failure gives one of two texts: the damaged text for a wrong size, trailer, range, read or
// hash, and bad_table for a table that hashed correctly but cannot be parsed.
std::optional<std::string> Payload::Load(const PayloadFile& file, uint64_t expected_file_size, Payload* payload) {
	const std::string damaged = "The installer file is incomplete or damaged (" + std::to_string(file.size) + " of "
		+ std::to_string(expected_file_size) + " bytes).";
	if(expected_file_size == 0)
		return std::string("The installer file carries no payload.");
	if(file.size != expected_file_size || file.size < pf::TRAILER_SIZE)
		return damaged;

	uint8_t trailer[pf::TRAILER_SIZE];
	uint64_t trailer_offset = file.size - pf::TRAILER_SIZE;
	if(!file.read_at(trailer_offset, trailer, sizeof(trailer)) || std::memcmp(trailer, pf::TRAILER_MAGIC, 16) != 0)
		return damaged;
	uint64_t data_offset = pf::GetU64(trailer + 16), table_offset = pf::GetU64(trailer + 24), table_size = pf::GetU64(trailer + 32);
	uint64_t entry_count = pf::GetU64(trailer + 40), recorded_size = pf::GetU64(trailer + 48);
	// The regions must run data, table, trailer, with the table exactly filling the gap up to the
	// trailer; entry_count is capped by how many 32-byte headers fit, so a table_size of 96 allows
	// at most 3 entries.
	if(recorded_size != file.size || data_offset > table_offset || table_offset > trailer_offset
		|| table_size != trailer_offset - table_offset || entry_count > table_size / pf::ENTRY_HEADER_SIZE)
		return damaged;

	// Everything before the trailer, hashed in pieces; the table's bytes are kept.
	Sha256 hash;
	std::vector<uint8_t> buffer(1 << 20), table;
	table.reserve(size_t(table_size));
	// Reads in 1 MiB chunks; a chunk that crosses table_offset adds its tail to table, so with
	// table_offset at 1.5 MiB the second chunk is kept from its byte 512 KiB onward.
	for(uint64_t offset = 0; offset < trailer_offset;) {
		size_t n = size_t(std::min<uint64_t>(buffer.size(), trailer_offset - offset));
		if(!file.read_at(offset, buffer.data(), n))
			return damaged;
		hash.Add(buffer.data(), n);
		if(offset + n > table_offset) {
			uint64_t from = std::max(offset, table_offset);
			table.insert(table.end(), buffer.begin() + ptrdiff_t(from - offset), buffer.begin() + ptrdiff_t(n));
		}
		offset += n;
	}
	Sha256::Digest digest = hash.Finish();
	if(std::memcmp(digest.data(), trailer + 56, digest.size()) != 0)
		return damaged;

	// The bytes are the ones that were bundled; a table that is still wrong was made wrong, and says how.
	auto bad_table = [](const std::string& fault) { return "The installer file is damaged: its table of files " + fault + "."; };
	Payload result;
	size_t position = 0;
	for(uint64_t i = 0; i < entry_count; ++i) {
		const std::string entry_name = "entry " + std::to_string(i + 1);
		if(table.size() - position < pf::ENTRY_HEADER_SIZE)
			return bad_table("ends before " + entry_name);
		const uint8_t* header = table.data() + position;
		PayloadEntry entry;
		entry.offset = pf::GetU64(header);
		entry.size = pf::GetU64(header + 8);
		// Only bits inside 0755 survive, so group and others never get write access and no special
		// bits come through.
		entry.mode = pf::GetU32(header + 16) & 0755;
		uint32_t kind = pf::GetU32(header + 20), path_length = pf::GetU32(header + 24);
		position += pf::ENTRY_HEADER_SIZE;
		// Names are padded to a multiple of 8: a path_length of 13 takes 16 bytes, and the padding
		// must fit too.
		if((size_t(path_length) + 7) / 8 * 8 > table.size() - position)
			return bad_table("ends inside the name of " + entry_name);
		entry.path.assign(reinterpret_cast<const char*>(table.data() + position), path_length);
		position += (size_t(path_length) + 7) / 8 * 8;
		if(!IsCleanRelativePath(entry.path))
			return bad_table("gives " + entry_name + " a name that is not a plain relative path: \"" + PrintableName(entry.path) + "\"");
		// The file's bytes must lie wholly between data_offset and the table; the size test uses a
		// difference, so offset plus size cannot overflow.
		if(entry.offset < data_offset || entry.offset > table_offset || entry.size > table_offset - entry.offset)
			return bad_table("places " + entry.path + " outside the files' data");
		if(kind == uint32_t(pf::Kind::File)) {
			// Strictly increasing paths keep m_files sorted and free of duplicates, which the
			// binary search in Find relies on.
			if(!result.m_files.empty() && !(result.m_files.back().path < entry.path))
				return bad_table("names " + entry.path + " out of order or twice");
			result.m_total_bytes += entry.size;
			result.m_files.push_back(std::move(entry));
		} else if(kind == uint32_t(pf::Kind::WindowLibrary)) {
			result.m_window_libraries.push_back(std::move(entry));
		} else {
			return bad_table("gives " + entry.path + " an unknown kind (" + std::to_string(kind) + ")");
		}
	}
	if(position != table.size())
		return bad_table("goes on after its last entry");
	*payload = std::move(result);
	return std::nullopt;
}

const PayloadEntry* Payload::Find(std::string_view path) const {
	auto it = std::lower_bound(m_files.begin(), m_files.end(), path,
		[](const PayloadEntry& entry, std::string_view p) { return std::string_view(entry.path) < p; });
	return (it == m_files.end() || it->path != path) ? nullptr : &*it;
}

// Window libraries are neither sorted nor checked for duplicates, so this scans them and returns
// the first match.
const PayloadEntry* Payload::FindWindowLibrary(std::string_view name) const {
	for(const PayloadEntry& entry : m_window_libraries)
		if(entry.path == name)
			return &entry;
	return nullptr;
}
