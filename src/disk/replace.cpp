#include "disk/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/file.h"
#include "disk/sys.h"

namespace disk {

namespace {

// Descriptors a batch leaves to the rest of the program when it sizes its
// groups by the process's limit.
constexpr rlim_t kSpareDescriptors = 16;

// A new file's name: "." NAME kMarker SUFFIX, or kMarker SUFFIX alone when
// NAME is too long for that; what marks a leftover as ours.
constexpr std::string_view kMarker = ".marlitune-";
constexpr std::string_view kSuffixChars = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 8;
// Names tried before a folder where each is taken counts as full.
constexpr int kNameAttempts = 16;

std::string RandomSuffix() {
    // Each thread its own: a run writes several files at once on a share.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(kSuffixLength, 'x');
    for (char& c : s) c = kSuffixChars[rng() % kSuffixChars.size()];
    return s;
}

// A fresh name for the new file that replaces `target`, beside it.
std::string TempName(const std::string& target) {
    const size_t slash = target.rfind('/');
    std::string name = "." + target.substr(slash + 1) + std::string(kMarker) + RandomSuffix();
    if (name.size() > NAME_MAX) name = std::string(kMarker) + RandomSuffix();
    return target.substr(0, slash + 1) + name;
}

// For a folder entry that is a new file of ours, the name of the file it was
// to replace ("" when that was too long to keep); nothing for anything else.
std::optional<std::string> LeftoverOf(std::string_view entry) {
    if (entry.size() < kMarker.size() + kSuffixLength) return std::nullopt;
    if (entry.substr(entry.size() - kSuffixLength).find_first_not_of(kSuffixChars) !=
        std::string_view::npos)
        return std::nullopt;
    std::string_view rest = entry.substr(0, entry.size() - kSuffixLength);
    if (!rest.ends_with(kMarker)) return std::nullopt;
    rest.remove_suffix(kMarker.size());
    if (rest.empty()) return std::string();
    if (rest.size() < 2 || rest.front() != '.') return std::nullopt;
    return std::string(rest.substr(1));
}

// Removes the leftover at `path` unless a live process holds its lock: the
// process that writes a new file holds it until the rename or the removal.
bool RemoveIfAbandoned(const std::string& path) {
    // Open to write where we may: a network file system locks only such files.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) return errno == ENOENT;
    // Only while we hold the lock, and only if the name still leads to the
    // file locked: its writer may have renamed it over its target meanwhile.
    struct stat held {};
    struct stat named {};
    bool removed = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

// Drops a new file that will not replace anything.
void Discard(ReplaceBatch::Pending& pending) {
    const int err = errno;
    // The name goes first, while the lock still covers it.
    if (pending.named) ::unlink(pending.temp.c_str());
    pending.named = false;
    if (pending.fd >= 0) ::close(pending.fd);
    pending.fd = -1;
    errno = err;
}

Outcome Abandon(ReplaceBatch::Pending& pending, std::string_view what) {
    Outcome failure = ErrnoFailure(what);
    Discard(pending);
    return failure;
}

// Makes the new file beside `pending.target`, open to write and locked:
// without a name where the file system allows it, else under a fresh hidden
// name, which `batch` tells its owner first.
Outcome Create(ReplaceBatch::Pending& pending, const ReplaceBatch* batch) {
    const std::string folder = pending.target.substr(0, pending.target.rfind('/') + 1);
    pending.temp = TempName(pending.target);
    if (sys::CanLink()) {
        pending.fd = sys::OpenUnnamed(folder.c_str(), O_WRONLY | O_CLOEXEC, 0600);
        if (pending.fd >= 0) {
            // No other process can reach the file before it is named; from
            // then until its rename, the lock keeps their sweeps away.
            ::flock(pending.fd, LOCK_EX | LOCK_NB);
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return ErrnoFailure("cannot create a new file beside it");
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt > 0) pending.temp = TempName(pending.target);
        if (batch) {
            if (Outcome told = batch->BeforeNaming({&pending}); !told) return told;
        }
        const int fd = ::open(pending.temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return ErrnoFailure("cannot create a new file beside it");
        // Another process's sweep may have come between the creation and the
        // lock: it holds the file or has removed it. Another name, then. (A
        // file system without locks leaves the file unlocked.)
        const bool contended = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat st {};
        if (!contended && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            pending.fd = fd;
            pending.named = true;
            return {};
        }
        ::close(fd);
    }
    errno = EEXIST;
    return ErrnoFailure("cannot create a new file beside it");
}

// Gives an unnamed new file its name, just before its rename. A name that
// was told is the only one it may take.
bool Name(ReplaceBatch::Pending& pending, bool told) {
    for (int attempt = 0; attempt < (told ? 1 : kNameAttempts); ++attempt) {
        if (attempt > 0) pending.temp = TempName(pending.target);
        if (sys::Link(pending.fd, pending.temp.c_str())) {
            pending.named = true;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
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

// What the new file holds: `head`, the original's [keepFrom, keepTo), `tail`.
struct Content {
    const uint8_t* head;
    size_t headLen;
    int64_t keepFrom;
    int64_t keepTo;
    const uint8_t* tail;
    size_t tailLen;
};

// Writes the new file beside the real one: owner, attributes, permissions,
// then the content.
Outcome Prepare(File& original, const std::string& path, const Content& content,
                std::optional<mode_t> mode, const ReplaceBatch* batch,
                ReplaceBatch::Pending& pending) {
    // Work beside the real file so a symbolic link stays a link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return ErrnoFailure("cannot resolve the path");
    pending.path = path;
    pending.target = resolved;
    pending.original = original.Opened();
    std::free(resolved);

    struct stat st {};
    if (::fstat(original.Descriptor(), &st) != 0)
        return ErrnoFailure("cannot read the file's status");
    if (content.keepFrom < 0 || content.keepFrom > content.keepTo || content.keepTo > st.st_size) {
        errno = EINVAL;
        return ErrnoFailure("cannot rewrite");
    }

    if (Outcome created = Create(pending, batch); !created) return created;

    // Owner first: changing it clears set-id bits that the mode then restores.
    struct stat tst {};
    if (::fstat(pending.fd, &tst) != 0)
        return Abandon(pending, "cannot read the new file's status");
    pending.device = tst.st_dev;
    pending.inode = tst.st_ino;
    if ((tst.st_uid != st.st_uid || tst.st_gid != st.st_gid) &&
        ::fchown(pending.fd, st.st_uid, st.st_gid) != 0)
        return Abandon(pending, "cannot keep the file's owner");
    if (!CopyAttributes(original.Descriptor(), pending.fd))
        return Abandon(pending, "cannot keep the file's attributes");
    if (::fchmod(pending.fd, mode.value_or(st.st_mode) & 07777) != 0)
        return Abandon(pending, "cannot keep the file's permissions");
    if (!sys::WriteAll(pending.fd, -1, content.head, content.headLen))
        return Abandon(pending, "cannot write the new file");
    const int64_t keep = content.keepTo - content.keepFrom;
    if (!sys::CopyAll(original.Descriptor(), content.keepFrom, pending.fd, keep))
        return Abandon(pending, "cannot copy the audio");
    if (content.tailLen > 0 && !sys::WriteAll(pending.fd, -1, content.tail, content.tailLen))
        return Abandon(pending, "cannot write the new file");
    pending.bytes =
        static_cast<int64_t>(content.headLen) + keep + static_cast<int64_t>(content.tailLen);
    return {};
}

// Whether the real file is still the one that was copied, as it was opened.
// Checked just before the rename: whatever another program wrote to it since
// it was opened (a logger appending to it) is not in the new file.
bool StillAsOpened(const ReplaceBatch::Pending& pending) {
    struct stat st {};
    return ::lstat(pending.target.c_str(), &st) == 0 && FileStamp::Of(st) == pending.original;
}

// Puts a flushed new file in place of the old one; `told`: its name was told
// before.
Outcome Finish(ReplaceBatch::Pending& pending, bool told) {
    // Closing the new file shows a write error that the system deferred (a
    // network file system reports them there). A duplicate keeps it open, to
    // be named, and locked until the rename; short of a descriptor for it,
    // the file is named first and goes unlocked for that moment.
    const int kept = ::fcntl(pending.fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0 && !pending.named && !Name(pending, told))
        return Abandon(pending, "cannot name the new file");
    const int closed = ::close(pending.fd);
    pending.fd = kept;
    if (closed != 0) return Abandon(pending, "cannot write the new file");
    if (!StillAsOpened(pending)) {
        Discard(pending);
        return Outcome::Failure("changed while it was being written");
    }
    if (!pending.named && !Name(pending, told)) return Abandon(pending, "cannot name the new file");
    if (!sys::Rename(pending.temp.c_str(), pending.target.c_str()))
        return Abandon(pending, "cannot replace the file");
    pending.named = false;  // the name is the real file's now
    Discard(pending);       // closes it, which ends the lock
    return {};
}

}  // namespace

Outcome ReplaceFile(File& original, const std::string& path, const uint8_t* head, size_t headLen,
                    int64_t keepFrom, int64_t keepTo, const uint8_t* tail, size_t tailLen,
                    ReplaceBatch* batch, std::optional<mode_t> mode) {
    ReplaceBatch::Pending pending;
    const Content content{head, headLen, keepFrom, keepTo, tail, tailLen};
    if (Outcome prepared = Prepare(original, path, content, mode, batch, pending); !prepared)
        return prepared;
    if (batch) {
        batch->Add(std::move(pending));
        return {};
    }
    // Flush before the rename: after a crash the name then shows the old file
    // or the complete new one, never a new one with missing blocks.
    if (!sys::FlushData(pending.fd)) return Abandon(pending, "cannot flush the new file");
    return Finish(pending, false);
}

Outcome ReplaceFileHead(File& original, const std::string& path, const uint8_t* head,
                        size_t headLen, int64_t keepFrom, ReplaceBatch* batch) {
    return ReplaceFile(original, path, head, headLen, keepFrom, original.Size(), nullptr, 0, batch);
}

bool RemoveAbandoned(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (!LeftoverOf(std::string_view(path).substr(slash + 1))) return false;
    return RemoveIfAbandoned(path);
}

size_t FilesOpenAtOnce(size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    return limit.rlim_cur > kSpareDescriptors + 1
               ? std::min<size_t>(wanted, limit.rlim_cur - kSpareDescriptors)
               : 1;
}

void RaiseOpenFilesLimit() {
    constexpr rlim_t kEnough = 65536;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

ReplaceBatch::ReplaceBatch() : maxFiles_(FilesOpenAtOnce(kMaxFiles)) {}

ReplaceBatch::~ReplaceBatch() {
    Commit();
}

bool ReplaceBatch::Holds(const FileStamp& file) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Pending& pending) { return pending.original.SameFileAs(file); });
}

void ReplaceBatch::Add(Pending pending) {
    pendingBytes_ += pending.bytes;
    pending_.push_back(std::move(pending));
    ++added_;
    if (pending_.size() >= maxFiles_ || pendingBytes_ >= kMaxBytes) Commit();
}

Outcome ReplaceBatch::BeforeNaming(const std::vector<const Pending*>& files) const {
    return namingHook_ && !files.empty() ? namingHook_(files) : Outcome();
}

void ReplaceBatch::Commit() {
    // One flush of each file system the new files lie on; if that fails,
    // each file is flushed alone to learn which of them is not on disk.
    std::set<dev_t> flushed;
    for (const Pending& pending : pending_) {
        if (flushed.count(pending.original.device)) continue;
        if (sys::FlushFileSystem(pending.fd)) flushed.insert(pending.original.device);
    }
    std::vector<Outcome> done(pending_.size());
    std::vector<const Pending*> toName;
    for (size_t i = 0; i < pending_.size(); ++i) {
        Pending& pending = pending_[i];
        if (!flushed.count(pending.original.device) && !sys::FlushData(pending.fd))
            done[i] = Abandon(pending, "cannot flush the new file");
        else
            toName.push_back(&pending);
    }
    // The names, told before the first of them exists.
    const Outcome told = BeforeNaming(toName);
    for (size_t i = 0; i < pending_.size(); ++i) {
        Pending& pending = pending_[i];
        if (done[i]) done[i] = told ? Finish(pending, NamesAreTold()) : told;
        if (!told) Discard(pending);
        if (!done[i]) failures_.push_back({pending.path, done[i].Reason()});
    }
    pending_.clear();
    pendingBytes_ = 0;
}

std::vector<ReplaceBatch::Failure> ReplaceBatch::TakeFailures() {
    std::vector<Failure> failures;
    failures.swap(failures_);
    return failures;
}

bool CommitMayRelieve(const Outcome& failure) {
    switch (failure.Error()) {
        case EMFILE:
        case ENFILE:
        case ENOSPC:
        case EDQUOT:
            return true;
        default:
            return false;
    }
}

}  // namespace disk
