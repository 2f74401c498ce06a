#include "batch/batch_run.h"

#include <exception>
#include <unordered_map>

#include "id3/id3v1.h"
#include "id3/id3v2_writer.h"
#include "id3/replace.h"
#include "shell/statement_trap.h"

namespace batch {

BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress, shell::StatementTrap* trap) {
    BatchOutcome outcome;
    outcome.files = paths.size();
    const size_t passes = size_t{request.writeV1} + size_t{request.writeV2};
    const size_t total = paths.size() * passes;
    size_t done = 0;
    // A file that fails in both passes is one file that could not be written.
    std::unordered_map<size_t, size_t> failedAt;
    auto note = [&](size_t index, const std::string& version, const std::string& why) {
        const std::string reason = version + ": " + why;
        if (auto it = failedAt.find(index); it != failedAt.end()) {
            outcome.failures[it->second].reason += "; " + reason;
            return;
        }
        failedAt.emplace(index, outcome.failures.size());
        outcome.failures.push_back({paths[index], reason});
    };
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
        if (!done) note(i, version, done.Reason());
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
    return outcome;
}

std::string DoneMessage(const BatchOutcome& outcome, size_t shown) {
    std::string text = "Done.";
    const size_t failed = outcome.failures.size();
    if (failed == 0) return text;
    text += "\n\n" + std::to_string(failed) + (failed == 1 ? " file" : " files") +
            " could not be written:";
    for (size_t i = 0; i < failed && i < shown; ++i)
        text += "\n" + outcome.failures[i].path + " (" + outcome.failures[i].reason + ")";
    if (failed > shown) text += "\n... and " + std::to_string(failed - shown) + " more.";
    return text;
}

}  // namespace batch
