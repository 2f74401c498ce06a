#pragma once

// Reading files back with mutagen, the one way every C++ test does it: runs
// tests/tools/mutagen_show.py (also what the Python tests import) and gives
// its JSON lines.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifndef MARLITUNE_MUTAGEN_SHOW
#error "MARLITUNE_MUTAGEN_SHOW names tests/tools/mutagen_show.py"
#endif

extern char** environ;

namespace testsupport {

struct MutagenRead {
    bool available = false;             // python3 with mutagen ran
    int status = -1;                    // mutagen_show's exit status
    std::vector<nlohmann::json> files;  // one object per path, in order
};

// What mutagen reads from `paths`: the values (see mutagen_show.py), or with
// `raw` the ID3v2 tag as stored (version, size, frames).
inline MutagenRead ReadWithMutagen(const std::vector<std::string>& paths, bool raw = false) {
    MutagenRead read;
    const std::string python = MARLITUNE_PYTHON;
    if (python.empty() || ::access(python.c_str(), X_OK) != 0) return read;
    std::vector<std::string> args = {python, MARLITUNE_MUTAGEN_SHOW};
    if (raw) args.push_back("--raw");
    args.insert(args.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return read;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    if (spawned != 0) return read;
    int status = 0;
    ::waitpid(pid, &status, 0);
    read.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    read.available = read.status == 0 || read.status == 1;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        read.files.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return read;
}

}  // namespace testsupport
