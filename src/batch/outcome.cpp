#include "batch/outcome.h"

#include "batch/batch_run.h"

namespace batch {

std::string DescribeValues(const id3::ID3Tag& tag,
                           const std::function<std::string(const std::string&)>& quote) {
    std::string text;
    for (const id3::TagField& field : id3::kTagFields) {
        const std::string& value = tag.*field.member;
        if (value.empty()) continue;
        if (!text.empty()) text += ", ";
        text += std::string(field.name) + " " + quote(value);
    }
    return text.empty() ? std::string("every field empty") : text;
}

std::string DescribeRequest(const BatchRequest& request) {
    const auto values = [](const id3::ID3Tag& tag) {
        return DescribeValues(tag, [](const std::string& value) {
            std::string quoted = "\"";
            for (char c : value) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            return quoted + '"';
        });
    };
    std::string text;
    if (request.writeV1) text += "ID3v1: " + values(request.v1);
    if (request.writeV2)
        text += (text.empty() ? "" : "; ") + std::string("ID3v2: ") + values(request.v2);
    return text;
}

std::string DoneMessage(const BatchOutcome& outcome, size_t shown, std::string_view notDone) {
    std::string text = "Done.";
    if (!outcome.stopped.empty()) text += "\n\nThe run " + outcome.stopped + ".";
    if (outcome.interrupted)
        text += "\n\nThe run was stopped at " + std::to_string(outcome.written) + " of " +
                std::to_string(outcome.files) + (outcome.files == 1 ? " file" : " files") +
                (outcome.written > 0 ? ". Ctrl+Z takes back what it wrote." : ": no file changed.");
    const size_t failed = outcome.failures.size();
    if (failed == 0) return text;
    std::vector<const FileFailure*> listed;
    for (const FileFailure& failure : outcome.failures)
        if (failure.damaged) listed.push_back(&failure);
    const size_t damaged = listed.size();
    for (const FileFailure& failure : outcome.failures)
        if (!failure.damaged) listed.push_back(&failure);

    text += "\n\n" + std::to_string(failed) + (failed == 1 ? " file " : " files ") +
            std::string(notDone);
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
