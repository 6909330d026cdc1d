/*
 * Mounts a size-limited tmpfs on a temporary folder so that tests can meet a full disk, and
 * detaches it again on destruction; without the mount, Why() holds the reason.
 */
#include "support/SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

SmallDisk::SmallDisk(uint64_t bytes) {
	if(!m_dir.isValid()) {
		m_why = "no temporary folder";
		return;
	}
	std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
	if(mount("vistrel-test", m_dir.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0) {
		m_why = QString("mount: ") + std::strerror(errno);
		return;
	}
	m_mounted = true;
}

void SmallDisk::Fill() {
	int fd = open(FilePath(".filler").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	if(fd == -1)
		return;
	char block[4096] = {};
	while(write(fd, block, sizeof(block)) > 0) {}
	// Whole blocks stop at the last partial block of space; single bytes then take what remains,
	// so no later write finds room.
	while(write(fd, block, 1) > 0) {}
	close(fd);
}

SmallDisk::~SmallDisk() {
	if(m_mounted)
		umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
}

}
