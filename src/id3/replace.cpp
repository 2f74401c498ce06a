#include "id3/replace.h"

#include <fcntl.h>
#include <sys/resource.h>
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
#include <utility>
#include <vector>

#include "id3/file.h"
#include "id3/sys.h"

namespace id3 {

namespace {

// Descriptors a batch leaves to the rest of the program when it sizes its
// groups by the process's limit.
constexpr rlim_t kSpareDescriptors = 16;

std::string RandomSuffix() {
    static std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'x');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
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
Outcome Prepare(File& original, const std::string& path, const uint8_t* head, size_t headLen,
                int64_t keepFrom, ReplaceBatch::Pending& pending) {
    // Work beside the real file so a symbolic link stays a link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return ErrnoFailure("cannot resolve the path");
    pending.path = path;
    pending.target = resolved;
    pending.original = original.Opened();
    std::free(resolved);
    const size_t slash = pending.target.rfind('/');
    const std::string folder = pending.target.substr(0, slash + 1);
    const std::string name = pending.target.substr(slash + 1);

    struct stat st {};
    if (::fstat(original.Descriptor(), &st) != 0)
        return ErrnoFailure("cannot read the file's status");
    const int64_t keep = st.st_size - keepFrom;
    if (keep < 0) {
        errno = EINVAL;
        return ErrnoFailure("cannot rewrite");
    }

    for (int attempt = 0; pending.fd < 0 && attempt < 16; ++attempt) {
        pending.temp = folder + "." + name + ".marlitune-" + RandomSuffix();
        if (pending.temp.size() - folder.size() > NAME_MAX)
            pending.temp = folder + ".marlitune-" + RandomSuffix();
        pending.fd = ::open(pending.temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (pending.fd < 0 && errno != EEXIST) break;
    }
    if (pending.fd < 0) return ErrnoFailure("cannot create a new file beside it");

    auto abandon = [&](const std::string& what) {
        Discard(pending);
        return ErrnoFailure(what);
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
    if (!sys::WriteAll(pending.fd, -1, head, headLen)) return abandon("cannot write the new file");
    if (!sys::CopyAll(original.Descriptor(), keepFrom, pending.fd, keep))
        return abandon("cannot copy the audio");
    pending.bytes = static_cast<int64_t>(headLen) + keep;
    return {};
}

// Whether the real file is still the one that was copied, as it was opened.
// Checked just before the rename: whatever another program wrote to it since
// it was opened (a logger appending to it) is not in the new file.
bool StillAsOpened(const ReplaceBatch::Pending& pending) {
    struct stat st {};
    return ::lstat(pending.target.c_str(), &st) == 0 && FileStamp::Of(st) == pending.original;
}

// Puts a flushed new file in place of the old one.
Outcome Finish(ReplaceBatch::Pending& pending) {
    const int closed = ::close(pending.fd);
    pending.fd = -1;
    if (closed != 0) {
        Discard(pending);
        return ErrnoFailure("cannot write the new file");
    }
    if (!StillAsOpened(pending)) {
        Discard(pending);
        return Outcome::Failure("changed while it was being written");
    }
    if (!sys::Rename(pending.temp.c_str(), pending.target.c_str())) {
        Discard(pending);
        return ErrnoFailure("cannot replace the file");
    }
    return {};
}

}  // namespace

Outcome ReplaceFileHead(File& original, const std::string& path, const uint8_t* head,
                        size_t headLen, int64_t keepFrom, ReplaceBatch* batch) {
    ReplaceBatch::Pending pending;
    if (Outcome prepared = Prepare(original, path, head, headLen, keepFrom, pending); !prepared)
        return prepared;
    if (batch) {
        batch->Add(std::move(pending));
        return {};
    }
    // Flush before the rename: after a crash the name then shows the old file
    // or the complete new one, never a new one with missing blocks.
    if (!sys::FlushData(pending.fd)) {
        Discard(pending);
        return ErrnoFailure("cannot flush the new file");
    }
    return Finish(pending);
}

ReplaceBatch::ReplaceBatch() : maxFiles_(kMaxFiles) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxFiles_ = limit.rlim_cur > kSpareDescriptors + 1
                        ? std::min<rlim_t>(kMaxFiles, limit.rlim_cur - kSpareDescriptors)
                        : 1;
}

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
    if (pending_.size() >= maxFiles_ || pendingBytes_ >= kMaxBytes) Commit();
}

void ReplaceBatch::Commit() {
    // One flush of each file system the new files lie on; if that fails,
    // each file is flushed alone to learn which of them is not on disk.
    std::set<dev_t> flushed;
    for (const Pending& pending : pending_) {
        if (flushed.count(pending.original.device)) continue;
        if (sys::FlushFileSystem(pending.fd)) flushed.insert(pending.original.device);
    }
    for (Pending& pending : pending_) {
        Outcome done;
        if (!flushed.count(pending.original.device) && !sys::FlushData(pending.fd)) {
            done = ErrnoFailure("cannot flush the new file");
            Discard(pending);
        } else {
            done = Finish(pending);
        }
        if (!done) failures_.push_back({pending.path, done.Reason()});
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

}  // namespace id3
