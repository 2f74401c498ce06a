// apply: the batch run, the same values into every file.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>

#include "batch/batch_run.h"
#include "batch/file_values.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/run_options.h"
#include "id3/tag.h"

namespace cli {

namespace {

// A field's name as an option: "OriginalArtist" is "original-artist", "URL" "url".
std::string OptionName(std::string_view name) {
    // Lowercases every character and puts a hyphen before a capital only when a lowercase letter
    // comes right before it, so a run of capitals stays one word: in "OriginalArtist" the 'A'
    // follows 'l' and gets a hyphen, while in "URL" the 'R' and 'L' follow capitals and get none.
    std::string option;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Each char goes through unsigned char before isupper, islower and tolower, because
        // passing them a negative char is undefined.
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(name[i - 1])))
            option += '-';
        option += static_cast<char>(std::tolower(c));
    }
    return option;
}

// Whether `tag` holds no value at all.
bool Empty(const id3::ID3Tag& tag) {
    // Reads each field of the record through its member pointer; the tag counts as empty only when
    // every one of those strings is empty.
    return std::ranges::all_of(
        id3::kTagFields, [&](const id3::TagField& field) { return (tag.*field.member).empty(); });
}

// "Title \"T\", Artist \"A\"": the fields a tag would hold, in the record's order.
std::string Values(const id3::ID3Tag& tag) {
    // JsonString quotes and escapes each value, so an empty value still shows as a quoted empty
    // string.
    return batch::DescribeValues(tag, [](const std::string& value) { return JsonString(value); });
}

// Define registers every option with CLI11 and points it at the members below; the parser fills
// them, and only then does Run read them, so Define must run before parsing and Run after it.
class ApplyCommand final : public Command {
  public:
    std::string_view Name() const override { return "apply"; }
    std::string_view Summary() const override {
        return "write ID3v1 and ID3v2 tags into files and folder trees";
    }

    void Define(CLI::App& app) override {
        // One option per field and version: --title, --v1-title, --v2-title.
        for (const id3::TagField* field : id3::kCommandLineFields) {
            // Each field the command line offers gets one option name, and the version options
            // reuse it with a "v1-" or "v2-" prefix.
            const std::string name = OptionName(field->name);
            // A field ID3v1 does not hold goes to the ID3v2 tag alone.
            const bool inBlock = id3::InID3v1(*field);
            // For a field outside ID3v1, inBlock is false, so the plain option writes the ID3v2
            // tag alone and no --v1-/--v2- pair is added.
            AddField(app, *field, "--" + name, inBlock, true, "Values (both tags)");
            if (inBlock) {
                AddField(app, *field, "--v1-" + name, true, false, "Values (ID3v1 only)");
                AddField(app, *field, "--v2-" + name, false, true, "Values (ID3v2 only)");
            }
        }
        // Left empty when --number is absent; a bare --number arrives as "true" and --number=plain
        // as "plain", and Run turns that text into a numbering.
        app.add_flag("--number", numberText_,
                     "give each file its track from its place in the list: n/N, or n with "
                     "--number=plain")
            ->option_text("[=STYLE]")
            ->group("Values (each file's own)");
        // The option's pointer is kept so that Run can tell a --from-name given with an empty
        // pattern from no --from-name at all, since both leave the string empty.
        fromName_ = app.add_option("--from-name", request_.fromName,
                                   "take fields from each file's path, such as "
                                   "'%artist%/%album%/%track% - %title%'")
                        ->type_name("PATTERN")
                        ->group("Values (each file's own)");
        // noV1_ and noV2_ are turned around into writeV1 and writeV2 at the start of Run.
        app.add_flag("--no-v1", noV1_, "do not write ID3v1 blocks");
        app.add_flag("--no-v2", noV2_, "do not write ID3v2 tags");
        app.add_flag("--clear", clear_, "write the tags without any value: every field empty");
        app.add_flag("--keep", keep_,
                     "write only the fields given; keep the others and every other frame of "
                     "each file's old tag (pictures, lyrics, ...)");
        app.add_flag("--dry-run", dryRun_,
                     "list each file and the tags it would get; change nothing");
        // Bound straight into the request; nothing in Run reads or checks it.
        app.add_flag("--keep-mtime", request_.keepTimes,
                     "keep each file's modification and access times");
        // flags_.jobs is used later to expand the paths, and the whole flags_ becomes the run's
        // options.
        DefineRunFlags(app, flags_, true);
        // Passed to ExpandPaths; it only changes how '-' reads paths from standard input.
        app.add_flag("-0,--null", nulSeparated_,
                     "the paths that '-' reads end with a NUL, not a line feed (find -print0)");
        // Marked required, so the parser rejects a line with no PATH before Run is called.
        app.add_option("PATH", paths_,
                       "a file, a folder (the *.mp3 files of its tree), or '-' (paths read "
                       "from standard input)")
            ->required();
        // The checks in Run carry out the rules this help text states, so a change to one needs
        // the same change to the other.
        app.footer(
            "Writes the same tag values into every file: first each file's ID3v1 block,\n"
            "then each file's ID3v2.3 tag. Each tag holds exactly the values given; a\n"
            "field without an option is left empty, and nothing of the old tag is kept.\n"
            "When options set the same field twice, the last one wins; an empty value\n"
            "(--title= or --title '') empties the field. Tags with every field empty\n"
            "need --clear. With --keep, only the fields given change: each file keeps\n"
            "its other values and the other frames of its old ID3v2 tag (pictures,\n"
            "lyrics, ...), converted to ID3v2.3 where they came from another version. A folder "
            "stands for the *.mp3 files (letter case ignored) of\n"
            "its whole tree. The PATH '-' reads the paths from standard input, one a\n"
            "line (with -0, each ended by a NUL), each taken exactly as it stands; empty\n"
            "ones are skipped. A file named '-' is './-'.\n"
            "\n"
            "Each file's own values go over those: --number numbers the files in the\n"
            "order of the list, as the paths expand (the ID3v1 block, which holds only\n"
            "a number, gets n). --from-name matches PATTERN against the end of each\n"
            "path, without the extension: each '/' is one '/' of the path, folders\n"
            "above do not matter, and a field never spans a '/'. A field is %name%, a\n"
            "name of the field options (letter case ignored); '%%' is a '%'; the rest\n"
            "is literal text, letter case counting. A field takes the shortest text\n"
            "it can, at least one character, up to the first place its literal\n"
            "follows; the last field of a part takes the rest: '%track% - %title%'\n"
            "reads '01 - Intro - Live' as track '01', title 'Intro - Live'. A pattern\n"
            "needs a field, each field at most once, and a literal between two fields;\n"
            "--number and %track% do not go together. A path that does not match is\n"
            "named and not written. A numbered run cannot be applied again with\n"
            "'marlitune-cli redo' (it would not know each file's place); apply it again.\n"
            "\n"
            "Each run is recorded before it changes a file, so that 'marlitune-cli undo'\n"
            "can take it back byte for byte; a file is written whole or not at all. One\n"
            "run at a time: a run waits for another to finish. Ctrl+C stops a run after\n"
            "the file in hand, with every file old or new. On a terminal, standard error\n"
            "shows how many files are done as the run goes.\n"
            "\n"
            "Exit status: 0 when every file was written, 1 when some could not be\n"
            "(each is named on standard error with the reason), the run stopped or the\n"
            "output could not be written, 2 on a usage error, 130 or 143 when it was\n"
            "interrupted.");
    }

    // The checks run in a fixed order: versions, numbering, pattern, per-file values, --keep and
    // --clear, then empty tags, and only after all of them are the paths expanded and any file
    // read.
    int Run() override {
        request_.writeV1 = !noV1_;
        request_.writeV2 = !noV2_;
        // With no --number, request_.number keeps its default and the files are not numbered.
        if (!numberText_.empty()) {
            // The parser gives a bare --number as "true".
            const std::optional<batch::Numbering> number =
                batch::NumberingNamed(numberText_ == "true" ? "slash" : numberText_);
            if (!number)
                throw UsageError("--number takes 'slash' (n/N) or 'plain' (n), not '" +
                                 numberText_ + "'");
            request_.number = *number;
        }
        // An empty pattern is no pattern to the request: said here, before
        // every file would get the common values.
        if (fromName_->count() > 0 && request_.fromName.empty()) {
            // The empty pattern is parsed only to get the parser's own error text, so the message
            // matches what any other bad pattern would get; the result is thrown away.
            std::string error;
            (void)batch::ParseNamePattern("", &error);
            throw UsageError(error);
        }
        // FileValues checks the numbering and the pattern together, such as --number with %track%,
        // and reports any conflict through Error().
        const batch::FileValues values(request_);
        if (!values.Error().empty()) throw UsageError(values.Error());
        // The single --keep flag sets both keeping the fields not given and keeping the old tag's
        // other frames.
        request_.keepFrames = request_.keepFields = keep_;
        if (keep_ && clear_) throw UsageError("--keep and --clear do not go together");
        // givenV1 | givenV2 is zero only when no field option was parsed at all; an empty value
        // such as --title= still sets its bit, so --keep --title= passes and empties just the
        // title.
        if (keep_ && (request_.givenV1 | request_.givenV2) == 0 && !values.PerFile() &&
            (request_.writeV1 || request_.writeV2))
            throw UsageError("--keep needs at least one field to write");
        // Whatever way the values came (none, or all empty), tags that would
        // hold nothing wipe every file's tags: that is asked for with --clear.
        const bool nothing =
            (!request_.writeV1 || Empty(request_.v1)) && (!request_.writeV2 || Empty(request_.v2));
        // Per-file values, --clear, --keep, or writing neither version each skips this check.
        if (nothing && !values.PerFile() && !clear_ && !keep_ &&
            (request_.writeV1 || request_.writeV2))
            throw UsageError("no value given; to write tags with every field empty, add --clear");
        // The file list is fixed here, and both the dry run and the real run use it in this order.
        const std::vector<std::string> files =
            ExpandPaths(paths_, "mp3", nulSeparated_, flags_.jobs);
        // A dry run returns before interruption handling is set up and before any run options
        // exist, so it records nothing.
        if (dryRun_) return DryRun(files);

        // Installed only for a real run, so that Ctrl+C stops the batch after the file in hand.
        CatchInterruptions();
        const batch::RunOptions options = MakeRunOptions(flags_, batch::DescribeRequest(request_));
        // The progress line is sized to the full file count and cleared before the summary so that
        // the two do not share a line.
        ProgressLine progress;
        const batch::BatchOutcome outcome =
            batch::ApplyTags(files, request_, progress.Callback(files.size()), nullptr, &options);
        progress.Clear();
        // The summary counts the files written, then adds the number that failed and the run's
        // journal number when there are any.
        std::string summary = "Wrote " + Versions() + " to " + std::to_string(outcome.written) +
                              " of " + FileCount(outcome.files);
        if (!outcome.failures.empty())
            summary += "; " + std::to_string(outcome.failures.size()) + " could not be written";
        // A journal number of zero names no run.
        if (outcome.journal > 0) summary += "; run " + std::to_string(outcome.journal);
        return Conclude(outcome, summary);
    }

  private:
    void AddField(CLI::App& app, const id3::TagField& field, const std::string& option, bool toV1,
                  bool toV2, const std::string& group) {
        const std::string where = toV1 && toV2 ? "both tags"
                                  : toV1       ? "the ID3v1 block"
                                               : "the ID3v2 tag";
        // The member pointer and the version choices are captured by value, so each option's
        // callback writes its own field long after Define has returned.
        std::string id3::ID3Tag::*member = field.member;
        // Read where it stands on the line, so that the last option wins.
        app.add_option_function<std::string>(
               option,
               [this, member, toV1, toV2, bit = batch::GivenBit(field)](const std::string& value) {
                   // trigger_on_parse runs this callback as each option is parsed, in command-line
                   // order, so a later option overwrites an earlier one: --title=a --v2-title=b
                   // leaves ID3v1 with "a" and ID3v2 with "b".
                   if (toV1) request_.v1.*member = value;
                   if (toV2) request_.v2.*member = value;
                   // Bits are only ever ORed in and never cleared, so a field once given stays
                   // given even if a later option sets it to empty.
                   if (toV1) request_.givenV1 |= bit;
                   if (toV2) request_.givenV2 |= bit;
               },
               "set the " + std::string(field.name) + " of " + where)
            ->type_name("TEXT")
            ->trigger_on_parse()
            ->group(group);
    }

    // The values a run writes: with --keep, those given (an empty one
    // quoted as such).
    std::string Given(const id3::ID3Tag& tag, uint32_t given) const {
        // Without --keep every field is written, so the whole tag is shown, empty fields included.
        if (!keep_) return Values(tag);
        std::string text;
        // Only fields whose given bit is set are listed, in the order of kTagFields; an empty
        // value shows as a quoted empty string.
        for (const id3::TagField& field : id3::kTagFields)
            if (given & batch::GivenBit(field))
                text += (text.empty() ? "" : ", ") + std::string(field.name) + " " +
                        JsonString(tag.*field.member);
        // "no field" covers --keep where no field option was given, as when only per-file values
        // are used.
        return text.empty() ? std::string("no field") : text;
    }

    std::string Versions() const {
        return request_.writeV1 && request_.writeV2 ? "ID3v1 and ID3v2"
               : request_.writeV1                   ? "ID3v1"
               : request_.writeV2                   ? "ID3v2"
                                                    : "no tags";
    }

    // Each file read as the run would read it: a file the run would not
    // write is named with why.
    int DryRun(const std::vector<std::string>& files) const {
        // Values that differ per file cannot go through one common preview, so they take the
        // per-file path.
        if (const batch::FileValues values(request_); values.PerFile())
            return DryRunEach(files, values);
        const batch::BatchOutcome preview = batch::Preview(files, request_);
        // Both cursors move forward with the files and match only the file at their head, which
        // relies on the preview giving failures and left-out frames in the files' own order.
        auto failure = preview.failures.begin();  // in the files' order
        auto left = preview.leftOut.begin();
        for (const std::string& file : files) {
            std::string line = file + ": " + Versions();
            // A file that would fail gets only its reason; any left-out note applies only to files
            // that would be written.
            if (failure != preview.failures.end() && failure->path == file)
                line = file + ": would not be written (" + (failure++)->reason + ")";
            else if (left != preview.leftOut.end() && left->path == file)
                line += "; would leave out frames it cannot convert: " + (left++)->reason;
            // A failed write to standard output, such as a closed pipe, ends the dry run at once
            // with the failure status.
            if (!WriteOut(line + "\n")) return kExitFailed;
        }
        std::string summary;
        // Keeping, each file's other fields stay as they are.
        const std::string rest = keep_ ? "; the other fields kept\n" : "\n";
        if (request_.writeV1) summary += "ID3v1: " + Given(request_.v1, request_.givenV1) + rest;
        if (request_.writeV2) summary += "ID3v2: " + Given(request_.v2, request_.givenV2) + rest;
        // The written count is shown only when some files would fail; otherwise the plain file
        // count is used.
        const std::string count = preview.failures.empty() ? FileCount(files.size())
                                                           : std::to_string(preview.written) +
                                                                 " of " + FileCount(files.size());
        summary +=
            "Dry run: would write " + Versions() + " to " + count + "; nothing was changed.\n";
        // Loss notes are added only when there are any; substr(1) drops their first character
        // before the line feed is added.
        if (const std::string notes = batch::LossNotes(preview.losses, "", true); !notes.empty())
            summary += notes.substr(1) + "\n";
        return WriteOut(summary) ? kExitOk : kExitFailed;
    }

    // The dry run of values that differ per file: each file with the tags it
    // would get, or why it would get none.
    int DryRunEach(const std::vector<std::string>& files, const batch::FileValues& values) const {
        size_t written = 0;
        batch::Losses losses;
        for (size_t i = 0; i < files.size(); ++i) {
            // The index and the list's length are passed with the path so that numbering can give
            // each file its place in the list.
            const batch::EntryTags tags = values.For(i, files.size(), files[i]);
            // The line starts out as the failure line and is replaced only when the file gets
            // values and its preview passes.
            std::string line = files[i] + ": would not be written (" + tags.failure + ")";
            if (tags.failure.empty()) {
                // The file's own values, given whole: the preview does not
                // number or match the file again (alone, it would be 1 of 1).
                batch::BatchRequest request = request_;
                // The copy keeps everything else from request_, including the versions, --keep and
                // --keep-mtime, so the preview reads the file as the real run would.
                request.v1 = tags.v1;
                request.v2 = tags.v2;
                request.number = batch::Numbering::None;
                request.fromName.clear();
                const batch::BatchOutcome preview = batch::Preview({files[i]}, request);
                if (!preview.failures.empty()) {
                    line = files[i] + ": would not be written (" + preview.failures[0].reason + ")";
                } else {
                    line = files[i] + ": " + EachValues(request);
                    // Only files that pass both the value step and the preview count as written or
                    // add losses.
                    ++written;
                    AddLosses(preview.losses, &losses);
                }
            }
            if (!WriteOut(line + "\n")) return kExitFailed;
        }
        const std::string count = written == files.size()
                                      ? FileCount(files.size())
                                      : std::to_string(written) + " of " + FileCount(files.size());
        std::string summary =
            "Dry run: would write " + Versions() + " to " + count + "; nothing was changed.\n";
        if (const std::string notes = batch::LossNotes(losses, "", true); !notes.empty())
            summary += notes.substr(1) + "\n";
        return WriteOut(summary) ? kExitOk : kExitFailed;
    }

    // "ID3v1: Title \"T\", Track \"1\"; ID3v2: Title \"T\", Track \"1/2\"", or
    // "ID3v1 and ID3v2: ..." when both hold the same.
    static std::string EachValues(const batch::BatchRequest& request) {
        // When both tags are written with identical values, one combined line is shown instead of
        // two.
        if (request.writeV1 && request.writeV2 && request.v1 == request.v2)
            return "ID3v1 and ID3v2: " + Values(request.v1);
        std::string text;
        if (request.writeV1) text += "ID3v1: " + Values(request.v1);
        if (request.writeV2) text += (text.empty() ? "" : "; ") + ("ID3v2: " + Values(request.v2));
        return text.empty() ? "no tags" : text;
    }

    // One file's losses added to those of the files before: the ID3v1
    // fields any of them loses, in the record's order.
    static void AddLosses(const batch::Losses& one, batch::Losses* all) {
        // Picture, lyrics and other-frame counts are summed across files.
        all->pictures += one.pictures;
        all->lyrics += one.lyrics;
        all->other += one.other;
        // Only files that lose something from the ID3v1 block add to blockFiles.
        if (one.block.empty()) return;
        ++all->blockFiles;
        // A field that an earlier file already lost is not added twice, since entries are compared
        // by their field pointer.
        for (const id3::ID3v1Loss& loss : one.block)
            if (std::ranges::find(all->block, loss.field, &id3::ID3v1Loss::field) ==
                all->block.end())
                all->block.push_back(loss);
        // Subtracting kTagFields.data() from the field pointer gives the field's index, so sorting
        // after each file keeps the list in the record's order whatever order the files lost
        // fields in.
        std::ranges::sort(all->block, {}, [](const id3::ID3v1Loss& loss) {
            return loss.field - id3::kTagFields.data();
        });
    }

    // Option callbacks fill request_ during parsing, and Run then completes it; DryRunEach copies
    // it for each file.
    batch::BatchRequest request_;
    std::string numberText_;
    // Stays null until Define runs, so Run relies on Define having been called first.
    CLI::Option* fromName_ = nullptr;
    bool noV1_ = false;
    bool noV2_ = false;
    bool clear_ = false;
    bool dryRun_ = false;
    bool keep_ = false;
    bool nulSeparated_ = false;
    RunFlags flags_;
    std::vector<std::string> paths_;
};

}  // namespace

std::unique_ptr<Command> MakeApplyCommand() {
    // Each call returns a new command with every option at its default.
    return std::make_unique<ApplyCommand>();
}

}  // namespace cli
