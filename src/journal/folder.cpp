#include "journal/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "disk/sys.h"

namespace journal {

using disk::ErrnoFailure;
using disk::Outcome;

namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".journal";

int NumberOf(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::atoi(std::string(digits).c_str());
}

std::string JournalName(int number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return std::string(kPrefix) + digits + std::string(kSuffix);
}

}  // namespace

std::string JournalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/marlitune";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/state/marlitune";
}

Outcome MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Outcome::Failure("cannot make the journal folder " + folder + ": " +
                                error.message());
    return {};
}

Outcome CreateJournal(const std::string& folder, const std::vector<uint8_t>& start, int* fd,
                      std::string* path, int* number) {
    *fd = -1;
    if (Outcome made = MakeFolder(folder); !made) return made;
    const std::vector<std::string> existing = ListJournals(folder);
    *number = existing.empty() ? 1 : JournalNumber(existing.back()) + 1;
    *path = folder + "/" + JournalName(*number);
    // Written under another name and renamed once its run record is on
    // disk, so that a journal is never seen without one, however a run
    // ends. A name left by a run that ended before its rename is reused:
    // the run lock is held.
    const std::string fresh = folder + "/." + JournalName(*number) + ".new";
    const int file = ::open(fresh.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND | O_NOFOLLOW, 0600);
    if (file < 0) return ErrnoFailure("cannot create the run journal " + *path);
    if (!disk::sys::WriteAll(file, -1, start.data(), start.size()) || !disk::sys::FlushData(file) ||
        !disk::sys::Rename(fresh.c_str(), path->c_str())) {
        Outcome failed = ErrnoFailure("cannot create the run journal " + *path);
        ::close(file);
        return failed;
    }
    *fd = file;
    // The journal's name on disk too: flush the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return ErrnoFailure("cannot open the journal folder");
    const bool synced = disk::sys::FlushData(dir);
    ::close(dir);
    if (!synced) return ErrnoFailure("cannot write the run journal");
    return {};
}

int JournalNumber(const std::string& path) {
    return NumberOf(std::filesystem::path(path).filename().string());
}

std::vector<std::string> ListJournals(const std::string& folder) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (const int number = NumberOf(name); number > 0)
            found.emplace_back(number, entry.path().string());
    }
    std::ranges::sort(found);
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

void PruneJournals(const std::string& folder, size_t keepRuns, int64_t maxBytes) {
    std::vector<std::string> journals = ListJournals(folder);
    std::vector<int64_t> sizes;
    int64_t total = 0;
    for (const std::string& path : journals) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        sizes.push_back(error ? 0 : static_cast<int64_t>(size));
        total += sizes.back();
    }
    for (size_t i = 0; i + 1 < journals.size(); ++i) {
        if (journals.size() - i <= keepRuns && total <= maxBytes) break;
        if (::unlink(journals[i].c_str()) == 0 || errno == ENOENT) total -= sizes[i];
    }
}

}  // namespace journal
