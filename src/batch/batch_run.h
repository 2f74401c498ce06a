#pragma once

// The batch run without its window: every file's ID3v1 block first, then
// every file's ID3v2 tag, each pass only when its version is chosen.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/outcome.h"
#include "batch/request.h"
#include "batch/run_session.h"
#include "id3/tag.h"

namespace shell {
class StatementTrap;
}

namespace batch {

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

// A run applied again: the run, and for each path what its file must hold
// before it is written again (the region sum the run found) and is to hold
// after (the one the run left): a file that holds something else is left
// alone and named, so that each file ends byte for byte as the run left it.
struct Again {
    int run = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sums;  // before, after; one per path
};
BatchOutcome ApplyAgain(const std::vector<std::string>& paths, const BatchRequest& request,
                        const Again& again, const Progress& progress, shell::StatementTrap* trap,
                        const RunOptions& run);

// What a run of `request` over `paths` would do, read without a change:
// the files it would not write, with why (failures: one that is not an MP3
// file, one that cannot be read), how many it would write (written), and
// what their new tags would not keep (losses). Each file is read as the run
// reads it.
BatchOutcome Preview(const std::vector<std::string>& paths, const BatchRequest& request);

// The line numbers of the writes, for the trap's reports.
constexpr int kBlockWriteLine = 134;
constexpr int kTagWriteLine = 166;

}  // namespace batch
