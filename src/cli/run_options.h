#pragma once

// What apply and undo share: waiting for another run, the run's journal,
// and how a run that did not finish is told.

#include <string>

#include "batch/outcome.h"
#include "batch/run_session.h"

namespace CLI {
class App;
}

namespace cli {

struct RunFlags {
    bool noWait = false;
    bool noJournal = false;
    int jobs = 0;  // 0: by the file system
};

// Declares --no-wait and --jobs (and, with `journal`, --no-journal) on
// `app`.
void DefineRunFlags(CLI::App& app, RunFlags& flags, bool journal);

// The run's options: waiting says so once on standard error, and gives up
// on an interruption. Root with another user's HOME is told once there that
// the journals are in root's own folder.
batch::RunOptions MakeRunOptions(const RunFlags& flags, std::string description);

// The run that undo's or redo's RUN names: a number from 1. Throws
// UsageError with one line that says what is wrong with `text`.
int RunNumber(const std::string& text);

// "1 file", "3 files".
std::string FileCount(size_t files);

// Names each failure on standard error, then `summary` (with why the run
// stopped, or that it was interrupted) on standard output; returns the exit
// status: 0, 1 when a file failed or the run stopped, 130/143 when it was
// interrupted.
int Conclude(const batch::BatchOutcome& outcome, std::string summary);

}  // namespace cli
