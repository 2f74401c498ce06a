#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>

#include "id3/id3v1.h"
#include "id3/id3v2_writer.h"
#include "id3/replace.h"
#include "shell/statement_trap.h"

namespace batch {

namespace {

// Access and modification times of each file, as they were before the run.
using FileTimes = std::array<timespec, 2>;

std::vector<std::optional<FileTimes>> TakeTimes(const std::vector<std::string>& paths) {
    std::vector<std::optional<FileTimes>> times(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) == 0) times[i] = FileTimes{st.st_atim, st.st_mtim};
    }
    return times;
}

}  // namespace

BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress, shell::StatementTrap* trap) {
    BatchOutcome outcome;
    outcome.files = paths.size();
    const size_t passes = size_t{request.writeV1} + size_t{request.writeV2};
    const size_t total = paths.size() * passes;
    size_t done = 0;
    // A file that fails in both passes is one file that could not be written.
    std::unordered_map<size_t, size_t> failedAt;
    auto note = [&](size_t index, const std::string& version, const std::string& why,
                    bool damaged = false) {
        const std::string reason = version + ": " + why;
        if (auto it = failedAt.find(index); it != failedAt.end()) {
            outcome.failures[it->second].reason += "; " + reason;
            outcome.failures[it->second].damaged |= damaged;
            return;
        }
        failedAt.emplace(index, outcome.failures.size());
        outcome.failures.push_back({paths[index], reason, damaged});
    };
    std::vector<bool> written(paths.size());
    const std::vector<std::optional<FileTimes>> timesBefore =
        request.keepTimes ? TakeTimes(paths) : std::vector<std::optional<FileTimes>>{};
    // Runs one write, under the caller's trap when there is one.
    auto write = [&](int line, const std::function<id3::Outcome()>& call, size_t i,
                     const char* version) {
        id3::Outcome done;
        if (trap)
            trap->Do(line, [&] {
                // A write that raises is reported by the trap, and is one
                // more file that could not be written.
                done = id3::Outcome::Failure("Unknown error");
                try {
                    done = call();
                } catch (const std::exception& e) {
                    done = id3::Outcome::Failure(e.what());
                    throw;
                }
            });
        else
            done = call();
        if (!done) note(i, version, done.Reason(), done.MayHaveDamagedFile());
        written[i] = written[i] || done;
    };
    bool going = true;
    auto step = [&] { going = !progress || progress(++done, total); };

    if (request.writeV1) {
        const id3::ID3v1Writer v1(request.v1);
        for (size_t i = 0; i < paths.size() && going; ++i) {
            write(
                kV1WriteLine, [&] { return v1.Write(paths[i]); }, i, "ID3v1");
            step();
        }
    }
    if (request.writeV2 && going) {
        const id3::ID3v2Writer v2(request.v2);
        // Files that must grow are flushed to disk together, not one by one.
        id3::ReplaceBatch grown;
        std::unordered_map<std::string, std::vector<size_t>> indexOf;
        auto collect = [&] {
            for (const auto& failure : grown.TakeFailures())
                for (size_t i : indexOf[failure.path]) note(i, "ID3v2", failure.reason);
        };
        for (size_t i = 0; i < paths.size() && going; ++i) {
            indexOf[paths[i]].push_back(i);
            write(
                kV2WriteLine, [&] { return v2.Write(paths[i], &grown); }, i, "ID3v2");
            collect();
            step();
        }
        grown.Commit();
        collect();
    }
    // Every file has had its last write now, a grown one through its new
    // file's rename; earlier, the times would go to a file whose new file
    // still waits. A file that failed is left as it is.
    for (size_t i = 0; i < timesBefore.size(); ++i) {
        if (!written[i] || !timesBefore[i] || failedAt.contains(i)) continue;
        if (::utimensat(AT_FDCWD, paths[i].c_str(), timesBefore[i]->data(), 0) != 0)
            note(i, "times", std::string("cannot keep them: ") + std::strerror(errno));
    }
    return outcome;
}

std::string DoneMessage(const BatchOutcome& outcome, size_t shown) {
    std::string text = "Done.";
    const size_t failed = outcome.failures.size();
    if (failed == 0) return text;
    std::vector<const FileFailure*> listed;
    for (const FileFailure& failure : outcome.failures)
        if (failure.damaged) listed.push_back(&failure);
    const size_t damaged = listed.size();
    for (const FileFailure& failure : outcome.failures)
        if (!failure.damaged) listed.push_back(&failure);

    text += "\n\n" + std::to_string(failed) + (failed == 1 ? " file" : " files") +
            " could not be written";
    if (damaged > 0)
        text += failed == 1 ? " and its tag may be damaged"
                            : "; the tag of " + std::to_string(damaged) + " of them may be damaged";
    text += ":";
    for (size_t i = 0; i < failed && i < shown; ++i)
        text += "\n" + listed[i]->path + " (" + listed[i]->reason + ")";
    if (failed > shown) text += "\n... and " + std::to_string(failed - shown) + " more.";
    return text;
}

}  // namespace batch
