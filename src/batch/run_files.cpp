/*
 * Records each file of a run once, by device and inode. Its RecordedFile goes in recorded_, and
 * its number goes in byFile_, an open-addressed table with linear probing. Add grows the table
 * before it probes, notes a later entry naming a recorded file in shared_, and otherwise appends.
 * recorded_ stays in rising entry order only while Add is called with rising entries, which
 * RecordOf's binary search needs.
 */
#include "batch/run_files.h"

#include <algorithm>

namespace batch {

size_t RunFiles::SlotOf(uint64_t device, uint64_t inode) const {
    // Inode numbers of one file system run in sequence: mix them before
    // they pick a slot.
    uint64_t h = (inode ^ (device << 32 | device >> 32)) * 0x9E3779B97F4A7C15ULL;
    const size_t mask = byFile_.size() - 1;
    for (size_t slot = static_cast<size_t>(h >> 32) & mask;; slot = (slot + 1) & mask) {
        const uint32_t number = byFile_[slot];
        if (number == kFree) return slot;
        const RecordedFile& file = recorded_[number];
        if (file.device == device && file.inode == inode) return slot;
    }
}

void RunFiles::Grow() {
    // Slots depend on the mask, so every recorded file is placed again once the table doubles.
    byFile_.assign(std::max<size_t>(64, byFile_.size() * 2), kFree);
    for (uint32_t number = 0; number < recorded_.size(); ++number)
        byFile_[SlotOf(recorded_[number].device, recorded_[number].inode)] = number;
}

bool RunFiles::Add(size_t entry, journal::FileRecord* record, int64_t journalAt) {
    if (recorded_.empty()) recorded_.reserve(entries_);
    // The first Add gives 2 > 0 and grows the empty table to 64 slots before SlotOf would use a
    // mask from size 0; the 33rd gives 66 > 64 and doubles it to 128.
    if (2 * (recorded_.size() + 1) > byFile_.size()) Grow();
    const size_t slot = SlotOf(record->device, record->inode);
    if (byFile_[slot] != kFree) {
        shared_.emplace(entry, byFile_[slot]);
        return false;
    }
    const auto number = static_cast<uint32_t>(recorded_.size());
    byFile_[slot] = number;
    record->index = number;
    recorded_.push_back({record->device, record->inode, entry, journalAt, record->size,
                         record->beforeSum, record->plannedSize, record->plannedSum,
                         journal::Result::Written});
    return true;
}

RecordedFile* RunFiles::RecordOf(size_t entry) {
    if (const auto it = shared_.find(entry); it != shared_.end()) return &recorded_[it->second];
    const auto it = std::ranges::lower_bound(recorded_, entry, {}, &RecordedFile::entry);
    return it != recorded_.end() && it->entry == entry ? &*it : nullptr;
}

}  // namespace batch
