#pragma once

// What a run keeps of the files of its list once their group is done, so
// that its memory grows with the files it records and the ones it cannot
// write, not with their paths or their tags: for each file it recorded, where
// the record lies in the journal (a file is put back from there) and what
// its done record is to say; which entries name a recorded file again; and
// which entries it is not to write (or no further).

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "journal/records.h"

namespace batch {

// A file the run recorded.
struct RecordedFile {
    uint64_t device = 0;  // which file it is
    uint64_t inode = 0;
    size_t entry = 0;       // the first entry of the list that names it
    int64_t journalAt = 0;  // its record's offset in the journal
    int64_t size = 0;       // before the run
    uint32_t beforeSum = 0;
    int64_t plannedSize = 0;  // as the run is to leave it
    uint32_t plannedSum = 0;
    journal::Result result = journal::Result::Written;
};

class RunFiles {
  public:
    // For a list of `entries`: room for a record each is taken at the first
    // record, at once, rather than grown by copies that would need twice
    // as much for a moment.
    explicit RunFiles(size_t entries) : entries_(entries) {}

    // Notes the record of `entry`, made at `journalAt`, and gives it its
    // number (record->index). False, with nothing noted, when an earlier entry
    // recorded the same file (device and inode): `entry` shares that record,
    // and its own is not to be journaled.
    bool Add(size_t entry, journal::FileRecord* record, int64_t journalAt);

    // The record of `entry`, its own or the one it shares; nullptr when it was
    // not recorded.
    RecordedFile* RecordOf(size_t entry);
    const std::vector<RecordedFile>& Recorded() const { return recorded_; }
    // Whether some entry names a file that an earlier one named.
    bool AnyNamedAgain() const { return !shared_.empty(); }
    // The number of a recorded file, as its record has it.
    uint32_t NumberOf(const RecordedFile& file) const {
        return static_cast<uint32_t>(&file - recorded_.data());
    }

    // `entry` is not to be written, or no further.
    void Skip(size_t entry) { skipped_.insert(entry); }
    bool Skipped(size_t entry) const { return skipped_.contains(entry); }
    const std::set<size_t>& SkippedEntries() const { return skipped_; }

  private:
    static constexpr uint32_t kFree = UINT32_MAX;
    // The slot of the file (device, inode) in `byFile_`: the one that holds
    // its number, or the free one where it would go.
    size_t SlotOf(uint64_t device, uint64_t inode) const;
    void Grow();

    size_t entries_;
    std::vector<RecordedFile> recorded_;  // in the order of their first entries
    // The numbers of the recorded files by device and inode, open addressed
    // and at most half full: 4 bytes a slot where a node-based map would take
    // some 50 a file.
    std::vector<uint32_t> byFile_;
    std::unordered_map<size_t, uint32_t> shared_;  // entries that name a recorded file again
    std::set<size_t> skipped_;
};

}  // namespace batch
