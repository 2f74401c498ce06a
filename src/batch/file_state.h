#pragma once

// One file in a run's journal: what it holds before the run and what the
// run is to leave (taken before any change), which of those it holds now,
// and putting it back as it was.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "id3/journal.h"
#include "id3/outcome.h"

namespace id3 {
class ID3v1Writer;
class ID3v2Writer;
class ReplaceBatch;
}  // namespace id3

namespace batch {

// What a run writes: the ID3v1 block and/or the ID3v2 tag (nullptr: that
// version is not written).
struct Writers {
    const id3::ID3v1Writer* v1 = nullptr;
    const id3::ID3v2Writer* v2 = nullptr;
};

// Reads what the run is about to replace in the file at `path` (its old tag
// space and ID3v1 block, size and mode) and works out what the run will
// leave, into `record` (its index is the caller's).
id3::Outcome RecordBefore(const std::string& path, const Writers& writers, id3::FileRecord* record);

// Which of a run's states a file holds now.
enum class FileState {
    Before,   // as it was before the run
    Halfway,  // the run's ID3v1 block, the old ID3v2 tag
    After,    // as the run left it
    Changed,  // something else: changed since the run
};

// The state of the open file at `path`; `runV1` is the ID3v1 block the run
// wrote (empty: none).
id3::Outcome StateOf(const std::string& path, const id3::FileRecord& record,
                     const std::vector<uint8_t>& runV1, const std::vector<uint8_t>& oldTag,
                     FileState* state);

// The same, with the journal at hand for the old tag space.
struct Restorable {
    id3::FileRecord record;
    std::vector<uint8_t> oldTag;  // the old tag space
};

// Puts the file back as `before` says it was: its old tag space, ID3v1
// block or none, size and mode. `state` is what it holds now (Halfway or
// After). A change of size at the front goes through the safe replacement,
// with `grown` when given (the caller commits it).
id3::Outcome Restore(const std::string& path, const id3::FileRecord& before,
                     const std::vector<uint8_t>& oldTag, const std::vector<uint8_t>& runV1,
                     FileState state, id3::ReplaceBatch* grown = nullptr);

}  // namespace batch
