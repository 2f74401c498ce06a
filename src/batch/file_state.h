#pragma once

// One file in a run's journal: what it holds before the run and what the
// run is to leave, taken before any change; which of those it holds now; and
// putting it back as it was.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/outcome.h"
#include "journal/records.h"

namespace disk {
class File;
class ReplaceBatch;
}  // namespace disk

namespace id3 {
class ID3v1Writer;
class ID3v2Writer;
}  // namespace id3

namespace batch {

// What a run writes: the ID3v1 block and/or the ID3v2 tag (nullptr: that
// version is not written).
struct Writers {
    const id3::ID3v1Writer* block = nullptr;
    const id3::ID3v2Writer* tag = nullptr;
};

// What a run's first read of a file tells beside its record.
struct FileLook {
    // What the file plainly holds where its audio should begin when that is
    // not MPEG audio ("a JPEG image"; id3::OtherContent); empty when it may be.
    std::string_view other;
    // The kinds of frames of its old tag that the new one drops
    // (id3::DroppedKind); none when no ID3v2 tag is written.
    uint8_t dropped = 0;
};

// Reads what a run of `writers` is about to replace in the file at `path`
// (its ID3v2 tag space, ID3v1 block, size and mode) into `record`, with
// what the run will leave there and after its first step (the ID3v1 pass).
// The caller numbers the record.
// With `look`, what the same read tells of the file's content and old tag.
disk::Outcome RecordApply(const std::string& path, const Writers& writers,
                          journal::FileRecord* record, FileLook* look = nullptr);
// The same through `file`, open on `path`; `oldTagSum` receives the sum of
// the old tag space, which the record's sums share.
disk::Outcome RecordApply(disk::File& file, const std::string& path, const Writers& writers,
                          journal::FileRecord* record, journal::BytesSum* oldTagSum = nullptr,
                          FileLook* look = nullptr);

// The writers of one file, chosen once its record holds its old tag (a run
// that keeps what the old tag held writes each file its own tag).
// `file` is the file open on the record's path.
using WritersFor = std::function<Writers(disk::File& file, const journal::FileRecord& record)>;
disk::Outcome RecordApply(disk::File& file, const std::string& path, const WritersFor& writersFor,
                          journal::FileRecord* record, journal::BytesSum* oldTagSum = nullptr,
                          FileLook* look = nullptr);
disk::Outcome RecordApply(const std::string& path, const WritersFor& writersFor,
                          journal::FileRecord* record, FileLook* look = nullptr);

// Which of a run's states a file holds.
enum class FileState {
    Before,   // as it was before the run
    Halfway,  // after the run's first step
    After,    // as the run left it
    Changed,  // none of those: changed since the run
};

// The state of the file at `path` against `record`.
disk::Outcome StateOf(const std::string& path, const journal::FileRecord& record, FileState* state);
// The same of the file open in `file`.
disk::Outcome StateOf(disk::File& file, const journal::FileRecord& record, FileState* state);

// The record of an undo of `done` for the file open in `file` at `path`,
// which holds `state` (Halfway or After; Before when only its mode goes
// back): what the undo replaces (the file as it is now) and what it leaves
// (the file as `done` says it was before). It keeps no tag: `done` has it.
disk::Outcome RecordUndo(disk::File& file, const std::string& path, const journal::FileRecord& done,
                         FileState state, journal::FileRecord* record);

// Puts the file at `path`, in `state` of the run that `before` recorded,
// back as it was: the old tag space `oldTag` in front (After only: Halfway,
// the front is the old one still, and `oldTag` may be empty), the old ID3v1
// block or none at its end, the old size and mode (Before: the mode only,
// which opening the file to write may have changed). In place, the front
// goes back first, so that a kill between the two steps leaves the file
// halfway through the run that `before` recorded, where the next undo of it
// goes on. A change of size at the front goes through the safe replacement,
// with `grown` when given (the caller commits it and collects its failures).
disk::Outcome Restore(const std::string& path, const journal::FileRecord& before,
                      const std::vector<uint8_t>& oldTag, FileState state,
                      disk::ReplaceBatch* grown = nullptr);

}  // namespace batch
