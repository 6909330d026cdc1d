#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace testsupport {

// A file system of its own that holds only `bytes` (a tmpfs mounted on a temporary folder, unmounted
// again when this object goes): writes beyond that fail as on a full disk (ENOSPC), after the first
// ones have worked. Mounting needs root; without it IsMounted() is false and Why() says so.
class SmallDisk {
private:
	QTemporaryDir m_dir;
	bool m_mounted = false;
	QString m_why;

public:
	explicit SmallDisk(uint64_t bytes);
	~SmallDisk();
	SmallDisk(const SmallDisk&) = delete;
	SmallDisk& operator=(const SmallDisk&) = delete;

	bool IsMounted() const { return m_mounted; }
	const QString& Why() const { return m_why; }
	QString FilePath(const QString& name) const { return m_dir.filePath(name); }
	// Takes what space is left (a file of its own), so that from now on every write that needs more
	// fails, as when another program fills the disk.
	void Fill();
};

}

#define VISTREL_REQUIRE_SMALL_DISK(disk) \
	do { \
		if(!(disk).IsMounted()) \
			GTEST_SKIP() << "a full disk is played by a small tmpfs: " << (disk).Why().toStdString(); \
	} while(0)
