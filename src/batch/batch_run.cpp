#include "batch_run.h"

#include <unordered_map>

#include "id3v1.h"
#include "id3v2_writer.h"

namespace batch {

BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress) {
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
    auto pass = [&](bool (*write)(const std::string&, const id3::ID3Tag&, std::string*),
                    const id3::ID3Tag& tag, const std::string& version) {
        for (size_t i = 0; i < paths.size(); ++i) {
            std::string why;
            if (!write(paths[i], tag, &why)) note(i, version, why);
            if (progress) progress(++done, total);
        }
    };
    if (request.writeV1) pass(id3::WriteID3v1, request.v1, "ID3v1");
    if (request.writeV2) pass(id3::WriteID3v2, request.v2, "ID3v2");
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
