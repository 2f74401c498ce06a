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
    // Files in flight at once; 0: several when the files are on a network
    // or FUSE file system, else one (JobsFor).
    int jobs = 0;
    // Called about ten times a second while the run waits for its files in
    // flight and no file is done, as while it reads a group's files.
    std::function<void()> busy{};
};

// The lock and the journal of one run, held until it ends.
class RunSession {
  public:
    // Takes the lock and, with options.journal, starts the journal with
    // `run`'s record (its time and folder are filled in here). Fails when
    // the journal folder is not the user's own or cannot be listed, when
    // another run holds the lock and `wait` is off or the waiting is given
    // up, or when the journal cannot be made or its file system has no room
    // for the run's closing records (MakeRoom): the reason reads after "The
    // run " ("did not start: ..."), and no journal is left.
    disk::Outcome Begin(const RunOptions& options, journal::RunRecord run);
    // The same in two steps, for a run that must look at the journals
    // before it adds its own.
    disk::Outcome Lock(const RunOptions& options);
    disk::Outcome StartJournal(const RunOptions& options, journal::RunRecord run);

    // Before a group of files changes: room for the journal with `bytes`
    // more, the group's records not yet added (those added already count in
    // Journal().Bytes()). Prunes the oldest journals so that the kept ones
    // and this run's stay within journal::kKeptBytes (never this run's, nor
    // the newest before it), then checks that the journal's file system has
    // room for what is not yet on disk and the run's closing records. Fails
    // with one line naming the journal folder; the group must then not
    // change. Without a journal, nothing to do.
    disk::Outcome MakeRoom(int64_t bytes);
    // Removes the run's journal, for a run that changed no file: it leaves
    // nothing to take back. Journaling() is false afterwards.
    void Discard();

    bool Journaling() const { return journaling_; }
    journal::JournalWriter& Journal() { return journal_; }
    int Number() const { return journaling_ ? journal_.Number() : 0; }
    const std::string& Folder() const { return folder_; }

  private:
    journal::RunLock lock_;
    journal::JournalWriter journal_;
    bool journaling_ = false;
    std::string folder_;
    int64_t closing_ = 0;  // the bytes of the run's done and end records
};

// Why a run stopped or ended badly, as its closing message says it after
// "The run ": its journal could not be written before the next file, or not
// completed at its end.
std::string JournalStopReason(const disk::Outcome& failure);
std::string JournalEndReason(const disk::Outcome& failure);

// How many files a run records, and flushes its journal, at a time: the
// group the growth path flushes together.
constexpr size_t kJournalGroup = 512;

}  // namespace batch
