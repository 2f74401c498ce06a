#pragma once

// The batch run without its window: every file's ID3v1 block first, then
// every file's ID3v2 tag, each pass only when its version is chosen.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/run_session.h"
#include "id3/tag.h"

namespace shell {
class StatementTrap;
}

namespace batch {

struct BatchRequest {
    bool writeV1 = true;
    bool writeV2 = true;
    // Every file written gets back the access and modification times it had
    // before the run, after its last write (for a file that grew, after its
    // new file is renamed over it).
    bool keepTimes = false;
    id3::ID3Tag v1;
    id3::ID3Tag v2;
};

struct FileFailure {
    std::string path;
    std::string reason;
    bool damaged = false;  // a failed write could not be undone: the tag may be damaged
};

struct BatchOutcome {
    size_t files = 0;                   // entries in the list
    std::vector<FileFailure> failures;  // one per file that could not be written
    // Why the run ended before its last file ("" when it did not): another
    // run holds the lock, the journal cannot be written.
    std::string stopped;
    bool interrupted = false;  // the progress callback stopped it
    int journal = 0;           // the run's number among the journals; 0: none
    size_t written = 0;        // files written whole (an undo: files as before the run)
    size_t FilesWritten() const { return written; }
};

// Called after each file of each pass with the steps done and the steps in
// all (files times passes); returning false stops the run there.
using Progress = std::function<bool(size_t done, size_t total)>;

// Writes the request into every file. With a `trap`, each write is one
// statement of the caller's trapped operation: an unexpected failure is
// reported there and the run goes on with the next file.
//
// With `run` (the window and the command line), the run holds the user's
// run lock and, unless told not to, records in its journal what it is about
// to replace before it changes a file, so it can be undone; and a file is
// written whole or not at all: one whose ID3v2 tag cannot be written after
// its ID3v1 block was is put back as it was (block, size, mode), as is every
// such file when the run is stopped part-way. Without `run`, none of that.
BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress = {}, shell::StatementTrap* trap = nullptr,
                       const RunOptions* run = nullptr);

// What a run writes, in words, for the list of runs: "ID3v1: Title \"T\";
// ID3v2: Title \"T\", Album \"A\"".
std::string DescribeRequest(const BatchRequest& request);
// The fields of `tag` that hold a value, in the record's order, each as its
// name and `quote` of its value: "Title \"T\", Album \"A\"", or "every field
// empty".
std::string DescribeValues(const id3::ID3Tag& tag,
                           const std::function<std::string(const std::string&)>& quote);

// The line numbers of the writes, for the trap's reports.
constexpr int kV1WriteLine = 134;
constexpr int kV2WriteLine = 166;

// The closing message: "Done." alone when every file was written; else also
// why the run stopped early, how many files could not be written, how many
// of them may have a damaged tag, and the first few with their reasons,
// those that may be damaged first.
// An undo says "could not be put back" where a run says "could not be
// written".
std::string DoneMessage(const BatchOutcome& outcome, size_t shown = 5,
                        std::string_view notDone = "could not be written");

}  // namespace batch
