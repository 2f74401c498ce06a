#pragma once

// What every run shares, an apply or an undo: one run at a time per user
// (the run lock, waited for or not), and the run's journal.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/outcome.h"
#include "journal/records.h"
#include "journal/run_lock.h"

namespace batch {

struct RunOptions {
    // Record the run before it changes a file, so that it can be undone.
    bool journal = true;
    // Where the journals and the run lock live; empty: the user's
    // (journal::FindJournalFolder).
    std::string folder;
    // Wait while another run holds the lock; else fail at once.
    bool wait = true;
    // Called about ten times a second while waiting; returning false gives up.
    std::function<bool()> waiting;
    // What the run writes, in words, for the list of runs.
    std::string description;
};

// The lock and the journal of one run, held until it ends.
class RunSession {
  public:
    // Takes the lock and, with options.journal, starts the journal with
    // `run`'s record (its time and folder are filled in here). Fails when
    // the journal folder is not the user's own or cannot be listed, when
    // another run holds the lock and `wait` is off or the waiting is given
    // up, or when the journal cannot be made: the reason reads after "The
    // run " ("did not start: ...").
    disk::Outcome Begin(const RunOptions& options, journal::RunRecord run);
    // The same in two steps, for a run that must look at the journals
    // before it adds its own.
    disk::Outcome Lock(const RunOptions& options);
    disk::Outcome StartJournal(const RunOptions& options, journal::RunRecord run);

    bool Journaling() const { return journaling_; }
    journal::JournalWriter& Journal() { return journal_; }
    int Number() const { return journaling_ ? journal_.Number() : 0; }
    const std::string& Folder() const { return folder_; }

  private:
    journal::RunLock lock_;
    journal::JournalWriter journal_;
    bool journaling_ = false;
    std::string folder_;
};

// Why a run stopped or ended badly, as its closing message says it after
// "The run ": its journal could not be written before the next file, or not
// completed at its end.
std::string JournalStopReason(const disk::Outcome& failure);
std::string JournalEndReason(const disk::Outcome& failure);

// How many files a run records, and flushes its journal, at a time: the
// group the growth path flushes together.
constexpr size_t kJournalGroup = 128;

}  // namespace batch
