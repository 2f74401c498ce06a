#include "filelist/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "disk/file_system.h"
#include "filelist/name_order.h"
#include "filelist/read_ahead.h"
#include "id3/bytes.h"
#include "shell/statement_trap.h"

namespace filelist {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

char32_t Fold(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// Failures that mean the folder is gone or closed to us: the walk drops it.
bool IsUnreadable(int err) {
    return err == EACCES || err == EPERM || err == ENOENT || err == ENOTDIR;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// What the walk knows across its levels: the folders it has taken and the
// folders above its starting points, so that no link leads it in a circle.
// One record a folder of the tree: a small price for never looping.
struct WalkState {
    std::map<FolderId, std::string> taken;  // folder -> the path that took it
    std::set<FolderId> above;

    // The walk test: the folder at `path` passes unless another path took
    // it already or, reached through a symbolic link, it lies above a
    // starting point. Asked afresh each time, as the folder may have gone
    // while the window's events ran; on a share the answer comes from the
    // attributes cached when the folder was read.
    bool Passes(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        const FolderId id{st.st_dev, st.st_ino};
        if (const auto it = taken.find(id); it != taken.end()) return it->second == path;
        // Only a link can lead above the start; asked only then, since on a
        // share each question is a round trip.
        struct stat link {};
        if (above.count(id) && ::lstat(WithoutSlash(path).c_str(), &link) == 0 &&
            S_ISLNK(link.st_mode))
            return false;
        taken.emplace(id, path);
        return true;
    }

    void NoteStart(const std::string& folder) {
        char* real = ::realpath(folder.c_str(), nullptr);
        if (!real) return;
        std::string path = real;
        std::free(real);
        // Every folder above the start, up to the root.
        while (path != "/") {
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) break;
            path = slash == 0 ? "/" : path.substr(0, slash);
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) above.insert({st.st_dev, st.st_ino});
        }
    }

    static std::string WithoutSlash(const std::string& path) {
        return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    }
};

// What reading one folder gives: every answer of the file system that the
// walk and the file listing need of it, gathered on whichever thread reads.
struct FolderRead {
    bool isFolder = false;                // the path leads to a folder (links followed)
    int failure = 0;                      // errno of the opening or the listing; 0: none
    std::vector<std::string> subFolders;  // names, in name order
    bool filesListed = false;             // `files` holds what ListFiles would give
    std::vector<std::string> files;       // names, in name order
    std::exception_ptr error;             // what the reading threw
};

// A regular file that we may open to read, named relative to the folder `at`
// (AT_FDCWD: the path as it stands). Asked without opening it, so a FIFO or
// device is never touched; `type` is the listing's file type when known.
bool OpenableAt(int at, const char* name, unsigned char type) {
    if (type != DT_REG) {
        struct stat st {};
        if (::fstatat(at, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    }
    return ::faccessat(at, name, R_OK, AT_EACCESS) == 0;
}

// Reads the folder `path` (ending in "/"): whether it is one, and when
// `walk`, the names of its sub-folders and, with a `pattern`, its files as
// ListFiles gives them, from one listing. Never throws: what is thrown
// lands in `read.error`.
void ReadFolder(const std::string& path, bool walk, const std::string* pattern,
                FolderRead& read) noexcept {
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        read.isFolder = true;
        if (!walk || path.size() >= PATH_MAX) return;
        Dir dir(::opendir(path.c_str()));
        if (!dir) {
            read.failure = errno;
            return;
        }
        const int at = ::dirfd(dir.get());
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                read.failure = errno;
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                // Links followed: a link to a folder is a folder of the walk
                // (the walk test keeps it from looping), one to a file a file.
                struct stat target {};
                type = ::fstatat(at, name, &target, 0) != 0 ? DT_UNKNOWN
                       : S_ISDIR(target.st_mode)            ? DT_DIR
                       : S_ISREG(target.st_mode)            ? DT_REG
                                                            : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                read.subFolders.emplace_back(name);
            } else if (pattern && type == DT_REG && MatchesWildcard(name, *pattern) &&
                       ::faccessat(at, name, R_OK, AT_EACCESS) == 0) {
                // Relative to the open folder, and without a status call
                // when the listing names the type: a whole library means
                // many thousands.
                read.files.emplace_back(name);
            }
        }
        read.filesListed = pattern != nullptr;
        std::sort(read.subFolders.begin(), read.subFolders.end(), NameBefore);
        std::sort(read.files.begin(), read.files.end(), NameBefore);
    } catch (...) {
        read.error = std::current_exception();
    }
}

// Receives each folder of a walk, in the walk's order, with its reading.
using FolderFound = std::function<void(const std::string& folder, FolderRead& read)>;

// The breadth-first walk. Each folder is read once, ahead of its turn on
// `jobs` threads, and taken on the calling thread in the order of the walk:
// the walk test, the traps and the yields see the folders one by one, in the
// same order with any number of jobs.
class LevelWalk {
  public:
    LevelWalk(bool recurse, shell::StatementTrap& trap, const Yield& yield, int jobs,
              const std::string* pattern)
        : recurse_(recurse), trap_(trap), yield_(yield), pattern_(pattern), reads_(jobs) {}

    void Run(const std::vector<std::string>& start, const FolderFound& found) {
        for (const std::string& folder : start) state_.NoteStart(folder);
        for (const std::string& folder : start) Queue(folder, true, true);
        const std::function<void()> waiting = [&] {
            if (yield_) trap_.Do(0, yield_);
        };
        while (!queued_.empty()) {
            reads_.Next(waiting);
            Folder folder = std::move(queued_.front());
            queued_.pop_front();
            if (Take(folder)) found(folder.path, *folder.read);
        }
    }

  private:
    // A folder on the walk's way.
    struct Folder {
        std::string path;
        bool start = false;  // one of the folders the walk was given
        bool walk = false;   // its sub-folders are wanted
        std::shared_ptr<FolderRead> read;
    };

    void Queue(std::string path, bool start, bool walk) {
        auto read = std::make_shared<FolderRead>();
        reads_.Add(
            [path, walk, pattern = pattern_, read] { ReadFolder(path, walk, pattern, *read); });
        queued_.push_back({std::move(path), start, walk, std::move(read)});
    }

    // Walks `folder` and tells whether it belongs to the walk's result: a
    // folder given stays unless it could not be listed; one found below
    // also needs to be a folder that passes the walk test.
    bool Take(const Folder& folder) {
        const FolderRead& read = *folder.read;
        std::exception_ptr error = read.error;
        const auto rethrow = [&] {
            if (error) std::rethrow_exception(std::exchange(error, nullptr));
        };
        bool removed = false;
        [&] {
            if (!folder.walk) return;
            if (!trap_.If(108, [&] {
                    if (!read.isFolder) rethrow();
                    return read.isFolder;
                }))
                return;
            if (!trap_.If(110, [&] { return folder.path.size() < PATH_MAX; })) return;
            int failure = 0;
            trap_.Do(112, [&] {
                rethrow();
                failure = read.failure;
            });
            if (yield_) trap_.Do(114, yield_);
            if (!failure && !trap_.If(116, [&] { return state_.Passes(folder.path); })) return;
            for (const std::string& name : read.subFolders) {
                if (yield_) trap_.Do(120, yield_);
                if (trap_.If(124, [&] { return name.size() <= NAME_MAX; }) &&
                    trap_.If(126, [&] { return !HasBadChars(name); }))
                    trap_.Do(132,
                             [&] { Queue(WithSlash(folder.path) + name + "/", false, recurse_); });
            }
            // No message: a folder closed to us or gone simply gives nothing.
            if (failure && IsUnreadable(failure)) trap_.Do(142, [&] { removed = true; });
        }();
        if (removed) return false;
        if (folder.start) return true;
        if (!trap_.If(154, [&] {
                rethrow();
                return IsFolder(folder.path);
            }))
            return false;
        if (yield_) trap_.Do(156, yield_);
        if (!trap_.If(158, [&] { return state_.Passes(folder.path); })) return false;
        bool taken = false;
        trap_.Do(160, [&] { taken = true; });
        return taken;
    }

    const bool recurse_;
    shell::StatementTrap& trap_;
    const Yield& yield_;
    const std::string* const pattern_;
    WalkState state_;
    std::deque<Folder> queued_;  // in the walk's order; read in the same order
    ReadAhead reads_;
};

}  // namespace

bool IsOpenableFile(const std::string& path) {
    return OpenableAt(AT_FDCWD, path.c_str(), DT_UNKNOWN);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasBadChars(const std::string& name) {
    // Bytes, not characters: a name need not be UTF-8, and no byte of a
    // UTF-8 character other than an ASCII one is below 128.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    return false;
}

namespace {

// Iterative match with one backtrack point for the last "*", over the
// characters of `s` and `p` (bytes when both are ASCII, else code points).
template <typename Text>
bool Matches(const Text& s, const Text& p) {
    size_t i = 0, j = 0, star = Text::npos, mark = 0;
    while (i < s.size()) {
        if (j < p.size() && (p[j] == '?' || Fold(p[j]) == Fold(s[i]))) {
            ++i, ++j;
        } else if (j < p.size() && p[j] == '*') {
            star = j++, mark = i;
        } else if (star != Text::npos) {
            j = star + 1, i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*') ++j;
    return j == p.size();
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

bool MatchesName(std::string_view name, std::string_view pattern) {
    // As with the usual file-name wildcards, a closing ".*" may also match
    // nothing, dot included: "*.*" takes every name, "abc.*" also "abc".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        MatchesName(name, pattern.substr(0, pattern.size() - 2)))
        return true;
    // Decoding costs an allocation a name, and a library has many thousands.
    if (IsAscii(name) && IsAscii(pattern)) return Matches(name, pattern);
    return Matches(id3::DecodeUtf8(name), id3::DecodeUtf8(pattern));
}

}  // namespace

bool MatchesWildcard(const std::string& name, const std::string& pattern) {
    return MatchesName(name, pattern);
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern) {
    FolderRead read;
    ReadFolder(WithSlash(folder), true, &pattern, read);
    if (read.error) std::rethrow_exception(read.error);
    return std::move(read.files);
}

int WalkJobsFor(const std::string& folder) {
    if (const char* forced = std::getenv("MARLITUNE_WALK_JOBS")) {
        const int jobs = std::atoi(forced);
        if (jobs > 0) return std::min(jobs, kMostWalkJobs);
    }
    return disk::OnRemoteFileSystem(folder) ? kRemoteWalkJobs : 1;
}

void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse,
                           shell::StatementTrap& trap, const Yield& yield, int jobs) {
    if (jobs <= 0) jobs = folders.empty() ? 1 : WalkJobsFor(folders.front());
    std::vector<std::string> walked;
    LevelWalk(recurse, trap, yield, jobs, nullptr)
        .Run(folders, [&](const std::string& folder, FolderRead&) { walked.push_back(folder); });
    folders = std::move(walked);
}

std::string NormalizePath(const std::string& path) {
    // Pairs of slashes become one, without overlap: a run of three gives
    // two. Leading slashes name the root however many there are (other
    // systems keep two there for network paths; this one has none).
    if (path.find("//") == std::string::npos) return path;  // the usual case, at once
    const size_t start = path.empty() || path[0] != '/' ? 0 : path.find_first_not_of('/');
    std::string out = start == 0 ? "" : "/";
    const size_t from = start == std::string::npos ? path.size() : start;
    for (size_t i = from; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
    }
    return out;
}

void FilesInFolderTree(const std::string& folder, const std::string& pattern,
                       shell::StatementTrap& routeTrap, shell::StatementTrap& walkTrap,
                       const Yield& yield, const FilesFound& found, int jobs) {
    // The files of each folder go out as soon as the walk reaches it, from
    // the same reading of the folder: a whole library is never held.
    const auto filesOf = [&](const std::string& entry, FolderRead& read) {
        std::string base;
        std::vector<std::string> names;
        std::vector<std::string> files;
        routeTrap.Do(118,
                     [&] { base = entry.size() > 1 ? entry.substr(0, entry.size() - 1) : entry; });
        routeTrap.Do(120, [&] {
            names = read.filesListed ? std::move(read.files) : ListFiles(base, pattern);
        });
        for (const std::string& name : names) {
            // "~" files are editors' and installers' temporaries.
            if (routeTrap.If(124, [&] { return name[0] == '~'; })) continue;
            std::string path;
            routeTrap.Do(126, [&] { path = base == "/" ? "/" + name : base + "/" + name; });
            // ListFiles gave openable files only. A hidden file (such as a
            // "._x.mp3" resource fork) is no music of the user's.
            routeTrap.Do(128, [&] {
                if (name[0] != '.') files.push_back(NormalizePath(path));
            });
        }
        if (!files.empty()) routeTrap.Do(128, [&] { found(std::move(files)); });
        // A whole library has thousands of folders: let the window breathe
        // between them.
        if (yield) routeTrap.Do(130, yield);
    };
    std::vector<std::string> start;
    routeTrap.Do(112, [&] { start = {WithSlash(folder)}; });
    if (jobs <= 0) jobs = WalkJobsFor(folder);
    std::exception_ptr failure;
    try {
        LevelWalk(true, walkTrap, yield, jobs, &pattern).Run(start, filesOf);
    } catch (const shell::Interruption&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // What the walk could not report itself is the adding route's failure.
    if (failure) routeTrap.Do(114, [&] { std::rethrow_exception(failure); });
}

std::vector<std::string> FilesInFolderTree(const std::string& folder, const std::string& pattern,
                                           shell::StatementTrap& routeTrap,
                                           shell::StatementTrap& walkTrap) {
    std::vector<std::string> all;
    FilesInFolderTree(folder, pattern, routeTrap, walkTrap, {},
                      [&](std::vector<std::string> files) {
                          all.insert(all.end(), std::make_move_iterator(files.begin()),
                                     std::make_move_iterator(files.end()));
                      });
    return all;
}

}  // namespace filelist
