// vistrel_bundle: appends a folder's files to a linked installer program as its payload.
//
//   vistrel_bundle PROGRAM FOLDER OUT [--window-library NAME FILE]...
//
// OUT gets PROGRAM's bytes (with the whole file's size stamped into it), every regular file below
// FOLDER (sorted by relative path in byte order, with its permission bits), the window's libraries,
// the table and the trailer with the SHA-256 of everything before it. Links and other special files
// in FOLDER are refused. OUT is written beside its place and renamed over it.
#include "Payload.h"
#include "Sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace pf = payload_format;

namespace {

// What the program's stamp holds before it is filled in (see StampedFileSize); only here and in the
// stamp itself, so that it is found exactly once in the program.
constexpr char STAMP_MAGIC[24] = "VISTREL-PAYLOAD-STAMP-1";

struct Item {
	std::string path;
	fs::path source;
	uint64_t size, offset = 0;
	uint32_t mode;
	pf::Kind kind;
};

[[noreturn]] void Fail(const std::string& message) {
	std::fprintf(stderr, "vistrel_bundle: %s\n", message.c_str());
	std::exit(1);
}

class HashedWriter {
private:
	std::ofstream m_out;
	Sha256 m_hash;
	uint64_t m_position = 0;
public:
	explicit HashedWriter(const fs::path& path) : m_out(path, std::ios::binary | std::ios::trunc) {
		if(!m_out)
			Fail("cannot write " + path.string());
	}
	void Write(const void* data, size_t size) {
		m_out.write(static_cast<const char*>(data), std::streamsize(size));
		m_hash.Add(data, size);
		m_position += size;
	}
	void PadTo(uint64_t alignment) {
		static const uint8_t zeros[4096] = {};
		Write(zeros, size_t((alignment - m_position % alignment) % alignment));
	}
	void CopyFile(const fs::path& source, uint64_t size) {
		std::ifstream in(source, std::ios::binary);
		std::vector<char> buffer(1 << 20);
		uint64_t copied = 0;
		while(in && copied < size) {
			in.read(buffer.data(), std::streamsize(std::min<uint64_t>(buffer.size(), size - copied)));
			Write(buffer.data(), size_t(in.gcount()));
			copied += uint64_t(in.gcount());
		}
		if(copied != size)
			Fail("cannot read all of " + source.string());
	}
	uint64_t Position() const { return m_position; }
	Sha256::Digest Digest() { return m_hash.Finish(); }
	void WriteUnhashed(const void* data, size_t size) { m_out.write(static_cast<const char*>(data), std::streamsize(size)); }
	void Close(const fs::path& path) {
		m_out.close();
		if(!m_out)
			Fail("cannot write " + path.string());
	}
};

}

int main(int argc, char* argv[]) {
	if(argc < 4 || (argc - 4) % 3 != 0)
		Fail("usage: vistrel_bundle PROGRAM FOLDER OUT [--window-library NAME FILE]...");
	fs::path program_path = argv[1], folder = argv[2], out = argv[3];

	std::vector<Item> items;
	for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
		if(entry.is_directory() && !entry.is_symlink())
			continue;
		if(!entry.is_regular_file() || entry.is_symlink())
			Fail(entry.path().string() + " is neither a file nor a folder");
		std::string path = fs::relative(entry.path(), folder).generic_string();
		if(!IsCleanRelativePath(path))
			Fail("unsupported file name: " + path);
		struct stat info;
		if(stat(entry.path().c_str(), &info) != 0)
			Fail("cannot read " + entry.path().string());
		items.push_back({path, entry.path(), uint64_t(info.st_size), 0, uint32_t(info.st_mode & 0755), pf::Kind::File});
	}
	std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
	for(int i = 4; i < argc; i += 3) {
		if(std::strcmp(argv[i], "--window-library") != 0)
			Fail(std::string("unknown option ") + argv[i]);
		items.push_back({argv[i + 1], argv[i + 2], uint64_t(fs::file_size(argv[i + 2])), 0, 0644, pf::Kind::WindowLibrary});
	}

	std::ifstream program_file(program_path, std::ios::binary);
	std::vector<char> program((std::istreambuf_iterator<char>(program_file)), std::istreambuf_iterator<char>());
	if(program.empty())
		Fail("cannot read " + program_path.string());

	// Where everything goes: the data after the program on a page boundary, each file on 8 bytes.
	uint64_t position = (program.size() + 4095) / 4096 * 4096, data_offset = position;
	for(Item& item : items) {
		item.offset = position;
		position = (position + item.size + 7) / 8 * 8;
	}
	std::vector<uint8_t> table;
	for(const Item& item : items) {
		uint8_t header[pf::ENTRY_HEADER_SIZE] = {};
		pf::PutU64(header, item.offset);
		pf::PutU64(header + 8, item.size);
		pf::PutU32(header + 16, item.mode);
		pf::PutU32(header + 20, uint32_t(item.kind));
		pf::PutU32(header + 24, uint32_t(item.path.size()));
		table.insert(table.end(), header, header + sizeof(header));
		table.insert(table.end(), item.path.begin(), item.path.end());
		table.resize((table.size() + 7) / 8 * 8, 0);
	}
	uint64_t table_offset = position, file_size = table_offset + table.size() + pf::TRAILER_SIZE;

	// The stamp: the magic text followed by a zero size, exactly once in the program.
	auto stamp = std::search(program.begin(), program.end(), STAMP_MAGIC, STAMP_MAGIC + sizeof(STAMP_MAGIC));
	if(stamp == program.end() || std::search(stamp + 1, program.end(), STAMP_MAGIC, STAMP_MAGIC + sizeof(STAMP_MAGIC)) != program.end())
		Fail(program_path.string() + " does not hold exactly one payload stamp");
	pf::PutU64(reinterpret_cast<uint8_t*>(&*stamp) + sizeof(STAMP_MAGIC), file_size);

	fs::path temporary = out;
	temporary += ".new";
	HashedWriter writer(temporary);
	writer.Write(program.data(), program.size());
	writer.PadTo(4096);
	for(const Item& item : items) {
		writer.CopyFile(item.source, item.size);
		writer.PadTo(8);
	}
	writer.Write(table.data(), table.size());
	uint8_t trailer[pf::TRAILER_SIZE] = {};
	std::memcpy(trailer, pf::TRAILER_MAGIC, sizeof(pf::TRAILER_MAGIC));
	pf::PutU64(trailer + 16, data_offset);
	pf::PutU64(trailer + 24, table_offset);
	pf::PutU64(trailer + 32, table.size());
	pf::PutU64(trailer + 40, items.size());
	pf::PutU64(trailer + 48, file_size);
	Sha256::Digest digest = writer.Digest();
	std::memcpy(trailer + 56, digest.data(), digest.size());
	writer.WriteUnhashed(trailer, sizeof(trailer));
	writer.Close(temporary);
	fs::permissions(temporary, fs::perms(0755));
	fs::rename(temporary, out);
	return 0;
}
