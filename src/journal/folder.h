#pragma once

// The journal folder: where the journals and the run lock live; finding and
// checking it, naming, listing, opening and numbering the journals, and
// pruning the old ones.
//
// The folder and every journal in it are the user's own: the folder a real
// folder (not a symbolic link), owned by the effective user and writable by
// no one else; a journal a regular file of that user. Anything else is
// refused with one line that names it and what is wrong with it. Files in
// the folder are reached through the folder's descriptor, opened and checked
// once, and without following links, so a folder or journal swapped after
// its check is not the one used.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/outcome.h"

namespace disk {
class File;
}  // namespace disk

namespace journal {

// The journal folder of the user running: $XDG_STATE_HOME/marlitune, else
// ~/.local/state/marlitune. Root whose environment names another user's
// place (sudo -E: a folder above that one, as far as they exist, belongs to
// someone else) never makes or writes anything there: it gets root's own,
// <root's home>/.local/state/marlitune, and `*note` says so in one line
// ("running as root with another user's HOME: the run journals are in
// /root/.local/state/marlitune"); otherwise `*note` is empty. Fails when
// root's own folder cannot be used either.
disk::Outcome FindJournalFolder(std::string* folder, std::string* note = nullptr);
// The same for a caller that reports nothing: "" when there is none to use.
std::string JournalFolder();

// Makes `folder` and the folders above it where they are missing (0700,
// the user's alone), then checks it as CheckFolder does.
disk::Outcome MakeFolder(const std::string& folder);

// Whether `folder` may hold the user's journals: a real folder (not a
// symbolic link), owned by the effective user, writable by neither its group
// nor others, and one that can be listed. Fails with one line naming the
// folder and what is wrong ("the journal folder /x is owned by user 1001").
disk::Outcome CheckFolder(const std::string& folder);

// The journal folder, open once it passed CheckFolder: the files in it are
// reached through its descriptor (openat and the like).
class CheckedFolder {
  public:
    CheckedFolder() = default;
    CheckedFolder(const CheckedFolder&) = delete;
    CheckedFolder& operator=(const CheckedFolder&) = delete;
    ~CheckedFolder();

    disk::Outcome Open(const std::string& folder);
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The path of the entry `name` in it.
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Whether the file `st` describes may be used as the user's own: a regular
// file owned by the effective user. `what` names it for the failure ("the
// run journal /x/run-000003.journal").
disk::Outcome CheckOwnFile(const struct stat& st, const std::string& what);

// The journals in `folder`, oldest first (by run number). Fails (one line)
// when the folder is not the user's own or cannot be listed, and when an
// entry named as a journal is not a regular file of the user: a folder that
// cannot be read is not one without runs.
disk::Outcome ListJournals(const std::string& folder, std::vector<std::string>* paths);
// The same for a caller that reports nothing: none when the listing fails.
std::vector<std::string> ListJournals(const std::string& folder);

// Opens the journal `path` to read, only when it is the user's own in a
// folder of the user's own: opened without following links, then checked
// on its descriptor.
disk::Outcome OpenJournal(const std::string& path, disk::File* file);

// Creates the next run's journal in `folder` (made when missing): a file
// that holds `start` (flushed) by the time it appears under its name
// "run-NNNNNN.journal", one past the highest number there, never in place
// of another (J3): a name taken meanwhile moves it to the next number. On
// success `*fd` is open to append to it; on failure nothing is left in the
// folder. Hidden files that runs ended before naming their journal leave
// are removed first: the caller holds the run lock, so none is in use.
disk::Outcome CreateJournal(const std::string& folder, const std::vector<uint8_t>& start, int* fd,
                            std::string* path, int* number);

// Removes the journal `path`: a run that changed no file leaves none.
disk::Outcome RemoveJournal(const std::string& path);

// The run number of a journal's path ("…/run-000012.journal": 12); 0 when
// it names no journal.
int JournalNumber(const std::string& path);

// Removes the oldest journals of `folder` until at most `keepRuns` remain
// and they take at most `maxBytes` in all, the journal of run `own` (0:
// none) counted as `ownBytes` (what it is about to hold). The newest journal
// always stays, and so does the newest before `own`: the user can always
// take back the last run before the one in progress. Fails only when the
// journals cannot be listed (ListJournals).
disk::Outcome PruneJournals(const std::string& folder, size_t keepRuns, int64_t maxBytes,
                            int own = 0, int64_t ownBytes = 0);

// The file system that holds `folder`: the bytes the user may still write
// to it (`*free`), and the bytes its journal `journal` holds already
// (`*written`).
disk::Outcome MeasureRoom(const std::string& folder, const std::string& journal, int64_t* free,
                          int64_t* written);

// How many journals are kept, and how much room they may take.
constexpr size_t kKeptRuns = 20;
constexpr int64_t kKeptBytes = int64_t{2} << 30;

}  // namespace journal
