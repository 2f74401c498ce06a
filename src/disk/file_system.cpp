#include "disk/file_system.h"

#include <sys/vfs.h>

namespace disk {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The statfs types whose every call may wait for another machine, or for a
// process of this one.
bool Remote(long type) {
    switch (static_cast<unsigned long>(type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE: sshfs, rclone, ...
        case 0x01021997:  // 9p
        case 0x00C36400:  // Ceph
        case 0x6B414653:  // AFS
        case 0x5346414F:  // OpenAFS
        case 0x73757245:  // Coda
        case 0x564C:      // NCP
        case 0x0BD00BD0:  // Lustre
        case 0x47504653:  // GPFS
            return true;
        default:
            return false;
    }
}

}  // namespace

bool OnRemoteFileSystem(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && Remote(fs.f_type);
}

}  // namespace disk
