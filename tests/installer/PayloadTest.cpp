// The payload appended to the installer's program file: SHA-256 itself, and the installer's program
// with a tiny payload bundled by the build's own tool, whole and in damaged copies.
#include "InstallerTestSupport.h"
#include "Payload.h"
#include "Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <unistd.h>

using namespace installertest;
using testsupport::RunCommand;

// Each message goes through both hashing paths and seven piece sizes, so blocks split across Add
// calls must give the same digest; for the empty message the loop never runs and Finish alone must
// produce it.
TEST(Sha256, KnownDigestsInAnyPieces) {
	struct Case {
		std::string message, digest;
	};
	const Case cases[] = {
		{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
		{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
		{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	for(bool instructions : {true, false}) {
		Sha256::UseShaInstructions(instructions);
		for(const Case& c : cases) {
			// The last size is one more than the message, so the whole message goes in one Add
			// call.
			for(size_t piece : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(1000), c.message.size() + 1}) {
				Sha256 hash;
				// std::min shortens the last piece: a million bytes in pieces of 63 is 15873 calls
				// of 63 bytes (999,999) and one of 1 byte.
				for(size_t i = 0; i < c.message.size(); i += piece)
					hash.Add(c.message.data() + i, std::min(piece, c.message.size() - i));
				EXPECT_EQ(Sha256::Hex(hash.Finish()), c.digest) << c.message.size() << " bytes in pieces of " << piece
					<< (instructions ? "" : ", portable");
			}
		}
	}
	Sha256::UseShaInstructions(true);
	// Lengths around the padding boundary (55, 56, 64 bytes) against sha256sum.
	for(size_t length : {55u, 56u, 63u, 64u, 119u, 120u}) {
		std::string message(length, 'x');
		// The process id in the name keeps test programs that run at the same time from sharing
		// the file.
		fs::path file = fs::temp_directory_path() / ("vistrel-sha-" + std::to_string(getpid()));
		WriteFile(file, message);
		std::string output;
		ASSERT_EQ(RunCommand({"sha256sum", file.string()}, {}, &output), 0);
		fs::remove(file);
		Sha256 hash;
		hash.Add(message.data(), message.size());
		// sha256sum prints the 64 hex digits first, then the file name.
		EXPECT_EQ(Sha256::Hex(hash.Finish()), output.substr(0, 64)) << length;
	}
}

// The fixed seed makes every run hash the same bytes, so a failing length can be reproduced.
TEST(Sha256, ProcessorInstructionsAgreeWithThePortableCode) {
	// Where the processor has SHA instructions: random messages of many lengths, one digest each way.
	std::mt19937 random(7);
	std::string message(70000, '\0');
	for(char& c : message)
		c = char(random());
	// Lengths grow by half plus one (0, 1, 2, 4, 7, 11, 17, 26, ...), about twenty-five of them
	// below 70000.
	for(size_t length = 0; length < message.size(); length = length * 3 / 2 + 1) {
		std::string digests[2];
		for(bool instructions : {true, false}) {
			Sha256::UseShaInstructions(instructions);
			Sha256 hash;
			// The largest length is 69999, so starting one byte in still stays inside the 70000
			// bytes.
			hash.Add(message.data() + 1, length); // not aligned
			// The bool indexes the array: [1] holds the digest with instructions, [0] the portable
			// one.
			digests[instructions] = Sha256::Hex(hash.Finish());
		}
		EXPECT_EQ(digests[true], digests[false]) << length;
	}
	Sha256::UseShaInstructions(true);
}

namespace {

// Each test gets a fresh bundle of three small files made by the build's tool from the bare
// installer program; m_program_size is that program's size, where the payload starts.
class BundleTest : public InstallerFixture {
protected:
	fs::path m_bundle;
	uintmax_t m_program_size = 0;

	void SetUp() override {
		InstallerFixture::SetUp();
		fs::path fixture = m_root / "fixture";
		fs::create_directories(fixture / "sub");
		WriteFile(fixture / "a.txt", "a\n");
		WriteFile(fixture / "B.txt", "b\n");
		// The installed mode drops group write: 0775 here is expected as 0755.
		fs::permissions(fixture / "B.txt", fs::perms(0775)); // group write is not installed
		WriteFile(fixture / "sub/c.txt", "c\n");
		m_bundle = m_root / "probe/vistrel_installer";
		std::string output;
		ASSERT_EQ(RunCommand({VISTREL_BUNDLE, INSTALLER_BARE, fixture.string(), m_bundle.string()}, {}, &output), 0) << output;
		m_program_size = fs::file_size(INSTALLER_BARE);
	}

	// A copy of the bundle, cut to `size` bytes, with the byte at `flip` (if any) changed.
	fs::path DamagedCopy(const std::string& name, uintmax_t size, uintmax_t flip = UINTMAX_MAX) {
		fs::path copy = m_root / "probe" / name;
		std::string bytes = ReadFile(m_bundle).substr(0, size);
		if(flip < bytes.size())
			bytes[flip] = char(bytes[flip] ^ 0x40);
		WriteFile(copy, bytes);
		fs::permissions(copy, fs::perms(0755));
		return copy;
	}
};

}

// Byte order puts "B.txt" before "a.txt" because capital letters have lower byte values; each
// listed line is a name, a tab and the size.
TEST_F(BundleTest, ListsAndInstallsItsTableInByteOrderWithModes) {
	std::string output;
	ASSERT_EQ(RunCommand({m_bundle.string(), "--list"}, {}, &output), 0) << output;
	EXPECT_EQ(output, "B.txt\t2\na.txt\t2\nsub/c.txt\t2\n");

	fs::path folder = m_root / "system/tiny";
	std::string log;
	// The worker's log and the installed-files list both follow the table's order.
	ASSERT_EQ(RunWorkerAsRoot(m_bundle.string(), folder, &log), 0) << log;
	EXPECT_NE(log.find("Installed B.txt\nInstalled a.txt\nInstalled sub/c.txt\n"), std::string::npos) << log;
	EXPECT_EQ(ReadFile(folder / "sub/c.txt"), "c\n");
	EXPECT_EQ(Mode(folder / "B.txt"), 0755u);
	EXPECT_EQ(Mode(folder / "a.txt"), 0644u);
	EXPECT_EQ(Mode(folder / "sub"), 0755u);
	EXPECT_EQ(ReadFile(folder / ".vistrel-installed"), "B.txt\na.txt\nsub/c.txt\n");
}

// Three cases cut the file short and three change one byte in the first file's data, the table and
// the trailer's digest, while the file keeps its full size.
TEST_F(BundleTest, IncompleteOrDamagedFileSaysSoAndInstallsNothing) {
	uintmax_t size = fs::file_size(m_bundle);
	struct Case {
		std::string name;
		uintmax_t size, flip;
	};
	const Case cases[] = {
		{"program-only", m_program_size, UINTMAX_MAX},
		{"mid-payload", m_program_size + (size - m_program_size) / 2, UINTMAX_MAX},
		{"one-byte-short", size - 1, UINTMAX_MAX},
		{"a-changed-file", size, (m_program_size + 4095) / 4096 * 4096}, // the first file's first byte
		{"a-changed-table", size, size - 128 - 20},
		{"a-changed-trailer", size, size - 128 + 60},                    // in the recorded digest
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.name);
		fs::path copy = DamagedCopy(c.name, c.size, c.flip);
		// The message gives the bytes present against the full size, so the one-byte-short case
		// reports one less than the total.
		const std::string message = "The installer file is incomplete or damaged (" + std::to_string(c.size) + " of " + std::to_string(size)
			+ " bytes).";
		for(const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"--list"}, {}}) {
			std::string output;
			// With the display variables removed no window can open, so both --list and a plain
			// start must report on the terminal.
			std::vector<std::string> command = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", copy.string()};
			command.insert(command.end(), arguments.begin(), arguments.end());
			// Exit code 1, not a signal (RunCommand gives -1 for that); no window is tried.
			EXPECT_EQ(RunCommand(command, {}, &output), 1) << output;
			EXPECT_EQ(output, "vistrel_installer: " + message + "\n");
		}
		fs::path folder = m_root / "system" / c.name;
		std::string log;
		// The root worker must stop before creating the folder and write only the message to its
		// log.
		EXPECT_EQ(RunWorkerAsRoot(copy.string(), folder, &log), 1) << log;
		EXPECT_EQ(log, message + "\n");
		EXPECT_FALSE(fs::exists(folder));
	}
}

namespace {

// A payload file made here, with a correct digest: whatever is wrong with its table was made so.
struct CraftedEntry {
	// path_length's UINT32_MAX means the real length; any other value lets a case claim a name
	// longer than the one written.
	uint64_t offset, size;
	std::string path;
	uint32_t kind = 0;
	uint32_t path_length = UINT32_MAX; // UINT32_MAX: the path's own length
};

// The layout is 64 program bytes, 16 data bytes at offsets 64 to 80, the table (one header and a
// padded name per entry, then table_tail), and the trailer. The digest covers everything before
// the trailer, so Load has to find each fault from the table itself. entry_count is passed
// separately so it can disagree with the entries.
std::string CraftPayload(const std::vector<CraftedEntry>& entries, uint64_t entry_count, const std::string& table_tail = "") {
	namespace pf = payload_format;
	std::string bytes(64, 'P'); // the program
	uint64_t data_offset = bytes.size();
	bytes += "0123456789abcdef";
	uint64_t table_offset = bytes.size();
	for(const CraftedEntry& entry : entries) {
		uint8_t header[pf::ENTRY_HEADER_SIZE] = {};
		pf::PutU64(header, entry.offset);
		pf::PutU64(header + 8, entry.size);
		pf::PutU32(header + 16, 0644);
		pf::PutU32(header + 20, entry.kind);
		pf::PutU32(header + 24, entry.path_length == UINT32_MAX ? uint32_t(entry.path.size()) : entry.path_length);
		bytes.append(reinterpret_cast<const char*>(header), sizeof(header));
		// Names are padded to a multiple of 8 with zero bytes: "a" gets 7, an 8-byte name gets
		// none because the outer % 8 turns 8 into 0.
		bytes += entry.path + std::string((8 - entry.path.size() % 8) % 8, '\0');
	}
	bytes += table_tail;
	// The recorded file size includes the trailer that follows.
	uint64_t table_size = bytes.size() - table_offset, file_size = bytes.size() + pf::TRAILER_SIZE;
	uint8_t trailer[pf::TRAILER_SIZE] = {};
	std::memcpy(trailer, pf::TRAILER_MAGIC, 16);
	pf::PutU64(trailer + 16, data_offset);
	pf::PutU64(trailer + 24, table_offset);
	pf::PutU64(trailer + 32, table_size);
	pf::PutU64(trailer + 40, entry_count);
	pf::PutU64(trailer + 48, file_size);
	Sha256 hash;
	hash.Add(bytes.data(), bytes.size());
	Sha256::Digest digest = hash.Finish();
	std::memcpy(trailer + 56, digest.data(), digest.size());
	bytes.append(reinterpret_cast<const char*>(trailer), sizeof(trailer));
	return bytes;
}

}

// The data lies at 64 to 80: 76 + 8 ends past it, and 68 + (UINT64_MAX - 2) wraps to 65, a value
// inside the data. In the sound case the kind-1 entry is kept out of Files() and TotalBytes() (4 +
// 0) but is found by FindWindowLibrary. Control bytes and backslashes show up in errors as \x
// escapes, so a name cannot add a line of its own.
TEST(PayloadTable, CraftedTablesWithACorrectDigestAreRefusedWithTheirFault) {
	const std::string BAD = "The installer file is damaged: its table of files ";
	const std::string long_name(40, 'n');
	struct Case {
		const char* what;
		std::vector<CraftedEntry> entries;
		uint64_t entry_count; // 0: as many as entries
		std::string table_tail, error;
	};
	const Case cases[] = {
		{"sound", {{64, 4, "a"}, {68, 0, "b/c"}, {72, 8, "libglfw.so.3", 1}}, 0, "", ""},
		{"a name that climbs out", {{64, 4, "../etc/cron.d/x"}}, 0, "", BAD + "gives entry 1 a name that is not a plain relative path: \"../etc/cron.d/x\"."},
		{"an absolute name", {{64, 4, "/etc/passwd"}}, 0, "", BAD + "gives entry 1 a name that is not a plain relative path: \"/etc/passwd\"."},
		{"a name that forges a log line", {{64, 4, "a"}, {64, 4, "b\nInstalled x"}}, 0, "",
			BAD + "gives entry 2 a name that is not a plain relative path: \"b\\x0aInstalled x\"."},
		{"a backslash", {{64, 4, "a\\..\\b"}}, 0, "", BAD + "gives entry 1 a name that is not a plain relative path: \"a\\x5c..\\x5cb\"."},
		{"an empty folder name", {{64, 4, "a//b"}}, 0, "", BAD + "gives entry 1 a name that is not a plain relative path: \"a//b\"."},
		{"bytes in the program", {{10, 4, "a"}}, 0, "", BAD + "places a outside the files' data."},
		{"bytes past the data", {{76, 8, "a"}}, 0, "", BAD + "places a outside the files' data."},
		{"a size that wraps", {{68, UINT64_MAX - 2, "a"}}, 0, "", BAD + "places a outside the files' data."},
		{"out of order", {{64, 4, "b"}, {68, 4, "a"}}, 0, "", BAD + "names a out of order or twice."},
		{"twice", {{64, 4, "a"}, {68, 4, "a"}}, 0, "", BAD + "names a out of order or twice."},
		{"an unknown kind", {{64, 4, "a", 7}}, 0, "", BAD + "gives a an unknown kind (7)."},
		{"a name longer than the table", {{64, 4, "a", 0, 4096}}, 0, "", BAD + "ends inside the name of entry 1."},
		{"more entries than it holds", {{64, 4, long_name}}, 2, "", BAD + "ends before entry 2."},
		{"bytes after the last entry", {{64, 4, "a"}}, 0, std::string(8, 'x'), BAD + "goes on after its last entry."},
	};
	for(const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::string bytes = CraftPayload(c.entries, c.entry_count != 0 ? c.entry_count : c.entries.size(), c.table_tail);
		// The reader tests offset first, so bytes.size() - offset cannot wrap and offset + size is
		// never computed.
		PayloadFile file{bytes.size(), [&bytes](uint64_t offset, void* buffer, size_t size) {
			if(offset > bytes.size() || size > bytes.size() - offset)
				return false;
			std::memcpy(buffer, bytes.data() + offset, size);
			return true;
		}};
		Payload payload;
		std::optional<std::string> error = Payload::Load(file, bytes.size(), &payload);
		if(c.error.empty()) {
			ASSERT_EQ(error, std::nullopt);
			ASSERT_EQ(payload.Files().size(), 2u);
			EXPECT_EQ(payload.Files()[1].path, "b/c");
			EXPECT_EQ(payload.TotalBytes(), 4u);
			EXPECT_NE(payload.FindWindowLibrary("libglfw.so.3"), nullptr);
		} else {
			// value_or turns an unexpected success into a readable mismatch; a refused table must
			// leave the payload with no files.
			EXPECT_EQ(error.value_or("loaded"), c.error);
			EXPECT_TRUE(payload.Files().empty());
		}
	}
}
