/*
 * Takes an exclusive, non-blocking flock on a lock file in the journal folder and keeps that
 * file's descriptor open for as long as the lock is held. TryAcquire creates the folder and opens
 * it through CheckedFolder. It then opens the file relative to that folder's descriptor, checks it
 * with CheckOwnFile and only then locks it. Release closes the descriptor, which drops the lock,
 * and the destructor calls Release.
 */
#include "journal/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal/folder.h"

namespace journal {

namespace {

constexpr const char* kLockName = "run.lock";

// Builds a failure naming the path, the reason and the strerror text, and keeps the errno code.
disk::Outcome Refused(const std::string& path, const std::string& why, int error) {
    return disk::Outcome::Failure("the run lock " + path + " " + why + ": " + std::strerror(error),
                                  error);
}

}  // namespace

RunLock::~RunLock() {
    Release();
}

disk::Outcome RunLock::TryAcquire(const std::string& folder, bool* busy) {
    *busy = false;
    // Already held: succeeds at once with busy false and opens no second descriptor.
    if (fd_ >= 0) return {};
    if (disk::Outcome made = MakeFolder(folder); !made) return made;
    CheckedFolder checked;
    if (disk::Outcome opened = checked.Open(folder); !opened) return opened;
    const std::string path = checked.PathOf(kLockName);
    // Never through a link, and never a FIFO or device that would block or
    // act on being opened: the user's own regular file, or none.
    const int fd =
        ::openat(checked.Descriptor(), kLockName,
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // O_NOFOLLOW makes openat fail with ELOOP when the last part of the path is a symbolic
        // link.
        if (errno == ELOOP)
            return disk::Outcome::Failure("the run lock " + path + " is a symbolic link");
        return Refused(path, "cannot be opened", errno);
    }
    struct stat st {};
    disk::Outcome own = ::fstat(fd, &st) == 0 ? CheckOwnFile(st, "the run lock " + path)
                                              : Refused(path, "cannot be opened", errno);
    if (!own) {
        ::close(fd);
        return own;
    }
    // Retries only on EINTR. EWOULDBLOCK means another holder has the lock: that is success with
    // *busy set, and the descriptor is closed so nothing stays held.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            *busy = true;
            return {};
        }
        return Refused(path, "cannot be taken", error);
    }
    // Only here is the descriptor kept; every earlier exit closes it first.
    fd_ = fd;
    return {};
}

void RunLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing lets the lock go
    fd_ = -1;
}

}  // namespace journal
