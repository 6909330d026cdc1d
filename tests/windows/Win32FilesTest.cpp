// The output file and the standard error capture on Windows: files made new and never over an entry
// that exists, names outside the system's code page, writes, seeks and sizes; what the process writes
// to standard error read back, and the end of the capture never waiting for more.
#include "platform/OutputFile.h"
#include "platform/StderrCapture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <thread>

namespace {

// A folder of its own under the temporary folder, removed with what is in it.
class TemporaryFolder {
private:
	std::wstring m_path;
public:
	TemporaryFolder() {
		wchar_t base[MAX_PATH];
		GetTempPathW(MAX_PATH, base);
		m_path = std::wstring(base) + L"vistrel-files-" + std::to_wstring(GetCurrentProcessId());
		CreateDirectoryW(m_path.c_str(), nullptr);
	}
	~TemporaryFolder() {
		WIN32_FIND_DATAW entry;
		HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &entry);
		if(find != INVALID_HANDLE_VALUE) {
			do {
				std::wstring name = entry.cFileName;
				if(name != L"." && name != L"..")
					DeleteFileW((m_path + L"\\" + name).c_str());
			} while(FindNextFileW(find, &entry));
			FindClose(find);
		}
		RemoveDirectoryW(m_path.c_str());
	}
	std::wstring Path(const std::wstring& name) const { return m_path + L"\\" + name; }
	std::string Utf8(const std::wstring& name) const {
		std::wstring path = Path(name);
		int bytes = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), int(path.size()), nullptr, 0, nullptr, nullptr);
		std::string utf8(size_t(bytes), '\0');
		WideCharToMultiByte(CP_UTF8, 0, path.c_str(), int(path.size()), utf8.data(), bytes, nullptr, nullptr);
		return utf8;
	}
};

TEST(Win32OutputFile, MadeNewWrittenAndNeverOverAnExistingEntry) {
	TemporaryFolder folder;
	// Letters that no single code page has together.
	const std::wstring name = L"Aufnahme \u00e4\u00df \u0436 \u65e5.mkv";
	std::string error;
	int fd = -1;
	ASSERT_EQ(Platform::CreateNewFile(folder.Utf8(name), &fd, &error), Platform::NewFileResult::CREATED) << error;
	EXPECT_EQ(GetFileAttributesW(folder.Path(name).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "made under its own name";
	const std::string data(100000, 'x');
	EXPECT_EQ(Platform::WriteFileBytes(fd, data.data(), data.size()), 0);
	EXPECT_EQ(Platform::SeekFile(fd, 10, SEEK_SET), 10);
	EXPECT_EQ(Platform::WriteFileBytes(fd, "head", 4), 0);
	EXPECT_EQ(Platform::SeekFile(fd, 0, SEEK_END), int64_t(data.size()));
	EXPECT_EQ(Platform::FileSize(fd), int64_t(data.size()));
	EXPECT_EQ(Platform::CloseFile(fd), 0);

	// Whatever is at the name now, the file is not made again and what is there stays.
	int other = -1;
	EXPECT_EQ(Platform::CreateNewFile(folder.Utf8(name), &other, &error), Platform::NewFileResult::EXISTS);
	ASSERT_TRUE(CreateDirectoryW(folder.Path(L"folder").c_str(), nullptr));
	EXPECT_EQ(Platform::CreateNewFile(folder.Utf8(L"folder"), &other, &error), Platform::NewFileResult::EXISTS);
	RemoveDirectoryW(folder.Path(L"folder").c_str());
	WIN32_FILE_ATTRIBUTE_DATA attributes;
	ASSERT_TRUE(GetFileAttributesExW(folder.Path(name).c_str(), GetFileExInfoStandard, &attributes));
	EXPECT_EQ(attributes.nFileSizeLow, data.size());

	// A folder that doesn't exist is a failure with the system's reason.
	error.clear();
	EXPECT_EQ(Platform::CreateNewFile(folder.Utf8(L"missing\\video.mkv"), &other, &error), Platform::NewFileResult::FAILED);
	EXPECT_FALSE(error.empty());
}

TEST(Win32StderrCapture, ReadsWhatIsWrittenAndEndsWithoutWaitingForMore) {
	// A GUI program has no standard error: give this one a file for it, as a console would be.
	TemporaryFolder folder;
	FILE* console = _wfopen(folder.Path(L"stderr.txt").c_str(), L"wb");
	ASSERT_NE(console, nullptr);
	int saved = _dup(2);
	ASSERT_EQ(_dup2(_fileno(console), 2), 0);
	{
		Platform::StderrCapture capture;
		ASSERT_TRUE(capture.Start());
		EXPECT_NE(capture.OriginalDescriptor(), 2);
		std::string captured;
		std::thread reader([&]() {
			char buffer[256];
			size_t n;
			while((n = capture.Read(buffer, sizeof(buffer))) != 0)
				captured.append(buffer, n);
		});
		const std::string line = "a library's message\n";
		for(int i = 0; i < 100; ++i)
			ASSERT_EQ(_write(2, line.data(), unsigned(line.size())), int(line.size()));
		capture.Stop();
		reader.join(); // ends although the capture's pipe has no end of file yet
		EXPECT_EQ(captured.size(), 100 * line.size());
		EXPECT_EQ(captured.substr(0, line.size()), line);
		// Standard error is the original again.
		ASSERT_EQ(_write(2, "after\n", 6), 6);
	}
	_dup2(saved, 2);
	_close(saved);
	fclose(console);
	FILE* file = _wfopen(folder.Path(L"stderr.txt").c_str(), L"rb");
	ASSERT_NE(file, nullptr);
	char text[16] = {};
	size_t n = fread(text, 1, sizeof(text) - 1, file);
	fclose(file);
	EXPECT_EQ(std::string(text, n), "after\n");
}

}
