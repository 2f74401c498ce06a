#pragma once

// Taking a run back: every file it changed goes back to its exact bytes from
// before the run, from the run's journal. An undo is a run itself, with a
// journal of its own, so it can be taken back too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_state.h"
#include "batch/outcome.h"
#include "batch/run_session.h"

namespace batch {

// One kept run, as the list of runs shows it.
struct RunSummary {
    int number = 0;
    std::string journal;  // its path
    int64_t started = 0;  // Unix seconds
    std::string kind;     // "apply" or "undo"
    std::string folder;   // the working folder it ran in
    std::string description;
    size_t files = 0;    // files it recorded
    size_t putBack = 0;  // of those, files it put back itself (not written)
    int64_t bytes = 0;   // the journal's size
    bool finished = false;
    bool interrupted = false;
    bool torn = false;  // its journal ends in a record cut short (a crash)
};

// The runs whose journals are kept in `folder` (empty: journal::JournalFolder()),
// oldest first. Journals that cannot be read are left out.
std::vector<RunSummary> ListRuns(const std::string& folder = {});
// The newest run in `folder`, the one UndoRun takes back without a number;
// only its journal is read. None when there is none or it cannot be read.
std::optional<RunSummary> LastRun(const std::string& folder = {});

// What an undo would do to one file.
struct UndoStep {
    std::string path;
    FileState state = FileState::Changed;  // Halfway or After: goes back
    std::string problem;                   // when it cannot be read: why
};

// Takes back run `number` (0: the newest) of the journals in options.folder:
// each file the run changed goes back to its bytes from before it; a file
// changed since the run, or gone, is left alone and named with the reason.
// `outcome.files` counts the run's files, `outcome.failures` those not put
// back. With `dryRun`, nothing is changed and nothing recorded: `steps`
// receives what would be done.
BatchOutcome UndoRun(int number, const RunOptions& options, const Progress& progress = {},
                     bool dryRun = false, std::vector<UndoStep>* steps = nullptr);

}  // namespace batch
