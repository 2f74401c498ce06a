#include "id3/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string_view>
#include <vector>

namespace id3 {

namespace faults {
namespace {
Hook gHook = nullptr;
int64_t gWritten = 0;
}  // namespace

void SetHook(Hook hook) {
    gHook = hook;
    gWritten = 0;
}

// Bytes of a write of `n` that may go through before an injected failure;
// n when none is injected.
static size_t AllowedBytes(size_t n) {
    if (!gHook) return n;
    if (!gHook(Point::Write, gWritten + static_cast<int64_t>(n))) {
        gWritten += static_cast<int64_t>(n);
        return n;
    }
    return n / 2;
}

static bool Injected(Point point) {
    return gHook && gHook(point, gWritten);
}

}  // namespace faults

namespace {

std::string ErrnoText(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// Writes all of `buf` at `offset` (or at the current position when offset is
// negative), retrying short writes.
bool WriteAll(int fd, int64_t offset, const uint8_t* buf, size_t n) {
    const size_t allowed = faults::AllowedBytes(n);
    size_t done = 0;
    while (done < allowed) {
        const ssize_t w = offset < 0 ? ::write(fd, buf + done, allowed - done)
                                     : ::pwrite(fd, buf + done, allowed - done,
                                                offset + static_cast<int64_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    if (allowed < n) {
        errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

File::~File() {
    Close();
}

bool File::Fail(const std::string& what) {
    error_ = ErrnoText(what, errno);
    return false;
}

namespace {

// Adds owner write permission to a regular file that lacks it.
void MakeWritable(const std::string& path, const struct stat& st) {
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace

bool File::Open(const std::string& path, Access access) {
    Close();
    // Refuse anything but a regular file before opening it: opening a FIFO
    // waits for a writer and opening a device can have side effects.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail("cannot open");
    if (!S_ISREG(st.st_mode)) {
        error_ =
            S_ISDIR(st.st_mode) ? "cannot open: is a folder" : "cannot open: not a regular file";
        return false;
    }
    if (access == Access::ReadWrite) MakeWritable(path, st);
    const int flags =
        (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return Fail("cannot open");
    // The path may have been swapped for something else since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = "cannot open: not a regular file";
        return false;
    }
    fd_ = fd;
    size_ = st.st_size;
    error_.clear();
    return true;
}

bool File::ReadAt(int64_t offset, uint8_t* buf, size_t n, size_t* got) {
    if (got) *got = 0;
    if (n == 0) return true;
    std::memset(buf, 0, n);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, buf + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail("cannot read");
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    if (got) *got = done;
    return true;
}

bool File::WriteAt(int64_t offset, const uint8_t* buf, size_t n) {
    if (!WriteAll(fd_, offset, buf, n)) return Fail("cannot write");
    size_ = std::max(size_, offset + static_cast<int64_t>(n));
    return true;
}

bool File::Truncate(int64_t size) {
    while (::ftruncate(fd_, size) != 0) {
        if (errno != EINTR) return Fail("cannot set the file size");
    }
    size_ = size;
    return true;
}

bool File::Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Fail("cannot close");
    return true;
}

void ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) MakeWritable(path, st);
}

namespace {

constexpr size_t kCopyChunk = 1 << 20;  // bounds memory when the kernel cannot copy for us

// Copies `length` bytes at `from` in `in` to the current end of `out`.
bool CopyRange(int in, int64_t from, int out, int64_t length) {
    // First let the kernel copy (no user-space buffer, and on some file
    // systems no data copy at all); fall back to plain reads and writes.
    bool kernelCopy = faults::gHook == nullptr;
    loff_t src = from;
    std::vector<uint8_t> buf;
    while (length > 0) {
        if (kernelCopy) {
            const ssize_t c = ::copy_file_range(
                in, &src, out, nullptr, static_cast<size_t>(std::min<int64_t>(length, 1 << 30)), 0);
            if (c > 0) {
                length -= c;
                continue;
            }
            if (c < 0 && errno == EINTR) continue;
            if (c == 0) {
                errno = EIO;  // the file became shorter while we copied
                return false;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            kernelCopy = false;
        }
        if (buf.empty()) buf.resize(kCopyChunk);
        const size_t want = static_cast<size_t>(std::min<int64_t>(length, kCopyChunk));
        const ssize_t r = ::pread(in, buf.data(), want, src);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        if (!WriteAll(out, -1, buf.data(), static_cast<size_t>(r))) return false;
        src += r;
        length -= r;
    }
    return true;
}

std::string RandomSuffix() {
    static std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'x');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

namespace {

// A step that the test hooks may make fail.
template <typename Call>
bool Step(faults::Point point, Call&& call) {
    if (faults::Injected(point)) {
        errno = EIO;
        return false;
    }
    return call() == 0;
}

bool Failed(std::string* why, const std::string& what) {
    if (why) *why = ErrnoText(what, errno);
    return false;
}

// Drops a new file that will not replace anything.
void Discard(ReplaceBatch::Pending& pending) {
    const int err = errno;
    if (pending.fd >= 0) ::close(pending.fd);
    pending.fd = -1;
    ::unlink(pending.temp.c_str());
    errno = err;
}

// Gives `to` the extended attributes of `from`, access control lists
// included. Labels that only the system may set (security., trusted.) are
// left to the system when we may not copy them; any other attribute that
// cannot be copied fails the copy, as the file would lose a permission.
bool CopyAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> names(static_cast<size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size;
         name += std::strlen(name) + 1) {
        const std::string_view key = name;
        const bool systemLabel = key.starts_with("security.") || key.starts_with("trusted.");
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length >= 0) {
            value.resize(static_cast<size_t>(length));
            length = ::fgetxattr(from, name, value.data(), value.size());
        }
        if (length < 0 ||
            ::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0) {
            if (systemLabel) continue;
            return false;
        }
    }
    return true;
}

// Writes the new file beside the real one: owner, attributes, permissions,
// head, then the rest of the original.
bool Prepare(File& original, const std::string& path, const uint8_t* head, size_t headLen,
             int64_t keepFrom, ReplaceBatch::Pending& pending, std::string* why) {
    // Work beside the real file so a symbolic link stays a link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return Failed(why, "cannot resolve the path");
    pending.path = path;
    pending.target = resolved;
    std::free(resolved);
    const size_t slash = pending.target.rfind('/');
    const std::string folder = pending.target.substr(0, slash + 1);
    const std::string name = pending.target.substr(slash + 1);

    struct stat st {};
    if (::fstat(original.Descriptor(), &st) != 0)
        return Failed(why, "cannot read the file's status");
    const int64_t keep = st.st_size - keepFrom;
    if (keep < 0) {
        errno = EINVAL;
        return Failed(why, "cannot rewrite");
    }
    pending.device = st.st_dev;

    for (int attempt = 0; pending.fd < 0 && attempt < 16; ++attempt) {
        pending.temp = folder + "." + name + ".marlitune-" + RandomSuffix();
        if (pending.temp.size() - folder.size() > NAME_MAX)
            pending.temp = folder + ".marlitune-" + RandomSuffix();
        pending.fd = ::open(pending.temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (pending.fd < 0 && errno != EEXIST) break;
    }
    if (pending.fd < 0) return Failed(why, "cannot create a new file beside it");

    auto abandon = [&](const std::string& what) {
        Discard(pending);
        return Failed(why, what);
    };
    // Owner first: changing it clears set-id bits that the mode then restores.
    struct stat tst {};
    if (::fstat(pending.fd, &tst) != 0) return abandon("cannot read the new file's status");
    if ((tst.st_uid != st.st_uid || tst.st_gid != st.st_gid) &&
        ::fchown(pending.fd, st.st_uid, st.st_gid) != 0)
        return abandon("cannot keep the file's owner");
    if (!CopyAttributes(original.Descriptor(), pending.fd))
        return abandon("cannot keep the file's attributes");
    if (::fchmod(pending.fd, st.st_mode & 07777) != 0)
        return abandon("cannot keep the file's permissions");
    if (!WriteAll(pending.fd, -1, head, headLen)) return abandon("cannot write the new file");
    if (!CopyRange(original.Descriptor(), keepFrom, pending.fd, keep))
        return abandon("cannot copy the audio");
    pending.bytes = static_cast<int64_t>(headLen) + keep;
    return true;
}

// Puts a flushed new file in place of the old one.
bool Finish(ReplaceBatch::Pending& pending, std::string* why) {
    const int closed = ::close(pending.fd);
    pending.fd = -1;
    if (closed != 0) {
        Discard(pending);
        return Failed(why, "cannot write the new file");
    }
    if (!Step(faults::Point::Rename,
              [&] { return ::rename(pending.temp.c_str(), pending.target.c_str()); })) {
        Discard(pending);
        return Failed(why, "cannot replace the file");
    }
    return true;
}

}  // namespace

bool ReplaceFileHead(File& original, const std::string& path, const uint8_t* head, size_t headLen,
                     int64_t keepFrom, std::string* why, ReplaceBatch* batch) {
    ReplaceBatch::Pending pending;
    if (!Prepare(original, path, head, headLen, keepFrom, pending, why)) return false;
    if (batch) {
        batch->Add(std::move(pending));
        return true;
    }
    // Flush before the rename: after a crash the name then shows the old file
    // or the complete new one, never a new one with missing blocks.
    if (!Step(faults::Point::Sync, [&] { return ::fdatasync(pending.fd); })) {
        Discard(pending);
        return Failed(why, "cannot flush the new file");
    }
    return Finish(pending, why);
}

ReplaceBatch::~ReplaceBatch() {
    Commit();
}

void ReplaceBatch::Add(Pending pending) {
    pendingBytes_ += pending.bytes;
    pending_.push_back(std::move(pending));
    if (pending_.size() >= kMaxFiles || pendingBytes_ >= kMaxBytes) Commit();
}

void ReplaceBatch::Commit() {
    // One flush of each file system the new files lie on; if that fails,
    // each file is flushed alone to learn which of them is not on disk.
    std::set<dev_t> flushed;
    for (const Pending& pending : pending_) {
        if (flushed.count(pending.device)) continue;
        if (Step(faults::Point::Sync, [&] { return ::syncfs(pending.fd); }))
            flushed.insert(pending.device);
    }
    for (Pending& pending : pending_) {
        std::string why;
        const bool onDisk = flushed.count(pending.device) ||
                            Step(faults::Point::Sync, [&] { return ::fdatasync(pending.fd); });
        if (!onDisk) {
            Discard(pending);
            Failed(&why, "cannot flush the new file");
        }
        if (!onDisk || !Finish(pending, &why)) failures_.push_back({pending.path, why});
    }
    pending_.clear();
    pendingBytes_ = 0;
}

std::vector<ReplaceBatch::Failure> ReplaceBatch::TakeFailures() {
    std::vector<Failure> failures;
    failures.swap(failures_);
    return failures;
}

}  // namespace id3
