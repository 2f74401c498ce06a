#include "journal/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "disk/file.h"
#include "disk/sys.h"

namespace journal {

using disk::Outcome;

namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".journal";
// A journal before it has its name, where the file system has no files
// without one: "." + its name + this.
constexpr std::string_view kHiddenSuffix = ".new";
// Names tried one after the other when the next is taken meanwhile. Only a
// run without the lock (a test, another version) races for them; beyond
// this many, something else is filling the folder.
constexpr int kNamingTries = 1000;

int NumberOf(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::atoi(std::string(digits).c_str());
}

// The number of the hidden journal a run left when it ended before naming
// it; 0 for any other name.
int HiddenNumberOf(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kHiddenSuffix)) return 0;
    return NumberOf(name.substr(1, name.size() - 1 - kHiddenSuffix.size()));
}

std::string JournalName(int number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return std::string(kPrefix) + digits + std::string(kSuffix);
}

// `what` ("the run journal /x/run-000001.journal") and why it cannot be
// used: "... cannot be created: No space left on device".
Outcome Refused(const std::string& what, const std::string& why, int error = 0) {
    if (error == 0) return Outcome::Failure(what + " " + why);
    return Outcome::Failure(what + " " + why + ": " + std::strerror(error), error);
}

std::string FolderWhat(const std::string& folder) {
    return "the journal folder " + folder;
}

std::string JournalWhat(const std::string& path) {
    return "the run journal " + path;
}

// The path by which the kernel reaches what `fd` holds open.
std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A journal path's folder and name.
std::pair<std::string, std::string> Split(const std::string& path) {
    const std::filesystem::path p(path);
    return {p.has_parent_path() ? p.parent_path().string() : std::string("."),
            p.filename().string()};
}

struct NamedFolder {
    std::string folder;
    const char* variable;  // the environment variable it comes from
};

NamedFolder FolderOfEnvironment() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return {std::string(state) + "/marlitune", "XDG_STATE_HOME"};
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = ::getpwuid(::geteuid());
        home = user && user->pw_dir && *user->pw_dir ? user->pw_dir : "/";
    }
    return {std::string(home) + "/.local/state/marlitune", "HOME"};
}

// The owner other than `uid` of a folder above the journal folder `folder`,
// as far down as they exist (through a symbolic link: of the link or of what
// it names). The journal folder's own owner is CheckedFolder's to judge.
std::optional<uid_t> OtherOwnerAbove(const std::string& folder, uid_t uid) {
    std::filesystem::path prefix;
    for (const auto& part : std::filesystem::path(folder).parent_path()) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) break;  // missing, and so is all below it
        if (st.st_uid != uid) return st.st_uid;
        if (S_ISLNK(st.st_mode) && ::stat(prefix.c_str(), &st) == 0 && st.st_uid != uid)
            return st.st_uid;
    }
    return std::nullopt;
}

// Why no folder was given: the journal folder could not be found.
Outcome NoFolder() {
    std::string folder;
    Outcome found = FindJournalFolder(&folder);
    return found ? Outcome::Failure("no journal folder was named") : found;
}

// Makes the folders of `folder` that are missing, the user's alone; whether
// one that is there may be used is CheckedFolder's to say.
Outcome MakeMissing(const std::string& folder) {
    if (folder.empty()) return NoFolder();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) return {};
    std::filesystem::path prefix;
    for (const auto& part : std::filesystem::path(folder)) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
        const int error = errno;
        const std::string where = prefix.string() == folder ? "" : prefix.string() + ": ";
        return Outcome::Failure(
            FolderWhat(folder) + " cannot be made: " + where + std::strerror(error), error);
    }
    return {};
}

Outcome CheckFolderStatus(const struct stat& st, const std::string& folder) {
    const std::string what = FolderWhat(folder);
    if (S_ISLNK(st.st_mode)) return Refused(what, "is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return Refused(what, "is not a folder");
    if (st.st_uid != ::geteuid())
        return Refused(what, "is owned by user " + std::to_string(st.st_uid));
    if (st.st_mode & S_IWOTH) return Refused(what, "is writable by others");
    if (st.st_mode & S_IWGRP) return Refused(what, "is writable by its group");
    return {};
}

// A journal in the folder, as listed.
struct Entry {
    int number = 0;
    std::string name;
    int64_t bytes = 0;
};

// The journals of `folder`, oldest first; fails on one that is not the
// user's own. `hidden` (when given) receives the names of the hidden
// journals that runs left unnamed.
Outcome Entries(const CheckedFolder& folder, std::vector<Entry>* entries,
                std::vector<std::string>* hidden = nullptr) {
    entries->clear();
    // A descriptor of its own: the listing takes it, and reads from its
    // position.
    const int fd = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Refused(FolderWhat(folder.Path()), "cannot be listed", errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return Refused(FolderWhat(folder.Path()), "cannot be listed", error);
    }
    Outcome listed;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) listed = Refused(FolderWhat(folder.Path()), "cannot be listed", errno);
            break;
        }
        const std::string name = entry->d_name;
        if (hidden && HiddenNumberOf(name) > 0) hidden->push_back(name);
        const int number = NumberOf(name);
        if (number == 0) continue;
        struct stat st {};
        if (::fstatat(folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            listed = Refused(JournalWhat(folder.PathOf(name)), "cannot be examined", errno);
            break;
        }
        listed = CheckOwnFile(st, JournalWhat(folder.PathOf(name)));
        if (!listed) break;
        entries->push_back({number, name, static_cast<int64_t>(st.st_size)});
    }
    ::closedir(dir);
    if (!listed) return listed;
    std::ranges::sort(*entries, {}, &Entry::number);
    return {};
}

}  // namespace

Outcome FindJournalFolder(std::string* folder, std::string* note) {
    if (note) note->clear();
    const NamedFolder named = FolderOfEnvironment();
    *folder = named.folder;
    if (::geteuid() != 0 || !OtherOwnerAbove(named.folder, 0)) return {};
    // Root with another user's environment (sudo -E): a folder made or a
    // journal written there would be root's, and the user's own runs would
    // fail on it.
    folder->clear();
    const std::string why = std::string("running as root with another user's ") + named.variable;
    const passwd* root = ::getpwuid(0);
    if (!root || !root->pw_dir || root->pw_dir[0] != '/')
        return Outcome::Failure(why + ", and root's own home folder is unknown");
    const std::string own = std::string(root->pw_dir) + "/.local/state/marlitune";
    if (const std::optional<uid_t> owner = OtherOwnerAbove(own, 0))
        return Outcome::Failure(why + ", and root's own journal folder " + own +
                                " lies in a folder owned by user " + std::to_string(*owner));
    *folder = own;
    if (note) *note = why + ": the run journals are in " + own;
    return {};
}

std::string JournalFolder() {
    std::string folder;
    if (!FindJournalFolder(&folder)) return {};
    return folder;
}

Outcome MakeFolder(const std::string& folder) {
    if (Outcome made = MakeMissing(folder); !made) return made;
    return CheckFolder(folder);
}

Outcome CheckFolder(const std::string& folder) {
    CheckedFolder checked;
    return checked.Open(folder);
}

CheckedFolder::~CheckedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome CheckedFolder::Open(const std::string& folder) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = folder;
    if (folder.empty()) return NoFolder();
    // Looked at without following a link and without reading it, so that a
    // link or another user's folder is named as such; then opened to list
    // through the very folder looked at.
    const int at = ::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) return Refused(FolderWhat(folder), "cannot be opened", errno);
    struct stat st {};
    Outcome checked = ::fstat(at, &st) == 0
                          ? CheckFolderStatus(st, folder)
                          : Refused(FolderWhat(folder), "cannot be opened", errno);
    if (checked) {
        fd_ = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) checked = Refused(FolderWhat(folder), "cannot be listed", errno);
    }
    ::close(at);
    return checked;
}

Outcome CheckOwnFile(const struct stat& st, const std::string& what) {
    if (S_ISLNK(st.st_mode)) return Refused(what, "is a symbolic link");
    if (!S_ISREG(st.st_mode)) return Refused(what, "is not a regular file");
    if (st.st_uid != ::geteuid())
        return Refused(what, "is owned by user " + std::to_string(st.st_uid));
    return {};
}

Outcome ListJournals(const std::string& folder, std::vector<std::string>* paths) {
    paths->clear();
    CheckedFolder checked;
    if (Outcome opened = checked.Open(folder); !opened) return opened;
    std::vector<Entry> entries;
    if (Outcome listed = Entries(checked, &entries); !listed) return listed;
    for (const Entry& entry : entries) paths->push_back(checked.PathOf(entry.name));
    return {};
}

std::vector<std::string> ListJournals(const std::string& folder) {
    std::vector<std::string> paths;
    if (!ListJournals(folder, &paths)) return {};
    return paths;
}

Outcome OpenJournal(const std::string& path, disk::File* file) {
    const auto [folder, name] = Split(path);
    CheckedFolder checked;
    if (Outcome opened = checked.Open(folder); !opened) return opened;
    const std::string what = JournalWhat(path);
    const int fd = ::openat(checked.Descriptor(), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? Refused(what, "is a symbolic link")
                              : Refused(what, "cannot be opened", errno);
    struct stat st {};
    Outcome trusted =
        ::fstat(fd, &st) == 0 ? CheckOwnFile(st, what) : Refused(what, "cannot be opened", errno);
    ::close(fd);
    if (!trusted) return trusted;
    // The file object opens it by its path again: it must be the file just
    // checked.
    if (!file->Open(path, disk::File::Access::Read) ||
        !file->Opened().SameFileAs(disk::FileStamp::Of(st))) {
        (void)file->Close();
        return Refused(what, "was replaced while it was being opened");
    }
    return {};
}

Outcome CreateJournal(const std::string& folder, const std::vector<uint8_t>& start, int* fd,
                      std::string* path, int* number) {
    *fd = -1;
    if (Outcome made = MakeMissing(folder); !made) return made;
    CheckedFolder checked;
    if (Outcome opened = checked.Open(folder); !opened) return opened;
    const int dir = checked.Descriptor();
    std::vector<Entry> journals;
    std::vector<std::string> hidden;
    if (Outcome listed = Entries(checked, &journals, &hidden); !listed) return listed;
    for (const std::string& name : hidden) ::unlinkat(dir, name.c_str(), 0);
    const int next = journals.empty() ? 1 : journals.back().number + 1;
    const std::string first = checked.PathOf(JournalName(next));

    // The run record goes into a file without a name, so that however the
    // run ends, no journal is seen without one (J3); where the file system
    // has none such, into a hidden file named after it.
    int file = -1;
    std::string hiddenName;
    if (disk::sys::CanLink()) {
        file = disk::sys::OpenUnnamed(DescriptorPath(dir).c_str(), O_WRONLY | O_CLOEXEC, 0600);
        if (file < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Refused(JournalWhat(first), "cannot be created", errno);
    }
    for (int n = next; file < 0; ++n) {
        hiddenName = "." + JournalName(n) + std::string(kHiddenSuffix);
        file = ::openat(dir, hiddenName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Another one in use: only a run without the lock makes one.
        if (file < 0 && (errno != EEXIST || n - next + 1 >= kNamingTries))
            return Refused(JournalWhat(first), "cannot be created", errno);
    }
    const auto abandon = [&](int error) {
        ::close(file);
        if (!hiddenName.empty()) ::unlinkat(dir, hiddenName.c_str(), 0);
        errno = error;
    };
    if (!disk::sys::WriteAll(file, -1, start.data(), start.size()) || !disk::sys::FlushData(file)) {
        abandon(errno);
        return Refused(JournalWhat(first), "cannot be written", errno);
    }

    // Its name: the next number that no file has, never in place of one.
    int named = 0;
    std::string name;
    for (int n = next; n < next + kNamingTries && named == 0; ++n) {
        name = JournalName(n);
        const bool linked = hiddenName.empty()
                                ? disk::sys::Link(file, (DescriptorPath(dir) + "/" + name).c_str())
                                : ::linkat(dir, hiddenName.c_str(), dir, name.c_str(), 0) == 0;
        if (linked)
            named = n;
        else if (errno != EEXIST)
            break;
    }
    if (named == 0) {
        abandon(errno);
        return Refused(JournalWhat(checked.PathOf(name)), "cannot be created", errno);
    }
    if (!hiddenName.empty()) ::unlinkat(dir, hiddenName.c_str(), 0);
    // Its name on disk too: flush the folder.
    if (!disk::sys::FlushData(dir)) {
        const int error = errno;
        ::unlinkat(dir, name.c_str(), 0);
        ::close(file);
        return Refused(JournalWhat(checked.PathOf(name)), "cannot be created", error);
    }
    *fd = file;
    *path = checked.PathOf(name);
    *number = named;
    return {};
}

Outcome RemoveJournal(const std::string& path) {
    const auto [folder, name] = Split(path);
    CheckedFolder checked;
    if (Outcome opened = checked.Open(folder); !opened) return opened;
    if (::unlinkat(checked.Descriptor(), name.c_str(), 0) != 0 && errno != ENOENT)
        return Refused(JournalWhat(path), "cannot be removed", errno);
    return {};
}

int JournalNumber(const std::string& path) {
    return NumberOf(std::filesystem::path(path).filename().string());
}

Outcome PruneJournals(const std::string& folder, size_t keepRuns, int64_t maxBytes, int own,
                      int64_t ownBytes) {
    CheckedFolder checked;
    if (Outcome opened = checked.Open(folder); !opened) return opened;
    std::vector<Entry> journals;
    if (Outcome listed = Entries(checked, &journals); !listed) return listed;
    if (journals.empty()) return {};
    const int newest = journals.back().number;
    int newestBefore = 0;
    for (const Entry& journal : journals)
        if (own != 0 && journal.number < own) newestBefore = journal.number;
    size_t count = journals.size();
    int64_t total = 0;
    for (const Entry& journal : journals) total += journal.number == own ? ownBytes : journal.bytes;
    for (const Entry& journal : journals) {
        if (count <= keepRuns && total <= maxBytes) break;
        if (journal.number == newest || journal.number == own || journal.number == newestBefore)
            continue;
        if (::unlinkat(checked.Descriptor(), journal.name.c_str(), 0) == 0 || errno == ENOENT) {
            --count;
            total -= journal.bytes;
        }
    }
    return {};
}

Outcome MeasureRoom(const std::string& folder, const std::string& journal, int64_t* free,
                    int64_t* written) {
    *free = 0;
    *written = 0;
    CheckedFolder checked;
    if (Outcome opened = checked.Open(folder); !opened) return opened;
    struct statvfs room {};
    if (::fstatvfs(checked.Descriptor(), &room) != 0)
        return Refused(FolderWhat(folder), "cannot be measured", errno);
    // Root may also write the blocks the file system keeps back for it.
    const auto blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
    *free = static_cast<int64_t>(blocks) * static_cast<int64_t>(room.f_frsize);
    struct stat st {};
    const std::string name = std::filesystem::path(journal).filename().string();
    if (!name.empty() &&
        ::fstatat(checked.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        *written = static_cast<int64_t>(st.st_size);
    return {};
}

}  // namespace journal
