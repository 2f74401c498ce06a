#include "filelist/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "filelist/name_order.h"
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
struct WalkState {
    std::map<FolderId, std::string> taken;  // folder -> the path that took it
    std::set<FolderId> above;

    // The walk test: a folder passes unless another path took it already
    // or, reached through a symbolic link, it lies above a starting point.
    bool Passes(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        const FolderId id{st.st_dev, st.st_ino};
        if (const auto it = taken.find(id); it != taken.end()) return it->second == path;
        struct stat link {};
        if (::lstat(WithoutSlash(path).c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            above.count(id))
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

void Walk(std::vector<std::string>& folders, bool recurse, shell::StatementTrap& trap,
          const Yield& yield, WalkState& state) {
    std::vector<std::string> found;
    const std::vector<std::string> entries = folders;
    for (const std::string& folder : entries) {
        if (!trap.If(108, [&] { return IsFolder(folder); })) continue;
        if (!trap.If(110, [&] { return folder.size() < PATH_MAX; })) continue;
        Dir dir;
        int failure = 0;
        trap.Do(112, [&] {
            dir.reset(::opendir(folder.c_str()));
            if (!dir) failure = errno;
        });
        if (yield) trap.Do(114, yield);
        if (!failure && !trap.If(116, [&] { return state.Passes(folder); })) continue;
        // This folder's sub-folders, put in name order once all are read.
        std::vector<std::string> names;
        while (dir && !failure) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                failure = errno;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
                isFolder = IsFolder(WithSlash(folder) + name);
            if (!isFolder) continue;
            if (yield) trap.Do(120, yield);
            if (trap.If(124, [&] { return name.size() <= NAME_MAX; }) &&
                trap.If(126, [&] { return !HasBadChars(name); }))
                trap.Do(132, [&] { names.push_back(name); });
        }
        std::sort(names.begin(), names.end(), NameBefore);
        for (const std::string& name : names) found.push_back(WithSlash(folder) + name + "/");
        if (failure && IsUnreadable(failure)) {
            // No message: a folder closed to us or gone simply gives nothing.
            trap.Do(142, [&] {
                const auto it = std::find(folders.begin(), folders.end(), folder);
                if (it != folders.end()) folders.erase(it);
            });
        }
    }
    if (recurse && !found.empty()) trap.Do(150, [&] { Walk(found, true, trap, yield, state); });
    for (const std::string& candidate : found) {
        if (!trap.If(154, [&] { return IsFolder(candidate); })) continue;
        if (yield) trap.Do(156, yield);
        if (trap.If(158, [&] { return state.Passes(candidate); }))
            trap.Do(160, [&] { folders.push_back(candidate); });
    }
}

}  // namespace

namespace {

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
    std::vector<std::string> names;
    Dir dir(::opendir(WithSlash(folder).c_str()));
    if (!dir) return names;
    const int at = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_type == DT_DIR) continue;
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !MatchesWildcard(name, pattern)) continue;
        // Relative to the open folder, and without a status call when the
        // listing names the type: a whole library means many thousands.
        if (OpenableAt(at, name.c_str(), entry->d_type)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NameBefore);
    return names;
}

void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse,
                           shell::StatementTrap& trap, const Yield& yield) {
    WalkState state;
    for (const std::string& folder : folders) state.NoteStart(folder);
    Walk(folders, recurse, trap, yield, state);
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
                       const Yield& yield, const FilesFound& found) {
    std::vector<std::string> folders;
    routeTrap.Do(112, [&] { folders = {WithSlash(folder)}; });
    routeTrap.Do(114, [&] { GetSubDirectories2016(folders, true, walkTrap, yield); });
    for (const std::string& entry : folders) {
        std::string base;
        std::vector<std::string> names;
        std::vector<std::string> files;
        routeTrap.Do(118,
                     [&] { base = entry.size() > 1 ? entry.substr(0, entry.size() - 1) : entry; });
        routeTrap.Do(120, [&] { names = ListFiles(base, pattern); });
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
    }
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
