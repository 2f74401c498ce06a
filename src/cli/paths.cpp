#include "cli/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unordered_map>

#include "batch/in_flight.h"
#include "cli/command.h"
#include "disk/file_system.h"
#include "filelist/folder_walk.h"
#include "shell/statement_trap.h"

namespace cli {

namespace {

// Reports a failed step of a walk on standard error and goes on, as the
// window's trap does with its error box.
class StderrTrap : public shell::StatementTrap {
  public:
    explicit StderrTrap(std::string where) : where_(std::move(where)) {}

  protected:
    void Report(const std::string& description, int line) override {
        std::cerr << "marlitune-cli: " << description << " (" << where_ << ", step " << line
                  << ")\n";
    }

  private:
    std::string where_;
};

// The paths on standard input, each ended by `separator` (the last may
// lack it). Read whole before any is used, so that input that fails names
// no file.
std::vector<std::string> ReadInputPaths(char separator) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw CommandFailure(std::string("cannot read the paths from standard input: ") +
                                 std::strerror(errno));
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    // A name cannot hold a NUL: "find -print0" output read as lines would
    // otherwise pass only its first path on to the system.
    if (separator != '\0' && text.find('\0') != std::string::npos)
        throw UsageError(
            "standard input holds NUL characters; add -0 to read paths ended by a NUL");
    std::vector<std::string> paths;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) paths.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// On a share a name is found sooner in a folder that was read: a FUSE file
// system looks up one name of a folder at a time, each a round trip, where
// one read of the folder brings every name and its attributes. So each
// folder that holds two or more of `entries` is read once first, several at
// once, and the asks that follow are answered from what the reads brought.
void ReadFoldersFirst(const std::vector<const std::string*>& entries, int jobs) {
    std::unordered_map<std::string, int> named;
    std::vector<std::string> folders;
    for (const std::string* entry : entries) {
        std::string folder = disk::FolderOf(*entry);
        if (++named[folder] == 2) folders.push_back(std::move(folder));
    }
    batch::InFlight(
        folders.size(), jobs,
        [&](size_t k) {
            DIR* dir = ::opendir(folders[k].c_str());
            if (!dir) return;
            while (::readdir(dir)) {
            }
            ::closedir(dir);
        },
        [](size_t) { return true; });
}

}  // namespace

void ForEachFile(const std::vector<std::string>& paths, const std::string& extension,
                 bool nulSeparated, const std::function<void(std::string)>& each, int jobs) {
    if (std::ranges::count(paths, "-") > 1)
        throw UsageError("'-' given twice: standard input holds one list of paths");
    // Standard input is read whole before any file is named, so that input
    // that fails names none.
    std::vector<std::string> input;
    if (std::ranges::count(paths, "-") == 1) input = ReadInputPaths(nulSeparated ? '\0' : '\n');
    StderrTrap routeTrap("adding a folder"), walkTrap("walking a folder");
    const auto walk = [&](const std::string& path) {
        filelist::FilesInFolderTree(path, "*." + extension, routeTrap, walkTrap, {},
                                    [&](std::vector<std::string> files) {
                                        for (std::string& file : files) each(std::move(file));
                                    });
    };
    // Which paths are folders is asked of several at once where the files
    // are on a share: each ask is a round trip there.
    std::vector<const std::string*> entries;
    for (const std::string& path : paths) {
        if (path != "-") {
            entries.push_back(&path);
            continue;
        }
        for (const std::string& read : input) entries.push_back(&read);
    }
    jobs = batch::JobsFor(jobs, entries.size(),
                          [&](size_t k) -> const std::string& { return *entries[k]; });
    if (jobs > 1) ReadFoldersFirst(entries, jobs);
    std::vector<char> folder(entries.size(), 0);
    batch::InFlight(
        entries.size(), jobs, [&](size_t k) { folder[k] = filelist::IsFolder(*entries[k]); },
        [&](size_t k) {
            if (!folder[k])
                each(*entries[k]);
            else
                walk(*entries[k]);
            return true;
        });
}

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::string& extension, bool nulSeparated, int jobs) {
    std::vector<std::string> files;
    ForEachFile(
        paths, extension, nulSeparated, [&](std::string file) { files.push_back(std::move(file)); },
        jobs);
    return files;
}

}  // namespace cli
