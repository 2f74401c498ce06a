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

}  // namespace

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
    constexpr auto kWaitStep = std::chrono::milliseconds(100);
    while (::flock(fd_, waiting ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return {};
        if (errno != EWOULDBLOCK || !waiting) return ErrnoFailure("cannot lock");
        if (!waiting()) return Outcome::Failure("another run writes it: given up waiting");
        std::this_thread::sleep_for(kWaitStep);
    }
    return {};
}

Outcome File::Close() {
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
