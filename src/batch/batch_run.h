#pragma once

// The batch run without its window: every file's ID3v1 block first, then
// every file's ID3v2 tag, each pass only when its version is chosen.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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
    size_t FilesWritten() const { return files - failures.size(); }
};

// Called after each file of each pass with the steps done and the steps in
// all (files times passes); returning false stops the run there.
using Progress = std::function<bool(size_t done, size_t total)>;

// Writes the request into every file. With a `trap`, each write is one
// statement of the caller's trapped operation: an unexpected failure is
// reported there and the run goes on with the next file.
BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress = {}, shell::StatementTrap* trap = nullptr);

// The line numbers of the writes, for the trap's reports.
constexpr int kV1WriteLine = 134;
constexpr int kV2WriteLine = 166;

// The closing message: "Done." alone when every file was written; else also
// how many could not be, how many of them may have a damaged tag, and the
// first few with their reasons, those that may be damaged first.
std::string DoneMessage(const BatchOutcome& outcome, size_t shown = 5);

}  // namespace batch
