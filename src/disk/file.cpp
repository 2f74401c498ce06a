#include "disk/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "disk/fault_hooks.h"
#include "disk/sys.h"

namespace disk {

namespace {

// Adds owner write permission to a regular file that lacks it.
void MakeWritable(const std::string& path, const struct stat& st) {
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How long a wait for another's lock sleeps between tries.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// Opens the table of local locks, made open to every user when this user
// makes it; -1 when it cannot be used.
int OpenLocalLocks() {
    const std::string path = LocalLocksPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666) (void)::fchmod(fd, 0666);
    return fd;
}

// A file's byte in the table: from its device and inode, below 2^62.
off_t LocalLockOffset(const FileStamp& file) {
    const uint64_t mixed = (file.device * 0x9E3779B97F4A7C15ULL) ^ file.inode;
    return static_cast<off_t>(mixed & ((uint64_t{1} << 62) - 1));
}

}  // namespace

std::string LocalLocksPath() {
    struct stat st {};
    const bool run = ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode);
    return std::string(run ? "/run/lock" : "/tmp") + "/marlitune-file-locks";
}

FileStamp FileStamp::Of(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    stamp.mode = st.st_mode;
    stamp.owner = st.st_uid;
    stamp.group = st.st_gid;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    return SameFileAs(other) && size == other.size && modified == other.modified &&
           changed == other.changed;
}

File::~File() {
    (void)Close();
}

Outcome File::Open(const std::string& path, Access access) {
    (void)Close();
    // Refuse anything but a regular file before opening it: opening a FIFO
    // waits for a writer and opening a device can have side effects.
    // The path itself first: whether a symbolic link leads to the file is
    // part of what a run records of it.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ErrnoFailure("cannot open");
    const bool viaLink = S_ISLNK(st.st_mode);
    if (viaLink && ::stat(path.c_str(), &st) != 0) return ErrnoFailure("cannot open");
    if (!S_ISREG(st.st_mode))
        return Outcome::Failure(S_ISDIR(st.st_mode) ? "cannot open: is a folder"
                                                    : "cannot open: not a regular file");
    if (access == Access::ReadWrite) MakeWritable(path, st);
    const bool write = access == Access::ReadWrite ||
                       (access == Access::ReadWriteIfAllowed && (st.st_mode & S_IWUSR));
    const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return ErrnoFailure("cannot open");
    // The path may have been swapped for something else since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Outcome::Failure("cannot open: not a regular file");
    }
    fd_ = fd;
    writable_ = write;
    size_ = st.st_size;
    opened_ = FileStamp::Of(st);
    opened_.viaLink = viaLink;
    return {};
}

Outcome File::ReadAt(int64_t offset, uint8_t* buf, size_t n, size_t* got) {
    if (got) *got = 0;
    if (n == 0) return {};
    std::memset(buf, 0, n);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, buf + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return ErrnoFailure("cannot read");
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    if (got) *got = done;
    return {};
}

Outcome File::WriteAt(int64_t offset, const uint8_t* buf, size_t n) {
    if (!sys::WriteAll(fd_, offset, buf, n)) return ErrnoFailure("cannot write");
    size_ = std::max(size_, offset + static_cast<int64_t>(n));
    return {};
}

Outcome File::Truncate(int64_t size) {
    if (!sys::Truncate(fd_, size)) return ErrnoFailure("cannot set the file size");
    size_ = size;
    return {};
}

Outcome File::Refresh() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return ErrnoFailure("cannot read the file's status");
    const bool viaLink = opened_.viaLink;
    opened_ = FileStamp::Of(st);
    opened_.viaLink = viaLink;
    size_ = st.st_size;
    return {};
}

Outcome File::Lock(const std::function<bool()>& waiting) {
    for (;;) {
        const bool locked = faults::Injected(faults::Point::Lock)
                                ? (errno = ENOLCK, false)
                                : ::flock(fd_, waiting ? LOCK_EX | LOCK_NB : LOCK_EX) == 0;
        if (locked) return {};
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return LockLocally(waiting);
        if (errno != EWOULDBLOCK || !waiting) return ErrnoFailure("cannot lock");
        if (!waiting()) return Outcome::Failure("another run writes it: given up waiting");
        std::this_thread::sleep_for(kWaitStep);
    }
}

// The file's byte in the table of local locks, held by a description of the
// table of its own (as flock's lock is the open file's), until Close.
Outcome File::LockLocally(const std::function<bool()>& waiting) {
    const int table = OpenLocalLocks();
    if (table < 0) return {};
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = LocalLockOffset(opened_);
    byte.l_len = 1;
    while (::fcntl(table, waiting ? F_OFD_SETLK : F_OFD_SETLKW, &byte) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if ((error != EAGAIN && error != EACCES) || !waiting) {
            ::close(table);
            // The table takes no locks either: unlocked, as where there is none.
            if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) return {};
            errno = error;
            return ErrnoFailure("cannot lock");
        }
        if (!waiting()) {
            ::close(table);
            return Outcome::Failure("another run writes it: given up waiting");
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    localLock_ = table;
    return {};
}

Outcome File::Close() {
    if (localLock_ >= 0) {
        ::close(localLock_);
        localLock_ = -1;
    }
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    writable_ = false;
    if (::close(fd) != 0 && errno != EINTR) return ErrnoFailure("cannot close");
    return {};
}

void ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) MakeWritable(path, st);
}

}  // namespace disk
