/*
 * Wraps the system calls that change files so that each one first asks the fault hooks whether to
 * fail, retries on EINTR where it loops, and reports failure as false with errno set. Fail gives
 * EIO, both for a failure a hook asks for and for a call that makes no progress. WriteAll and
 * CopyAll let a hook cut a write short: only the allowed bytes go out, then the call fails. Link
 * names a file through /proc/self/fd, which CanLink checks once per process.
 */
#include "disk/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "disk/fault_hooks.h"

namespace disk::sys {

namespace {

// Bytes a copy moves per call: bounds the buffer when the kernel cannot copy
// for us, and keeps a copy interruptible between pieces.
constexpr int64_t kCopyChunk = 1 << 20;

// A failure the hook asked for.
bool Fail() {
    // EIO, so that a caller checking errno sees an ordinary I/O error.
    errno = EIO;
    return false;
}

}  // namespace

bool WriteAll(int fd, int64_t offset, const uint8_t* buf, size_t n) {
    int64_t allowed = 0;
    // The loop below writes exactly `allowed` bytes and then fails if the hook reported an
    // injection: with n = 100 and allowed = 40, 40 bytes are written, then EIO.
    const bool injected = faults::InjectedWrite(static_cast<int64_t>(n), &allowed);
    size_t done = 0;
    while (done < static_cast<size_t>(allowed)) {
        const size_t rest = static_cast<size_t>(allowed) - done;
        // A negative offset writes at the current position and moves it; pwrite leaves the
        // position alone, so its offset is advanced here by `done`.
        const ssize_t w = offset < 0
                              ? ::write(fd, buf + done, rest)
                              : ::pwrite(fd, buf + done, rest, offset + static_cast<int64_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of zero bytes would spin this loop forever, so it counts as a failure.
        if (w == 0) return Fail();
        done += static_cast<size_t>(w);
    }
    return injected ? Fail() : true;
}

bool CopyAll(int in, int64_t from, int out, int64_t length) {
    bool kernelCopy = true;
    // copy_file_range advances `src` itself through the pointer; the fallback path advances it by
    // hand.
    loff_t src = from;
    std::vector<uint8_t> buf;
    while (length > 0) {
        const int64_t piece = std::min(length, kCopyChunk);
        int64_t allowed = 0;
        const bool injected = faults::InjectedWrite(piece, &allowed);
        if (kernelCopy) {
            // When the hook allows nothing, the call is skipped, and the injection check below
            // fails the copy.
            const ssize_t c = allowed > 0 ? ::copy_file_range(in, &src, out, nullptr,
                                                              static_cast<size_t>(allowed), 0)
                                          : 0;
            // A short copy is fine: the loop asks again for the rest, from where the kernel left
            // `src`.
            if (c > 0) {
                length -= c;
                if (injected) return Fail();
                continue;
            }
            if (injected) return Fail();
            if (c < 0 && errno == EINTR) continue;
            if (c == 0) return Fail();  // the file became shorter while we copied
            // These errors mean the kernel cannot copy between these two files. The same piece is
            // then retried by reads and writes, and every later piece goes that way.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            kernelCopy = false;
        }
        // The buffer is allocated only once the fallback starts, at kCopyChunk (1 MiB), which
        // holds any piece.
        if (buf.empty()) buf.resize(static_cast<size_t>(kCopyChunk));
        const ssize_t r = ::pread(in, buf.data(), static_cast<size_t>(piece), src);
        if (r < 0 && errno == EINTR) continue;
        // Zero bytes read means the input ended before `length` bytes were copied.
        if (r <= 0) return r == 0 ? Fail() : false;
        // The hook has counted this piece already.
        const size_t keep =
            injected ? static_cast<size_t>(std::min<int64_t>(r, allowed)) : static_cast<size_t>(r);
        size_t done = 0;
        while (done < keep) {
            const ssize_t w = ::write(out, buf.data() + done, keep - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w == 0 ? Fail() : false;
            done += static_cast<size_t>(w);
        }
        if (injected) return Fail();
        // The source moves by what was read; a cut-short piece has already returned.
        src += r;
        length -= r;
    }
    return true;
}

bool Truncate(int fd, int64_t size) {
    if (faults::Injected(faults::Point::Truncate)) return Fail();
    // Retried for as long as the call is interrupted.
    while (::ftruncate(fd, size) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool FlushData(int fd) {
    // FlushData and FlushFileSystem share the Sync hook point.
    return faults::Injected(faults::Point::Sync) ? Fail() : ::fdatasync(fd) == 0;
}

bool FlushFileSystem(int fd) {
    return faults::Injected(faults::Point::Sync) ? Fail() : ::syncfs(fd) == 0;
}

bool Rename(const char* from, const char* to) {
    return faults::Injected(faults::Point::Rename) ? Fail() : ::rename(from, to) == 0;
}

int OpenUnnamed(const char* folder, int flags, mode_t mode) {
    if (faults::Injected(faults::Point::Unnamed)) {
        // EOPNOTSUPP, so that callers take the same path as on a file system without unnamed
        // files.
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder, O_TMPFILE | flags, mode);
}

bool CanLink() {
    // Without /proc (a chroot, a bare container) the file would have no path
    // to be linked by; linkat's own way (AT_EMPTY_PATH) needs a privilege.
    static const bool procMounted = [] {
        struct stat st {};
        return ::stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
    }();
    // The lambda runs on the first call only; later calls return its kept answer.
    return procMounted;
}

bool Link(int fd, const char* path) {
    if (faults::Injected(faults::Point::Link)) return Fail();
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat follow the /proc entry to the open file instead of linking
    // the entry itself.
    return ::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace disk::sys
