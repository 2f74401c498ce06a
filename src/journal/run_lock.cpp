#include "journal/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "journal/folder.h"

namespace journal {

RunLock::~RunLock() {
    Release();
}

disk::Outcome RunLock::TryAcquire(const std::string& folder, bool* busy) {
    *busy = false;
    if (fd_ >= 0) return {};
    if (disk::Outcome made = MakeFolder(folder); !made) return made;
    const std::string path = folder + "/run.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return disk::ErrnoFailure("cannot open the run lock " + path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            *busy = true;
            return {};
        }
        errno = error;
        return disk::ErrnoFailure("cannot take the run lock " + path);
    }
    fd_ = fd;
    return {};
}

void RunLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing lets the lock go
    fd_ = -1;
}

}  // namespace journal
