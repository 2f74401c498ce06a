#pragma once

// The journal folder: where the journals and the run lock live; naming,
// listing and numbering the journals, and pruning the old ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/outcome.h"

namespace journal {

// $XDG_STATE_HOME/marlitune, or ~/.local/state/marlitune.
std::string JournalFolder();

// Makes `folder` and the folders above it where they are missing.
disk::Outcome MakeFolder(const std::string& folder);

// Creates the next run's journal in `folder`: a file that holds `start`
// (flushed) by the time it appears under its name "run-NNNNNN.journal",
// with the next number. On success `*fd` is open to append to it.
disk::Outcome CreateJournal(const std::string& folder, const std::vector<uint8_t>& start, int* fd,
                            std::string* path, int* number);

// The run number of a journal's path ("…/run-000012.journal": 12); 0 when
// it names no journal.
int JournalNumber(const std::string& path);

// The journals in `folder`, oldest first (by run number).
std::vector<std::string> ListJournals(const std::string& folder);

// Removes the oldest journals until at most `keepRuns` remain and they take
// at most `maxBytes` in all; the newest is always kept.
void PruneJournals(const std::string& folder, size_t keepRuns, int64_t maxBytes);

// How many journals are kept, and how much room they may take.
constexpr size_t kKeptRuns = 20;
constexpr int64_t kKeptBytes = int64_t{2} << 30;

}  // namespace journal
