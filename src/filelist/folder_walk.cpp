#include "folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "bytes.h"

namespace filelist {

namespace {

char32_t Fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool Match(const std::u32string& s, size_t i, const std::u32string& p, size_t j) {
    // Iterative wildcard match with one backtrack point for the last "*".
    size_t star = std::u32string::npos, mark = 0;
    while (i < s.size()) {
        if (j < p.size() && (p[j] == '?' || Fold(p[j]) == Fold(s[i]))) {
            ++i, ++j;
        } else if (j < p.size() && p[j] == '*') {
            star = j++, mark = i;
        } else if (star != std::u32string::npos) {
            j = star + 1, i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*') ++j;
    return j == p.size();
}

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool IsOpenableFile(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MatchesWildcard(const std::string& name, const std::string& pattern) {
    return Match(id3::DecodeUtf8(name), 0, id3::DecodeUtf8(pattern), 0);
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !MatchesWildcard(name, pattern)) continue;
        if (IsOpenableFile(Join(folder, name))) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> WalkFolders(const std::string& root) {
    std::vector<std::string> folders;
    std::set<std::pair<dev_t, ino_t>> seen;
    auto admit = [&](const std::string& path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        return seen.insert({st.st_dev, st.st_ino}).second;
    };
    if (!admit(root)) return folders;
    folders.push_back(root);
    for (size_t next = 0; next < folders.size(); ++next) {
        DIR* dir = ::opendir(folders[next].c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = Join(folders[next], name);
            if (admit(path) && ::access(path.c_str(), R_OK | X_OK) == 0) folders.push_back(path);
        }
        ::closedir(dir);
    }
    return folders;
}

std::vector<std::string> FilesInTree(const std::string& root, const std::string& pattern) {
    std::vector<std::string> files;
    for (const std::string& folder : WalkFolders(root)) {
        for (const std::string& name : ListFiles(folder, pattern)) {
            // "~" files are editors' and installers' temporaries; hidden files
            // (such as "._x.mp3" resource forks) are no music of the user's.
            if (name[0] == '~' || name[0] == '.') continue;
            files.push_back(Join(folder, name));
        }
    }
    return files;
}

}  // namespace filelist
