#pragma once

// What a run came to, as the window and the command line tell it: the files
// it could not write and why, its progress, its closing message, and its
// values in words for the list of runs.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/tag.h"

namespace batch {

struct BatchRequest;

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
    size_t written = 0;        // files written whole (an undo: files put back)
    size_t already = 0;        // an undo: files as before the run already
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
std::string DoneMessage(const BatchOutcome& outcome, size_t shown = 5,
                        std::string_view notDone = "could not be written");

// What a run writes, in words, for the list of runs: "ID3v1: Title \"T\";
// ID3v2: Title \"T\", Album \"A\"".
std::string DescribeRequest(const BatchRequest& request);
// The fields of `tag` that hold a value, in the record's order, each as its
// name and `quote` of its value: "Title \"T\", Album \"A\"", or "every field
// empty".
std::string DescribeValues(const id3::ID3Tag& tag,
                           const std::function<std::string(const std::string&)>& quote);

}  // namespace batch
