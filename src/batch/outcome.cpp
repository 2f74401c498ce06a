/*
 * Builds the texts a run shows: one line naming the values a request writes, and the message at a
 * run's end with its stop, what the new tags lost and the files that failed. DescribeRequest names
 * fields in kTagFields order, quoting values with backslash escapes. Losses counts, per kind, the
 * files whose old frames were dropped; LossNotes joins the dropped-frames note and the ID3v1 note;
 * DoneMessage adds those notes and lists the failed files, those with maybe damaged tags first, up
 * to `shown` of them.
 */
#include "batch/outcome.h"

#include "batch/batch_run.h"
#include "id3/dropped_frames.h"

namespace batch {

std::string DescribeValues(const id3::ID3Tag& tag,
                           const std::function<std::string(const std::string&)>& quote) {
    std::string text;
    for (const id3::TagField& field : id3::kTagFields) {
        // Each field reaches its string in the tag through the member pointer that kTagFields
        // holds.
        const std::string& value = tag.*field.member;
        if (value.empty()) continue;
        if (!text.empty()) text += ", ";
        text += std::string(field.name) + " " + quote(value);
    }
    return text.empty() ? std::string("every field empty") : text;
}

std::string DescribeRequest(const BatchRequest& request) {
    const auto quote = [](const std::string& value) {
        std::string quoted = "\"";
        for (char c : value) {
            // A quote or backslash gets a backslash before it: a"b becomes "a\"b".
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + '"';
    };
    // Keeping the fields not given, those given are the run's values, an
    // empty one too.
    const auto values = [&](const id3::ID3Tag& tag, uint32_t given) {
        // Without keepFields every non-empty value is named; with it, only the given fields, an
        // empty one included, since it clears that field.
        if (!request.keepFields) return DescribeValues(tag, quote);
        std::string text;
        for (const id3::TagField& field : id3::kTagFields)
            if (given & GivenBit(field))
                text += (text.empty() ? "" : ", ") + std::string(field.name) + " " +
                        quote(tag.*field.member);
        return text.empty() ? std::string("no field") : text;
    };
    std::string text;
    // Both versions read as "ID3v1: ...; ID3v2: ...".
    if (request.writeV1) text += "ID3v1: " + values(request.v1, request.givenV1);
    if (request.writeV2)
        text += (text.empty() ? "" : "; ") + std::string("ID3v2: ") +
                values(request.v2, request.givenV2);
    if (request.keepFields)
        text += "; the other fields and frames kept";
    else if (request.keepFrames)
        text += "; the other frames kept";
    return text;
}

void Losses::AddDropped(uint8_t kinds) {
    // Each kind adds one file whatever the number of such frames it lost; the comparison adds 0 or
    // 1.
    pictures += (kinds & id3::kDropsPictures) != 0;
    lyrics += (kinds & id3::kDropsLyrics) != 0;
    other += (kinds & id3::kDropsOther) != 0;
}

namespace {

std::string Files(size_t files) {
    return std::to_string(files) + (files == 1 ? " file" : " files");
}

// "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The old frames the new ID3v2 tags left out.
std::string DroppedNote(const Losses& losses, std::string_view takeBack, bool planned) {
    std::vector<std::string> kinds;
    if (losses.pictures > 0) kinds.push_back("pictures in " + Files(losses.pictures));
    if (losses.lyrics > 0) kinds.push_back("lyrics in " + Files(losses.lyrics));
    if (losses.other > 0) kinds.push_back("other frames in " + Files(losses.other));
    // With nothing dropped there is no note, and `takeBack` is not shown either.
    if (kinds.empty()) return {};
    std::string text =
        "\n\n" +
        std::string(planned ? "The new ID3v2 tags would drop" : "The new ID3v2 tags dropped") +
        " what the old ones held beside the tag fields: " + Listed(kinds) + ".";
    if (!takeBack.empty()) text += " " + std::string(takeBack);
    return text;
}

// The fields the ID3v1 blocks cut short or left out.
std::string BlockNote(const Losses& losses, bool planned) {
    if (losses.block.empty() || losses.blockFiles == 0) return {};
    std::vector<std::string> fields;
    for (const id3::ID3v1Loss& loss : losses.block) {
        const std::string name(loss.field->name);
        const int width = loss.field->inBlock.width;
        // Genre and track are left out when they do not fit the block's coding; any other field is
        // cut to its width in the block.
        switch (loss.field->inBlock.codec) {
            case id3::ID3v1Codec::Genre:
                fields.push_back(name + " left out (not in the ID3v1 genre list)");
                break;
            case id3::ID3v1Codec::Track:
                fields.push_back(name + " left out (not a number from 1 to 255)");
                break;
            default:
                fields.push_back(name + " shortened to " + std::to_string(width) + " characters");
        }
    }
    return "\n\nID3v1 " + std::string(planned ? "would not hold" : "could not hold") +
           " every value in the blocks of " + Files(losses.blockFiles) + ": " + Listed(fields) +
           ".";
}

}  // namespace

std::string LossNotes(const Losses& losses, std::string_view takeBack, bool planned) {
    return DroppedNote(losses, takeBack, planned) + BlockNote(losses, planned);
}

std::string DoneMessage(const BatchOutcome& outcome, size_t shown, std::string_view notDone,
                        std::string_view takeBack) {
    std::string text = "Done.";
    if (!outcome.stopped.empty()) text += "\n\nThe run " + outcome.stopped + ".";
    // The count of files written decides whether Ctrl+Z is offered or no file changed.
    if (outcome.interrupted)
        text += "\n\nThe run was stopped at " + std::to_string(outcome.written) + " of " +
                std::to_string(outcome.files) + (outcome.files == 1 ? " file" : " files") +
                (outcome.written > 0 ? ". Ctrl+Z takes back what it wrote." : ": no file changed.");
    const size_t failed = outcome.failures.size();
    // A run without a journal cannot be taken back.
    text += LossNotes(outcome.losses, outcome.journal > 0 ? takeBack : std::string_view{});
    if (failed == 0) return text;
    std::vector<const FileFailure*> listed;
    // Failures that may have damaged a tag go first, so that a short list still shows them.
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
    // At most `shown` files are listed; the rest are only counted.
    for (size_t i = 0; i < failed && i < shown; ++i)
        text += "\n" + listed[i]->path + " (" + listed[i]->reason + ")";
    if (failed > shown) text += "\n... and " + std::to_string(failed - shown) + " more.";
    return text;
}

}  // namespace batch
