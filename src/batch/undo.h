#pragma once

// Taking a run back and applying it again. An undo puts every file a run
// changed back to its exact bytes from before the run, from the run's
// journal; it is journaled itself (without a second copy of the tags), and
// notes in the run's journal that it took the run back. A redo applies a
// taken-back run again, byte for byte: it is a run like the first, so an
// undo takes it back in turn.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_state.h"
#include "batch/outcome.h"
#include "batch/run_session.h"

namespace shell {
class StatementTrap;
}

namespace batch {

// What the later runs made of an apply or a redo.
enum class RunState {
    Applied,       // in place (an undo or a redo: done)
    Undone,        // taken back: every file as before it, or left because it changed since
    PartlyUndone,  // an undo of it began and did not finish, or could not put every file back
};

// One kept run, as the list of runs shows it.
struct RunSummary {
    int number = 0;
    std::string journal;  // its path
    int64_t started = 0;  // Unix seconds
    std::string kind;     // "apply", "undo" or "redo"
    int target = 0;       // the run an undo takes back or a redo applies again
    std::string folder;   // the working folder it ran in
    std::string description;
    size_t listed = 0;  // files it was given (an undo: the files of the run it takes back)
    size_t files = 0;   // files it recorded, each once
    // Of those: files it left changed (an apply, a redo: written; an undo:
    // put back), files it could not write and put back as they were, files
    // an undo left as they are because they changed since the run, and files
    // it could neither write nor put back. A run stopped by a crash or a
    // kill wrote no such counts: all its files count as changed.
    size_t changed = 0;
    size_t putBack = 0;
    size_t left = 0;
    size_t failed = 0;
    int64_t bytes = 0;  // the journal's size
    bool finished = false;
    bool interrupted = false;
    bool torn = false;  // its journal ends in a record cut short (a crash)
    RunState state = RunState::Applied;
};

// The runs whose journals are kept in `folder` (empty: the user's journal
// folder), oldest first, with what later runs made of them. Only the run
// records and the counts are read, not the tags. Journals that cannot be
// read are left out; a folder that is not the user's own, or cannot be
// listed, fails (one line naming it).
disk::Outcome ListRuns(const std::string& folder, std::vector<RunSummary>* runs);
// The run `undo` takes back without a number: the newest apply or redo not
// wholly taken back. None when there is none.
disk::Outcome UndoTarget(const std::string& folder, std::optional<RunSummary>* run);
// The run `redo` applies again without a number: the newest run taken back,
// when no run in place is newer and it was not applied again already.
disk::Outcome RedoTarget(const std::string& folder, std::optional<RunSummary>* run);
// The text of a run's state: "applied", "undone", "partly undone",
// "interrupted at 1280 of 3000", "stopped at 10 of 3000" (a crash or a
// kill), and for an undo "finished", "interrupted" or "stopped".
std::string StateText(const RunSummary& run);

// What an undo would do to one file.
struct UndoStep {
    std::string path;
    FileState state = FileState::Changed;  // Halfway or After: goes back
    std::string problem;                   // when it cannot go back: why
};

// Takes back run `number` (0: UndoTarget()) of the journals in
// options.folder: each file the run changed goes back to its bytes from
// before it, and its mode; a file changed since the run, gone, or no longer
// the file of the run is left alone and named with the reason. An undo that
// was interrupted is finished by the next one. `outcome.files` counts the
// run's files not already as before it, `outcome.written` those put back,
// `outcome.failures` those not put back. With `dryRun`, nothing is changed
// and nothing recorded: `steps` receives what would be done.
BatchOutcome UndoRun(int number, const RunOptions& options, const Progress& progress = {},
                     bool dryRun = false, std::vector<UndoStep>* steps = nullptr);

// Applies run `number` (0: RedoTarget()) again: the values it wrote go back
// into the files it wrote, each of which must hold what it held before the
// run (else it is left alone and named), and each ends byte for byte as the
// run left it. Journaled like an apply, so that an undo takes it back.
BatchOutcome RedoRun(int number, const RunOptions& options, const Progress& progress = {},
                     shell::StatementTrap* trap = nullptr);

}  // namespace batch
