#pragma once

// The run journal: before a run changes a file, what it is about to replace
// is on disk, so that the run can be taken back byte for byte, after a
// restart and after a crash.
//
// One file per run, "run-NNNNNN.journal" in the journal folder. The format is
// our own:
//
//   file    = magic "MTJ1" , { record }
//   record  = length:u32 , checksum:u32 , type:u8 , payload   (length counts
//             type and payload; checksum is the CRC-32 of type and payload)
//   payload = fields of the record's type, in order: integers little-endian
//             (u8, u32, i64/u64), byte strings as length:u32 followed by the
//             bytes
//
//   type 1, run:   started:i64 (Unix seconds), kind (bytes: "apply", "undo"),
//                  folder (bytes: the working folder), description (bytes:
//                  the values written, for people), files:u64 (listed),
//                  v1 (bytes: the ID3v1 block the run writes into every
//                  file, or none)
//   type 2, file:  index:u32, path (bytes), device:u64, inode:u64,
//                  size:i64, mode:u32 (before the run), v1 (bytes: the old
//                  ID3v1 block, 128 bytes, or none), beforeSum:u32
//                  (RegionSum of the file before the run), plannedSize:i64,
//                  plannedV2:i64, plannedSum:u32 (what the run is to leave:
//                  size, length of the new tag space, and RegionSum of it),
//                  halfwaySize:i64, halfwaySum:u32 (the file after the run's
//                  first step, its end put in place but not yet its front;
//                  size 0: no such step), v2 (bytes, last: the old ID3v2
//                  tag's whole space, padding included, or none)
//   type 3, done:  index:u32, result:u8 (Result), size:i64, sum:u32 (what the
//                  run left, RegionSum of the tag space it wrote)
//   type 4, end:   status:u8 (EndStatus)
//
// A record whose length runs past the end of the file or whose checksum does
// not match is a torn end: reading stops there, and the records before it
// still count. Unknown record types are skipped, so later versions may add
// some.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/outcome.h"
#include "id3/id3v1.h"

namespace disk {
class File;
}  // namespace disk

namespace journal {

// What a run is about to replace in one file, and what it is to leave.
struct FileRecord {
    uint32_t index = 0;  // the file's number in its run, from 0
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    uint32_t mode = 0;
    std::optional<id3::ID3v1Block> v1;  // the old ID3v1 block
    uint32_t beforeSum = 0;
    int64_t plannedSize = 0;
    int64_t plannedV2 = 0;
    uint32_t plannedSum = 0;
    int64_t halfwaySize = 0;
    uint32_t halfwaySum = 0;
    // The old tag space (empty: none). Written from `v2`; read back, only its
    // length and place in the journal are known, and LoadOldTag reads it, so
    // that a journal of many large tags is never held in memory whole.
    std::vector<uint8_t> v2;
    // The CRC-32 of `v2` when the run has summed it already: its record's
    // checksum then reuses it instead of reading the bytes again.
    std::optional<uint32_t> v2Crc;
    int64_t v2Length = 0;
    int64_t v2Offset = 0;
};

enum class Result : uint8_t {
    Written = 0,   // the run's values are in the file
    Restored = 1,  // it could not be written and was put back as it was
    Failed = 2,    // it could not be written, nor put back: see the reason
};

struct DoneRecord {
    uint32_t index = 0;
    Result result = Result::Written;
    int64_t size = 0;
    uint32_t sum = 0;
};

enum class EndStatus : uint8_t { Finished = 0, Interrupted = 1 };

struct RunRecord {
    int64_t started = 0;
    std::string kind;
    std::string folder;
    std::string description;
    uint64_t files = 0;
    std::vector<uint8_t> v1;  // the ID3v1 block the run writes; empty: none
};

// A journal as read back.
struct Journal {
    std::string path;
    int number = 0;  // the run's number, from the file name
    int64_t bytes = 0;
    RunRecord run;
    std::vector<FileRecord> files;
    std::vector<DoneRecord> done;
    std::optional<EndStatus> end;  // none: the run was stopped (crash, kill)
    bool torn = false;             // the file ends in a record cut short
};

// $XDG_STATE_HOME/marlitune, or ~/.local/state/marlitune.
std::string JournalFolder();

// The checksum that tells whether a file still holds what a run left: the
// file's size, its first `v2Length` bytes and, when it ends in an ID3v1 block
// ("TAG" 128 bytes from the end), that block.
disk::Outcome RegionSum(disk::File& file, int64_t v2Length, uint32_t* sum);
// The same, of bytes in memory: `head` at the start, `tail` (empty or 128
// bytes) at the end of a file of `size` bytes.
uint32_t RegionSum(const std::vector<uint8_t>& head, const uint8_t* tail, int64_t size);

// The CRC-32 of some bytes, and how many: summed once, it serves every region
// sum that starts with them.
struct BytesSum {
    uint32_t crc = 0;
    int64_t length = 0;
};
BytesSum SumOf(const std::vector<uint8_t>& bytes);
uint32_t RegionSum(const BytesSum& head, const uint8_t* tail, int64_t size);

// Appends a run's records to its journal. File records wait in memory until
// Flush() puts them on disk (one flush for a group of files); a run changes a
// file only after its record is flushed.
class JournalWriter {
  public:
    JournalWriter() = default;
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;
    ~JournalWriter();

    // Creates the next run's journal in `folder` (made if missing) and
    // writes its run record; the caller holds the run lock. Records wait in
    // memory up to a bound, beyond which they are written (not flushed).
    disk::Outcome Create(const std::string& folder, const RunRecord& run);
    void Add(const FileRecord& record);
    void Add(const DoneRecord& record);
    // Writes what waits and flushes it to disk.
    disk::Outcome Flush();
    // Writes the end record and flushes.
    disk::Outcome End(EndStatus status);

    const std::string& Path() const { return path_; }
    int Number() const { return number_; }
    int64_t Bytes() const { return written_ + static_cast<int64_t>(buffer_.size()); }

  private:
    // A record whose payload is `payload` followed by `last`, of which
    // `lastCrc` is the CRC-32.
    void Append(uint8_t type, const std::vector<uint8_t>& payload,
                const std::vector<uint8_t>& last = {}, uint32_t lastCrc = 0);
    disk::Outcome Write();

    int fd_ = -1;
    std::string path_;
    int number_ = 0;
    int64_t written_ = 0;
    std::vector<uint8_t> buffer_;
    disk::Outcome writeFailure_;  // a write through that failed: the next Flush says so
};

// Reads a journal; fails only when the file cannot be read or is not a
// journal. A torn end is not a failure (see Journal::torn).
disk::Outcome ReadJournal(const std::string& path, Journal* journal);
// The file record at offset `at` of the journal `path`, open in `journal`
// (JournalWriter::Bytes() before the record was added), its checksum
// verified; its tag space stays on disk as ReadJournal leaves it.
disk::Outcome ReadFileRecordAt(disk::File& journal, const std::string& path, int64_t at,
                               FileRecord* record);
// The old tag space of a file record read back by ReadJournal.
disk::Outcome LoadOldTag(const Journal& journal, const FileRecord& record,
                         std::vector<uint8_t>* v2);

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

// One run at a time per user: a lock on a file in the journal folder, held
// for the whole run and let go when the process ends, however it ends.
class RunLock {
  public:
    RunLock() = default;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    // Takes the lock if no other run holds it; `*busy` says whether one did.
    disk::Outcome TryAcquire(const std::string& folder, bool* busy);
    void Release();
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace journal
