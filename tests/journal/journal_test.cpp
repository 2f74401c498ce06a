// The run journal on disk: records read back as written, a torn end keeps
// the records before it, old journals go, and one run holds the lock.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "disk/fault_hooks.h"
#include "disk/file.h"
#include "journal/folder.h"
#include "journal/records.h"
#include "journal/run_lock.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

// Builds a file record whose every field is set from `index`, so records with different indexes
// differ in every field and one read back in place of another shows up. `withV1` adds a 128-byte
// ID3v1 block, and `v2Bytes` sets the length of the old tag.
journal::FileRecord Record(uint32_t index, bool withV1, size_t v2Bytes) {
    journal::FileRecord r;
    r.index = index;
    // Byte 0xe9 on its own is not valid UTF-8, so the path can come back equal only if the journal
    // keeps paths as raw bytes.
    r.path = "/music/caf\xe9 " + std::to_string(index) + ".mp3";  // any bytes
    r.device = 0x801;
    r.inode = 1234567890123ULL + index;
    r.size = 5'000'000'000LL + index;  // past 4 GiB
    // The file-type bits of a regular file with read permission for all, a value other than zero
    // in both the type and the permission bits.
    r.mode = 0100444;
    if (withV1) {
        r.oldBlock.emplace();
        // Each byte is i * 7 + index, cut to eight bits, so the block is not uniform. For index 0,
        // byte 40 is 280 mod 256 = 24.
        for (size_t i = 0; i < 128; ++i) (*r.oldBlock)[i] = static_cast<uint8_t>(i * 7 + index);
    }
    // The tag bytes are i XOR index, cut to eight bits. They are non-zero apart from every 256th
    // byte, so the padding set below is the only run of zeros.
    for (size_t i = 0; i < v2Bytes; ++i) r.oldTag.push_back(static_cast<uint8_t>(i ^ index));
    // A tag space ends in its padding: the record keeps its length, not its zeros.
    if (v2Bytes > 1000) std::fill(r.oldTag.end() - 1000, r.oldTag.end(), 0);
    r.owner = 1000 + index;
    r.group = 100;
    // Only record 1 came through a link, so both values of the flag are written and read back.
    r.viaLink = index == 1;
    // The planned and halfway sizes sit at different offsets from `size`, and each sum differs per
    // index, so two swapped fields would not compare equal.
    r.plannedSize = r.size + 2048;
    r.plannedTagLength = 4096;
    r.plannedSum = 0xDEADBEEF - index;
    r.beforeSum = 0x0BADF00D + index;
    r.halfwaySize = r.size + 128;
    r.halfwaySum = 0xFEEDFACE - index;
    return r;
}

// The smallest run record these tests need: a start, a kind, a file count and the root folder.
journal::RunRecord NewRun(int64_t started, const char* kind, uint64_t files) {
    journal::RunRecord run;
    run.started = started;
    run.kind = kind;
    run.folder = "/";
    run.files = files;
    return run;
}

// `a` as read back from `journal` is `b` as written.
void ExpectSame(const journal::Journal& journal, const journal::FileRecord& a,
                const journal::FileRecord& b) {
    // Compares field by field, so a failure names the field. The old tag is not compared from the
    // record itself, because the record read back holds its length while the bytes are loaded from
    // the journal file.
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.owner, b.owner);
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.viaLink, b.viaLink);
    EXPECT_EQ(a.oldBlock, b.oldBlock);
    // The length read back counts the whole tag, padding included, even where fewer bytes are
    // stored.
    EXPECT_EQ(a.oldTagLength, static_cast<int64_t>(b.oldTag.size()));
    std::vector<uint8_t> v2;
    // LoadOldTag must give back the trailing zeros that were not stored, since the result is
    // compared with the full tag as written. A failure here returns from this helper only.
    ASSERT_TRUE(journal::LoadOldTag(journal.path, a, &v2));
    EXPECT_EQ(v2, b.oldTag);
    EXPECT_EQ(a.plannedSize, b.plannedSize);
    EXPECT_EQ(a.plannedTagLength, b.plannedTagLength);
    EXPECT_EQ(a.plannedSum, b.plannedSum);
    EXPECT_EQ(a.beforeSum, b.beforeSum);
    EXPECT_EQ(a.halfwaySize, b.halfwaySize);
    EXPECT_EQ(a.halfwaySum, b.halfwaySum);
}

// A finished run of three files: run, file and done records, and its end.
std::string WriteRun(const std::string& folder, std::vector<journal::FileRecord>& files) {
    // Record 0 has both tags, its last 1000 tag bytes zero. Record 1 has neither, and record 2 has
    // an ID3v1 block only. Only records 0 and 1 get a done record, so a file without one is also
    // read back.
    journal::JournalWriter writer;
    journal::RunRecord run = NewRun(1765600000, "apply", 3);
    run.folder = "/home/u";
    run.description = "title=T";
    run.block.assign(128, 'v');
    run.target = 7;
    run.request = {{"v1.Title", "T"}, {"writes", "v1 v2"}};
    EXPECT_TRUE(writer.Create(folder, run));
    // The records are handed back through `files`, so callers can compare what they read with what
    // was written.
    files = {Record(0, true, 2058), Record(1, false, 0), Record(2, true, 0)};
    for (const auto& f : files) writer.Add(f);
    // The file records are flushed before any done record is added.
    EXPECT_TRUE(writer.Flush());
    writer.Add(journal::DoneRecord{0, journal::Result::Written, 7, 0x1234});
    writer.Add(journal::DoneRecord{1, journal::Result::Restored, 8, 0x5678});
    EXPECT_TRUE(writer.End(journal::EndStatus::Finished));
    // After End, Bytes() must equal the file's length on disk, with nothing counted that was not
    // written.
    EXPECT_EQ(writer.Bytes(), static_cast<int64_t>(ReadAll(writer.Path()).size()));
    return writer.Path();
}

// J4: every field of a file record comes back as written.
TEST(Journal, RecordsReadBackAsWritten) {
    TempDir dir;
    std::vector<journal::FileRecord> files;
    const std::string path = WriteRun(dir.Path() + "/state", files);
    // The `state` folder did not exist before Create, and the first journal in it is numbered 1.
    EXPECT_EQ(path, dir.Path() + "/state/run-000001.journal");

    journal::Journal journal;
    ASSERT_TRUE(journal::ReadJournal(path, &journal));
    EXPECT_EQ(journal.number, 1);
    EXPECT_FALSE(journal.torn);
    EXPECT_EQ(journal.run.started, 1765600000);
    EXPECT_EQ(journal.run.kind, "apply");
    EXPECT_EQ(journal.run.folder, "/home/u");
    EXPECT_EQ(journal.run.description, "title=T");
    EXPECT_EQ(journal.run.files, 3u);
    EXPECT_EQ(journal.run.block, std::vector<uint8_t>(128, 'v'));
    EXPECT_EQ(journal.run.target, 7);
    EXPECT_EQ(journal.run.request, (std::vector<std::pair<std::string, std::string>>{
                                       {"v1.Title", "T"}, {"writes", "v1 v2"}}));
    ASSERT_EQ(journal.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) ExpectSame(journal, journal.files[i], files[i]);
    // J4: the padding that ends a tag space is not stored, only its length.
    EXPECT_EQ(journal.files[0].oldTagLength, 2058);
    // 2058 bytes of tag less the 1000 zero bytes that end it leaves 1058 stored.
    EXPECT_EQ(journal.files[0].oldTagStored, 2058 - 1000);
    ASSERT_EQ(journal.done.size(), 2u);
    // The second done record, for file 1, written as Restored with size 8 and sum 0x5678.
    EXPECT_EQ(journal.done[1].index, 1u);
    EXPECT_EQ(journal.done[1].result, journal::Result::Restored);
    EXPECT_EQ(journal.done[1].size, 8);
    EXPECT_EQ(journal.done[1].sum, 0x5678u);
    EXPECT_EQ(journal.end, journal::EndStatus::Finished);

    // The next run takes the next number.
    journal::JournalWriter next;
    ASSERT_TRUE(next.Create(dir.Path() + "/state", NewRun(1, "undo", 0)));
    EXPECT_EQ(next.Number(), 2);
}

TEST(Journal, AFileRecordReadsBackAtItsOffsetWithItsChecksumChecked) {
    TempDir dir;
    journal::JournalWriter writer;
    ASSERT_TRUE(writer.Create(dir.Path(), NewRun(1, "apply", 2)));
    // The first record is read in more than one piece.
    const std::vector<journal::FileRecord> files = {Record(0, true, 1'500'000),
                                                    Record(1, false, 10)};
    // The offset at which each file record starts in the journal.
    std::vector<int64_t> at;
    for (const auto& f : files) {
        // Bytes() taken before Add is where that record will begin.
        at.push_back(writer.Bytes());
        writer.Add(f);
    }
    ASSERT_TRUE(writer.Flush());
    const std::string path = writer.Path();
    journal::Journal journal;
    journal.path = path;
    {
        disk::File file;
        ASSERT_TRUE(file.Open(path, disk::File::Access::Read));
        for (size_t i = 0; i < files.size(); ++i) {
            journal::FileRecord back;
            ASSERT_TRUE(journal::ReadFileRecordAt(file, path, at[i], &back));
            ExpectSame(journal, back, files[i]);
        }
        journal::FileRecord back;
        // One byte past a record's start is not a record. A lookup at a wrong offset must fail
        // rather than decode whatever is there.
        EXPECT_FALSE(journal::ReadFileRecordAt(file, path, at[1] + 1, &back));
        // Offset 4 holds a run record, which must not be taken for a file record.
        EXPECT_FALSE(journal::ReadFileRecordAt(file, path, 4, &back));  // the run record
    }
    Bytes bytes = ReadAll(path);
    // Record 0 holds a tag of 1.5 million bytes, so byte 100 lies inside it, well before record 1
    // starts. Flipping its low bit must break that record's checksum alone.
    bytes[static_cast<size_t>(at[0]) + 100] ^= 1;
    WriteAll(path, bytes);
    disk::File file;
    ASSERT_TRUE(file.Open(path, disk::File::Access::Read));
    journal::FileRecord back;
    EXPECT_FALSE(journal::ReadFileRecordAt(file, path, at[0], &back));
    // The damage stays within record 0: record 1 still reads.
    EXPECT_TRUE(journal::ReadFileRecordAt(file, path, at[1], &back));
}

// An undo notes in the run's journal that it took it back: read whole, in
// a summary, and briefly from the journal's two ends alone.
TEST(Journal, UndosNotesReadBackHoweverTheJournalIsRead) {
    TempDir dir;
    std::vector<journal::FileRecord> files;
    const std::string path = WriteRun(dir.Path(), files);
    // Undo run 2 took back part of this run, and run 3 took back all of it.
    ASSERT_TRUE(journal::AppendTakenBack(path, {2, false}));
    ASSERT_TRUE(journal::AppendTakenBack(path, {3, true}));
    // Brief reads the journal's two ends alone, so it sees no file or done records, while the
    // notes and the end status must still come through.
    for (const journal::Read read :
         {journal::Read::Whole, journal::Read::Summary, journal::Read::Brief}) {
        SCOPED_TRACE(static_cast<int>(read));
        journal::Journal journal;
        ASSERT_TRUE(journal::ReadJournal(path, &journal, read));
        EXPECT_EQ(journal.run.kind, "apply");
        EXPECT_EQ(journal.run.target, 7);
        EXPECT_EQ(journal.end, journal::EndStatus::Finished);
        ASSERT_EQ(journal.takenBack.size(), 2u);
        EXPECT_EQ(journal.takenBack[0].by, 2);
        EXPECT_FALSE(journal.takenBack[0].whole);
        EXPECT_EQ(journal.takenBack[1].by, 3);
        EXPECT_TRUE(journal.takenBack[1].whole);
        EXPECT_EQ(journal.fileRecords, read == journal::Read::Brief ? 0u : files.size());
        EXPECT_EQ(journal.done.size(), read == journal::Read::Brief ? 0u : 2u);
    }
    // The notes appended after the end record do not hide that the journal has an end.
    bool ended = false;
    ASSERT_TRUE(journal::HasEnd(path, &ended));
    EXPECT_TRUE(ended);
}

TEST(Journal, ATornEndKeepsTheRecordsBeforeIt) {
    TempDir dir;
    std::vector<journal::FileRecord> files;
    const std::string path = WriteRun(dir.Path(), files);
    const Bytes whole = ReadAll(path);
    // J2. The end record is 10 bytes, the two done records 26 each; the
    // file records come before them.
    const size_t fileRecordsEnd = whole.size() - 10 - 2 * 26;
    struct Case {
        const char* name;
        size_t keep;         // bytes kept of the file
        int flipAt;          // a byte changed (-1: none)
        size_t files, done;  // records that still count
    };
    // Traced on the layout: done record 0 spans fileRecordsEnd to +26 and done record 1 spans +26
    // to +52. So +36 cuts or changes done record 1, leaving 1 done record, and -40 falls inside
    // file record 2, leaving 2 file records.
    const Case cases[] = {
        {"cut inside the end record", whole.size() - 3, -1, 3, 2},
        {"cut inside a done record", fileRecordsEnd + 26 + 10, -1, 3, 1},
        {"cut inside the last file record", fileRecordsEnd - 40, -1, 2, 0},
        {"a changed byte in a done record", whole.size(),
         static_cast<int>(fileRecordsEnd + 26 + 10), 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the whole journal, so earlier cuts do not carry over.
        Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
        // Flips bit 6 of one byte, which the done record's check must catch.
        if (c.flipAt >= 0) bytes[static_cast<size_t>(c.flipAt)] ^= 0x40;
        WriteAll(path, bytes);
        journal::Journal journal;
        ASSERT_TRUE(journal::ReadJournal(path, &journal));
        EXPECT_TRUE(journal.torn);
        EXPECT_EQ(journal.files.size(), c.files);
        EXPECT_EQ(journal.done.size(), c.done);
        // A torn journal reports no end status, even where the end record's bytes are partly
        // there.
        EXPECT_FALSE(journal.end.has_value());
        for (size_t i = 0; i < journal.files.size(); ++i)
            ExpectSame(journal, journal.files[i], files[i]);
    }
    // Four bytes that are no journal at all make the read fail instead of coming back torn.
    WriteAll(path, B({'n', 'o', 'p', 'e'}));
    journal::Journal journal;
    EXPECT_FALSE(journal::ReadJournal(path, &journal));
}

TEST(Journal, PruningKeepsTheNewestRunsWithinTheirRoom) {
    TempDir dir;
    const std::string folder = dir.Path();
    // Journals 1 to 25 are made, with runs started at 0 to 24 and one record each, so they are all
    // nearly the same size.
    for (int i = 0; i < 25; ++i) {
        journal::JournalWriter writer;
        ASSERT_TRUE(writer.Create(folder, NewRun(i, "apply", 0)));
        writer.Add(Record(0, true, 1000));
        ASSERT_TRUE(writer.End(journal::EndStatus::Finished));
    }
    // The room of one GiB is far more than 25 journals need, so only the count of 20 applies: the
    // five oldest, runs 1 to 5, go.
    ASSERT_TRUE(journal::PruneJournals(folder, 20, int64_t{1} << 30));
    std::vector<std::string> left = journal::ListJournals(folder);
    ASSERT_EQ(left.size(), 20u);
    EXPECT_EQ(left.front(), folder + "/run-000006.journal");
    EXPECT_EQ(left.back(), folder + "/run-000025.journal");

    // Room for about three: the oldest go first.
    const int64_t each = static_cast<int64_t>(ReadAll(left.back()).size());
    // Three journals plus 10 bytes fit, a fourth does not, so runs 23 to 25 stay.
    ASSERT_TRUE(journal::PruneJournals(folder, 20, 3 * each + 10));
    left = journal::ListJournals(folder);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left.front(), folder + "/run-000023.journal");

    // The newest stays, whatever its size.
    ASSERT_TRUE(journal::PruneJournals(folder, 20, 1));
    // A room of one byte holds no journal, yet the newest is kept.
    EXPECT_EQ(journal::ListJournals(folder),
              std::vector<std::string>{folder + "/run-000025.journal"});
}

// The child takes the lock and tells the parent through `ready`, then waits on `release`. The
// parent, finding the lock busy, lets the child exit without releasing it, and then takes the lock
// itself.
TEST(RunLock, OneRunAtATimeAndFreedWhenItsProcessEnds) {
    TempDir dir;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        journal::RunLock lock;
        bool busy = true;
        // `busy` starts true, so a call that succeeds but does not report the lock as free does
        // not count as taken.
        const bool taken = static_cast<bool>(lock.TryAcquire(dir.Path(), &busy)) && !busy;
        char c = taken ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);  // ends holding the lock
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');

    journal::RunLock lock;
    bool busy = false;
    // A busy lock is not an error: the call succeeds, reports `busy` and leaves the lock unheld.
    ASSERT_TRUE(lock.TryAcquire(dir.Path(), &busy));
    EXPECT_TRUE(busy);
    EXPECT_FALSE(lock.Held());

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child never released the lock: its exit alone freed it.
    ASSERT_TRUE(lock.TryAcquire(dir.Path(), &busy));
    EXPECT_FALSE(busy);
    EXPECT_TRUE(lock.Held());
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(Journal, RegionSumSeesSizeTagSpaceAndTheID3v1Block) {
    TempDir dir;
    const std::string path = dir.File("a.mp3");
    const Bytes tag = Tag(3, Frame23("TIT2", Latin1Text("T")), 100);
    const Bytes block = Cat({S("TAG"), Zeros(125)});
    WriteAll(path, Cat({tag, Audio(5000), block}));
    disk::File file;
    ASSERT_TRUE(file.Open(path, disk::File::Access::Read));
    uint32_t sum = 0;
    // The sum built from the open file, given the tag's length, must equal the one built in memory
    // from the tag, the ID3v1 block and the whole file size, 5000 bytes of audio and the 128-byte
    // block included.
    ASSERT_TRUE(journal::RegionSum(file, static_cast<int64_t>(tag.size()), &sum));
    EXPECT_EQ(sum,
              journal::RegionSum(tag, block.data(), static_cast<int64_t>(tag.size() + 5000 + 128)));
    // Another size, another block or none: another sum.
    EXPECT_NE(sum,
              journal::RegionSum(tag, block.data(), static_cast<int64_t>(tag.size() + 5001 + 128)));
    // A null block means none, which gives another sum than the block of zeros.
    EXPECT_NE(sum, journal::RegionSum(tag, nullptr, static_cast<int64_t>(tag.size() + 5000 + 128)));
    // A file with no tag in front: its size still counts, however the empty
    // front is held.
    Bytes empty, emptied = tag;
    // `emptied` may keep the tag's storage but has no bytes. An equal sum shows that only the
    // contents count.
    emptied.clear();
    EXPECT_NE(journal::RegionSum(empty, block.data(), 3000),
              journal::RegionSum(empty, block.data(), 3001));
    EXPECT_EQ(journal::RegionSum(empty, block.data(), 3000),
              journal::RegionSum(emptied, block.data(), 3000));
}

// CRC-32 bit by bit, the reference the journal's sums must equal: they are
// stored, so the way they are computed may change but never their values.
uint32_t ReferenceCrc(const Bytes& bytes) {
    // The standard reflected CRC-32. `0u - (crc & 1u)` is all ones when the low bit is set and
    // zero when it is not, so the polynomial is applied only then.
    uint32_t crc = 0xffffffffu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Head lengths from none to past 65536 bytes. The sum must equal the CRC of the size as eight
// bytes, then the head, then the block.
TEST(Journal, RegionSumIsTheCrcOfSizeHeadAndBlock) {
    const Bytes block = Cat({S("TAG"), Audio(125)});
    for (size_t headLength : {0, 1, 10, 2187, 70000}) {
        SCOPED_TRACE(headLength);
        const Bytes head = Audio(headLength);
        const int64_t size = static_cast<int64_t>(headLength) + 9000;
        Bytes sizeBytes;
        // Little-endian: for a head of 0 bytes the size is 9000 = 0x2328, giving bytes 0x28, 0x23
        // and six zeros.
        for (int i = 0; i < 8; ++i) sizeBytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
        EXPECT_EQ(journal::RegionSum(head, block.data(), size),
                  ReferenceCrc(Cat({sizeBytes, head, block})));
        // Given the head's sum from SumOf instead of its bytes, RegionSum must give the same
        // value. A null block leaves the block out of the CRC.
        EXPECT_EQ(journal::RegionSum(journal::SumOf(head), nullptr, size),
                  ReferenceCrc(Cat({sizeBytes, head})));
    }
}

}  // namespace

namespace {

// A run that ends before its run record is on disk leaves no journal that
// could pass for the last run.
// J3.
TEST(Journal, AJournalIsNeverSeenWithoutItsRunRecord) {
    // Every sync fails, so the run record never reaches the disk and Create must fail.
    TempDir dir;
    disk::faults::SetHook(
        [](disk::faults::Point point, int64_t) { return point == disk::faults::Point::Sync; });
    journal::JournalWriter failed;
    const disk::Outcome created = failed.Create(dir.Path(), NewRun(1, "apply", 0));
    // The hook is cleared before the next Create, which must succeed.
    disk::faults::SetHook(nullptr);
    EXPECT_FALSE(created);
    EXPECT_TRUE(journal::ListJournals(dir.Path()).empty());

    journal::JournalWriter next;
    ASSERT_TRUE(next.Create(dir.Path(), NewRun(2, "apply", 0)));
    // The failed creation used up no number and left no file, hidden or named.
    EXPECT_EQ(next.Number(), 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"run-000001.journal"});
}

}  // namespace
