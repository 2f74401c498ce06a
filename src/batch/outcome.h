#pragma once

// What a run came to, as the window and the command line tell it: the files
// it could not write and why, its progress, its closing message, and its
// values in words for the list of runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3v1.h"
#include "id3/tag.h"

namespace batch {

struct BatchRequest;

struct FileFailure {
    std::string path;
    std::string reason;
    bool damaged = false;  // a failed write could not be undone: the tag may be damaged
};

// What a run's new tags could not keep, in counts of files.
struct Losses {
    // Files whose old ID3v2 tag held frames of a kind the new tag does not
    // keep (id3::DroppedKind).
    size_t pictures = 0;
    size_t lyrics = 0;
    size_t other = 0;
    // The fields the ID3v1 block cuts short or leaves out, and the files
    // whose block was written so.
    std::vector<id3::ID3v1Loss> block;
    size_t blockFiles = 0;

    // Notes the kinds (id3::DroppedKind bits) one file's new tag dropped.
    void AddDropped(uint8_t kinds);
};

struct BatchOutcome {
    size_t files = 0;                   // entries in the list
    std::vector<FileFailure> failures;  // one per file that could not be written
    // Why the run ended before its last file ("" when it did not): another
    // run holds the lock, the journal cannot be written.
    std::string stopped;
    bool interrupted = false;  // the progress callback stopped it
    int journal = 0;           // the run's number among the journals; 0: none
    size_t written = 0;        // files written whole (an undo: files put back)
    size_t already = 0;        // an undo: files as before the run already
    Losses losses;             // a run: what its new tags could not keep
    // A dry run of a run that keeps the old tags' frames: for each file whose
    // new tag would leave some out, their identifiers ("RVA2, CRM").
    std::vector<FileFailure> leftOut;
};

// Called after each file of each pass with the steps done and the steps in
// all (files times passes); returning false stops the run there.
using Progress = std::function<bool(size_t done, size_t total)>;

// The closing message: "Done." alone when every file was written; else also
// why the run stopped early, at how many of its files it was stopped, how
// many files could not be written, how many of them may have a damaged tag,
// and the first few with their reasons, those that may be damaged first.
// An undo says "could not be put back" where a run says "could not be
// written".
// Then what the new tags could not keep (LossNotes), with `takeBack` (how
// the run is taken back: "Ctrl+Z takes the run back.") when it has a
// journal; then the files not written.
std::string DoneMessage(const BatchOutcome& outcome, size_t shown = 5,
                        std::string_view notDone = "could not be written",
                        std::string_view takeBack = {});

// What the new tags could not keep, a paragraph each, each after a blank
// line; "" when they kept everything. `planned`: said before a dry run's
// would-be run, without `takeBack`.
std::string LossNotes(const Losses& losses, std::string_view takeBack, bool planned = false);

// What a run writes, in words, for the list of runs: "ID3v1: Title \"T\";
// ID3v2: Title \"T\", Album \"A\"".
std::string DescribeRequest(const BatchRequest& request);
// The fields of `tag` that hold a value, in the record's order, each as its
// name and `quote` of its value: "Title \"T\", Album \"A\"", or "every field
// empty".
std::string DescribeValues(const id3::ID3Tag& tag,
                           const std::function<std::string(const std::string&)>& quote);

}  // namespace batch
