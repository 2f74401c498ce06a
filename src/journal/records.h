#pragma once

// The run journal's records: before a run changes a file, what it is about
// to replace is on disk, so that the run can be taken back byte for byte,
// after a restart and after a crash.
//
// What always holds (the tests that check one say which):
//
//   J1. A file changes only after the record of its group is on disk
//       (written and flushed).
//   J2. A record counts only when its length lies inside the journal and its
//       CRC-32 matches; reading stops at the first that does not (a torn
//       end), and the records before it still count.
//   J3. A journal appears under its name only with its run record on disk,
//       and never in place of another one: numbers are never reused.
//   J4. A file record holds all it takes to put the file back byte for byte:
//       the old tag space (its bytes without the zeros that end it, and its
//       length), the old ID3v1 block or none, size, mode and owner, and which
//       file it is (device, inode), with the sums of each state the run moves
//       the file through (before, halfway, after).
//   J5. A hidden new file that a run may leave behind is named in a record
//       on disk before it is created.
//   J6. A file counts as written only when it reads back with the sum the
//       run planned for it.
//
// One file per run, "run-NNNNNN.journal" in the journal folder (folder.h).
// The format is our own:
//
//   file    = magic "MTJ1" , { record }
//   record  = length:u32 , checksum:u32 , type:u8 , payload   (length counts
//             type and payload; checksum is the CRC-32 of type and payload)
//   payload = fields of the record's type, in order: integers little-endian
//             (u8, u32, i64/u64), byte strings as length:u32 followed by the
//             bytes; a record may end with fields a later version added,
//             which an earlier reader passes over
//
//   type 1, run:   started:i64 (Unix seconds), kind (bytes: "apply", "undo",
//                  "redo"), folder (bytes: the working folder), description
//                  (bytes: the values written, for people), files:u64
//                  (listed), block (bytes: the ID3v1 block the run writes into
//                  every file, or none); then target:u32 (the run an undo
//                  takes back or a redo applies again; 0: none) and request
//                  (count:u32, then count pairs of key and value, bytes: what
//                  the run writes, so that it can be applied again)
//   type 5, file:  index:u32, path (bytes, absolute), device:u64, inode:u64,
//                  size:i64, mode:u32, owner:u32, group:u32 (before the run),
//                  block (bytes: the old ID3v1 block, 128 bytes, or none),
//                  beforeSum:u32 (RegionSum of the file before the run),
//                  plannedSize:i64, plannedTagLength:i64, plannedSum:u32 (what
//                  the run is to leave: size, length of the new tag space,
//                  and its RegionSum), halfwaySize:i64, halfwaySum:u32 (the
//                  file after the run's first step, its end put in place but
//                  not yet its front; size 0: no such step), flags:u8 (1: the old tag space is kept
//                  here; 2: the path led to the file through a symbolic link), tagLength:i64 (the
//                  old tag space's length; 0: none), tag (bytes, last: the old tag space without
//                  the zero bytes that end it)
//   type 2, file:  as type 5 up to halfwaySum but without owner and group,
//                  then the whole old tag space (bytes, last); written by
//                  earlier versions, still read
//   type 3, done:  index:u32, result:u8 (Result), size:i64, sum:u32 (what the
//                  run left, RegionSum of the tag space it wrote)
//   type 4, end:   status:u8 (EndStatus)
//   type 6, new file: index:u32, name (bytes), device:u64, inode:u64: the
//                  new file the run is about to give that hidden name and
//                  then rename over file `index` (so it is that file after)
//   type 7, taken back: by:u32 (the undo's run number), whole:u8 (1: every
//                  file of the run is as before it, or was left because it
//                  changed since); appended to a run's journal by an undo of
//                  it when the undo ends
//
// Unknown record types are skipped, so later versions may add some.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    std::string path;    // absolute (a record of an earlier version: as named)
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    std::optional<id3::ID3v1Block> oldBlock;
    uint32_t beforeSum = 0;
    int64_t plannedSize = 0;
    int64_t plannedTagLength = 0;
    uint32_t plannedSum = 0;
    int64_t halfwaySize = 0;
    uint32_t halfwaySum = 0;
    // Whether the old tag space is kept in the record (an undo keeps none:
    // the run it takes back has it).
    bool tagKept = true;
    bool viaLink = false;  // the path led to the file through a symbolic link
    // Read from a record of an earlier version, which did not say whether a
    // link led to the file, nor which file a grown one became.
    bool earlier = false;
    // The old tag space (empty: none). Written from `oldTag`; read back,
    // only its length and where its bytes lie in the journal are known, and
    // LoadOldTag reads them, so that a journal of many large tags is never
    // held in memory whole.
    std::vector<uint8_t> oldTag;
    int64_t oldTagLength = 0;  // the whole space
    int64_t oldTagStored = 0;  // of it, the bytes in the journal (the rest are zeros)
    int64_t oldTagAt = 0;      // where they lie in the journal
    // The CRC-32 of the bytes of `oldTag` that go into the record, when the
    // run has summed them already (SumTag): its checksum then reuses it.
    std::optional<uint32_t> storedCrc;
};

enum class Result : uint8_t {
    Written = 0,   // the run's values are in the file (an undo: it is as before the run)
    Restored = 1,  // it could not be written and was put back as it was
    Failed = 2,    // it could not be written, nor put back: see the reason
    Left = 3,      // an undo: it changed since the run, and was left as it is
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
    std::vector<uint8_t> block;  // the ID3v1 block the run writes; empty: none
    int target = 0;              // the run an undo or a redo is of; 0: none
    std::vector<std::pair<std::string, std::string>> request;
};

// A hidden new file a run is about to name and rename over one of its files.
struct NewFileRecord {
    uint32_t index = 0;
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// An undo's note in the journal of the run it took back.
struct TakenBack {
    int by = 0;
    bool whole = false;
};

// A journal as read back.
struct Journal {
    std::string path;
    int number = 0;  // the run's number, from the file name
    int64_t bytes = 0;
    RunRecord run;
    std::vector<FileRecord> files;
    std::vector<DoneRecord> done;
    std::vector<NewFileRecord> newFiles;
    std::vector<TakenBack> takenBack;
    // File records seen: `files` holds them, but for a summary read, which
    // only counts them.
    size_t fileRecords = 0;
    std::optional<EndStatus> end;  // none: the run was stopped (crash, kill)
    bool torn = false;             // the file ends in a record cut short
};

// The checksum that tells whether a file still holds what a run left: the
// file's size, its first `tagLength` bytes and, when it ends in an ID3v1
// block ("TAG" 128 bytes from the end), that block.
disk::Outcome RegionSum(disk::File& file, int64_t tagLength, uint32_t* sum);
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

// An old tag space summed in one pass: whole, for the region sums, and the
// part a record stores (without the zero bytes that end it), for its
// checksum.
struct TagSums {
    BytesSum whole;
    int64_t stored = 0;
    uint32_t storedCrc = 0;
};
TagSums SumTag(const std::vector<uint8_t>& tag);

// Appends a run's records to its journal. File records wait in memory until
// Flush() puts them on disk (one flush for a group of files); a run changes a
// file only after its record is flushed (J1).
class JournalWriter {
  public:
    JournalWriter() = default;
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;
    ~JournalWriter();

    // Creates the next run's journal in `folder` with its run record on disk
    // (J3); the caller holds the run lock. Records wait in memory up to a
    // bound, beyond which they are written (not flushed).
    disk::Outcome Create(const std::string& folder, const RunRecord& run);
    void Add(const FileRecord& record);
    void Add(const DoneRecord& record);
    void Add(const NewFileRecord& record);
    // Writes what waits and flushes it to disk.
    disk::Outcome Flush();
    // Writes the end record and flushes.
    disk::Outcome End(EndStatus status);

    const std::string& Path() const { return path_; }
    int Number() const { return number_; }
    // The journal's length with what waits: the offset of the next record.
    int64_t Bytes() const { return written_ + static_cast<int64_t>(buffer_.size()); }

  private:
    // A record whose payload is `payload` followed by `last`, of which
    // `lastCrc` is the CRC-32.
    void Append(uint8_t type, const std::vector<uint8_t>& payload, const uint8_t* last = nullptr,
                size_t lastLength = 0, uint32_t lastCrc = 0);
    disk::Outcome Write();

    int fd_ = -1;
    std::string path_;
    int number_ = 0;
    int64_t written_ = 0;
    std::vector<uint8_t> buffer_;
    disk::Outcome writeFailure_;  // a write through that failed: the next Flush says so
};

// Reads a journal; fails only when the file cannot be read or is not a
// journal. A torn end is not a failure (see Journal::torn). A summary read
// passes over the file records, counting them by their lengths alone without
// reading them (nor checking their sums): what a list of the runs needs of a
// journal that may hold a gigabyte of tags. A brief read takes the run
// record and what the journal ends in (its end record, the notes of undos)
// alone: which run to take back or apply again is known from those.
enum class Read { Whole, Summary, Brief };
disk::Outcome ReadJournal(const std::string& path, Journal* journal, Read read = Read::Whole);
// Whether the journal `path` ends in its end record (and any undos' notes
// after it): read from its last few bytes, for a question asked of every
// kept journal at the start of each run.
disk::Outcome HasEnd(const std::string& path, bool* ended);
// Appends to the journal `path` an undo's note that it took the run back
// (type 7), flushed.
disk::Outcome AppendTakenBack(const std::string& path, const TakenBack& note);
// The file record at offset `at` of the journal `path`, open in `journal`
// (JournalWriter::Bytes() before the record was added), its checksum
// verified; its tag space stays on disk as ReadJournal leaves it.
disk::Outcome ReadFileRecordAt(disk::File& journal, const std::string& path, int64_t at,
                               FileRecord* record);
// The old tag space of a file record read back by ReadJournal or
// ReadFileRecordAt, from the journal `path`: its stored bytes and the zeros
// that end it.
disk::Outcome LoadOldTag(const std::string& path, const FileRecord& record,
                         std::vector<uint8_t>* tag);

// The bytes a journal begins with, and the run record after them: what
// folder.h puts on disk before a journal takes its name.
std::vector<uint8_t> JournalStart(const RunRecord& run);

}  // namespace journal
