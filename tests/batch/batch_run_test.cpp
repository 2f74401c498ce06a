// The batch run without its window: both passes, the grouped flush of files
// that must grow, and failures reported per file with the rest written.

#include "batch/batch_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "disk/fault_hooks.h"
#include "disk/file.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "shell/statement_trap.h"
#include "support/recording_trap.h"
#include "support/test_files.h"

using testfiles::Bytes;
using testfiles::ReadAll;
using testfiles::TempDir;
using testfiles::WriteAll;

namespace {

// The values both passes write: an ID3v1 title, and an ID3v2 title and artist, the artist holding
// characters outside Latin-1 that must read back unchanged from the ID3v2 tag.
batch::BatchRequest Request() {
    batch::BatchRequest request;
    request.v1.Title = "One";
    request.v2.Title = "Two";
    request.v2.Artist = "Ärtist 日本";
    return request;
}

// Installs a hook for one test and removes it afterwards.
struct HookGuard {
    // Only one hook is active at a time; the destructor clears it even when a failed ASSERT leaves
    // the test early, so the next test runs without faults.
    explicit HookGuard(disk::faults::Hook hook) { disk::faults::SetHook(hook); }
    ~HookGuard() { disk::faults::SetHook(nullptr); }
};

// Untagged files in a fresh folder; every one must grow to take its tag.
std::vector<std::string> BareFiles(const TempDir& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir.File("f" + std::to_string(i) + ".mp3"));
        // The index reaches Audio as a uint8_t, so in a 300-file folder it wraps from 255 back to
        // 0; the files need only be untagged.
        WriteAll(paths.back(), testfiles::Audio(3000, static_cast<uint8_t>(i)));
    }
    return paths;
}

}  // namespace

TEST(ApplyTags, WritesBothVersionsIntoEveryFileIncludingManyThatGrow) {
    TempDir dir;
    // More files than one flush group holds, so groups commit on the way.
    const std::vector<std::string> paths = BareFiles(dir, 300);
    // Collects each done count the progress callback receives; returning true from the callback
    // lets the run go on.
    std::vector<size_t> seen;
    const batch::BatchOutcome outcome =
        batch::ApplyTags(paths, Request(), [&](size_t done, size_t total) {
            seen.push_back(done);
            // The total counts one step per file per pass: 300 files times the ID3v1 and ID3v2
            // passes gives 600.
            EXPECT_EQ(total, 600u);
            return true;
        });
    EXPECT_TRUE(outcome.failures.empty());
    // One call per step, and the last one reports 600 of 600, so progress reaches the end.
    EXPECT_EQ(seen.size(), 600u);
    EXPECT_EQ(seen.back(), 600u);
    for (const std::string& path : paths) {
        id3::ID3Tag v1, v2;
        ASSERT_TRUE(id3::ReadID3v1(path, v1)) << path;
        ASSERT_TRUE(id3::ReadID3v2(path, v2)) << path;
        EXPECT_EQ(v1.Title, "One");
        EXPECT_EQ(v2.Title, "Two");
        EXPECT_EQ(v2.Artist, "Ärtist 日本");
    }
    // A file that grows goes through a new file in the same folder, so after every group has
    // committed the folder must hold just the 300 originals.
    EXPECT_EQ(dir.Names().size(), paths.size()) << "no new file left behind";
    // With no failures the message is the bare word, with no list appended.
    EXPECT_EQ(batch::DoneMessage(outcome), "Done.");
}

TEST(ApplyTags, StopsWhereProgressSaysSo) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 4);
    const Bytes last = ReadAll(paths[3]);
    // The callback says go on at done 1 and stop at done 2, so the first two files get their ID3v1
    // block, the third and fourth are never reached, and the ID3v2 pass does not start.
    batch::ApplyTags(paths, Request(), [](size_t done, size_t) { return done < 2; });
    id3::ID3Tag tag;
    EXPECT_TRUE(id3::ReadID3v1(paths[1], tag));
    EXPECT_FALSE(id3::ReadID3v1(paths[2], tag));
    EXPECT_FALSE(id3::ReadID3v2(paths[0], tag)) << "no second pass after a stop";
    // The fourth file, never reached, is byte-for-byte what it was.
    EXPECT_EQ(ReadAll(paths[3]), last);
}

TEST(ApplyTags, NothingChosenWritesNothingAndSaysDone) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 2);
    const Bytes before = ReadAll(paths[0]);
    batch::BatchRequest request = Request();
    // With neither version chosen the files stay byte-identical, and the run still ends with the
    // plain done message.
    request.writeV1 = request.writeV2 = false;
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request);
    EXPECT_EQ(ReadAll(paths[0]), before);
    EXPECT_EQ(batch::DoneMessage(outcome), "Done.");
}

TEST(ApplyTags, AFlushThatFailsLeavesEveryGrownFileAsItWasAndNamesThem) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 3);
    std::vector<Bytes> before;
    for (const auto& path : paths) before.push_back(ReadAll(path));
    batch::BatchRequest request = Request();
    // Only the ID3v2 pass runs, and each bare file must grow, so all three are grown files waiting
    // on a flush; the hook makes every sync fail.
    request.writeV1 = false;
    HookGuard guard(
        [](disk::faults::Point point, int64_t) { return point == disk::faults::Point::Sync; });
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request);

    // A failed flush is charged to every file that waited on it, in list order, each reason naming
    // the flush, and no file's bytes change.
    ASSERT_EQ(outcome.failures.size(), 3u);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(ReadAll(paths[i]), before[i]);
        EXPECT_EQ(outcome.failures[i].path, paths[i]);
        EXPECT_NE(outcome.failures[i].reason.find("flush"), std::string::npos)
            << outcome.failures[i].reason;
    }
    EXPECT_EQ(dir.Names().size(), paths.size()) << "no new file left behind";
}

TEST(ApplyTags, OneFailedReplacementIsReportedAndTheOthersAreWritten) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 3);
    const Bytes middle = ReadAll(paths[1]);
    batch::BatchRequest request = Request();
    request.writeV1 = false;
    // The second rename of the commit fails.
    static int renames;
    renames = 0;
    HookGuard guard([](disk::faults::Point point, int64_t) {
        // True only at the second rename, so of the three replacements in the commit only the
        // middle file's fails.
        return point == disk::faults::Point::Rename && ++renames == 2;
    });
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request);

    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, paths[1]);
    // The failed replacement leaves the middle file's old bytes, while the first and third carry
    // their new ID3v2 tags.
    EXPECT_EQ(ReadAll(paths[1]), middle);
    id3::ID3Tag tag;
    EXPECT_TRUE(id3::ReadID3v2(paths[0], tag));
    EXPECT_TRUE(id3::ReadID3v2(paths[2], tag));
    EXPECT_EQ(dir.Names().size(), paths.size()) << "no new file left behind";
    const std::string message = batch::DoneMessage(outcome);
    // rfind from position 0 tests a prefix: the message names the one path, with the reason of the
    // ID3v2 pass whose commit failed.
    EXPECT_EQ(message.rfind("Done.\n\n1 file could not be written:\n" + paths[1] + " (ID3v2: ", 0),
              0u)
        << message;
}

TEST(ApplyTags, AFileFailingInBothPassesCountsOnceWithBothReasons) {
    TempDir dir;
    std::vector<std::string> paths = BareFiles(dir, 1);
    paths.push_back(dir.File("missing.mp3"));
    // The missing file fails both passes; its two reasons are joined in one failure entry, ID3v1
    // first, and the real file still counts as written.
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, Request());
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.written, 1u);
    const std::string& reason = outcome.failures[0].reason;
    EXPECT_NE(reason.find("ID3v1: "), std::string::npos) << reason;
    EXPECT_NE(reason.find("; ID3v2: "), std::string::npos) << reason;
}

TEST(ApplyTags, AWriteThatRaisesInsideTheTrapIsReportedAndCountedAsNotWritten) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 3);
    // The second file's ID3v1 write raises (as an allocation that fails would).
    static int writes;
    writes = 0;
    HookGuard guard([](disk::faults::Point point, int64_t) -> bool {
        if (point == disk::faults::Point::Write && ++writes == 2)
            throw std::runtime_error("out of memory");
        return false;
    });
    batch::BatchRequest request = Request();
    request.writeV2 = false;
    testsupport::RecordingTrap trap;  // what the window's trap would show
    // The empty braces leave out the progress callback. The trap receives the thrown message with
    // kBlockWriteLine once; the run records the throw against that file and goes on to the third.
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request, {}, &trap);

    ASSERT_EQ(trap.reports.size(), 1u);
    EXPECT_EQ(trap.reports[0],
              (std::pair<std::string, int>{"out of memory", batch::kBlockWriteLine}));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, paths[1]);
    EXPECT_EQ(outcome.failures[0].reason, "ID3v1: out of memory");
    // Written counts files that took their tags: 3 listed minus the 1 that threw.
    EXPECT_EQ(outcome.written, 2u);
    EXPECT_EQ(batch::DoneMessage(outcome).rfind("Done.\n\n1 file could not be written:\n", 0), 0u);
}

// The same file named twice in a list that grows it: the second write waits
// for the first to be in place, then finds room in the tag it left.
TEST(ApplyTags, TheSameFileTwiceIsWrittenToTheSameResult) {
    TempDir other;
    // One file written once in another folder gives the expected bytes; BareFiles gives index 0
    // the same audio in both folders, so the results compare directly.
    const std::vector<std::string> single = BareFiles(other, 1);
    ASSERT_TRUE(batch::ApplyTags(single, Request()).failures.empty());
    const Bytes once = ReadAll(single[0]);

    // Three ways to name one file twice: the same path string, a symbolic link beside its target,
    // and two hard links to one inode.
    enum class Twice { SamePath, LinkAndTarget, HardLinks };
    for (Twice twice : {Twice::SamePath, Twice::LinkAndTarget, Twice::HardLinks}) {
        SCOPED_TRACE(static_cast<int>(twice));
        TempDir dir;
        const std::string path = BareFiles(dir, 1)[0];
        const std::string second = twice == Twice::SamePath ? path : dir.File("second.mp3");
        if (twice == Twice::LinkAndTarget) {
            ASSERT_EQ(::symlink(path.c_str(), second.c_str()), 0);
        }
        if (twice == Twice::HardLinks) {
            ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
        }
        const batch::BatchOutcome outcome = batch::ApplyTags({path, second}, Request());
        // gtest streams the message only when the expectation fails, so failures[0] is read only
        // when a failure exists.
        EXPECT_TRUE(outcome.failures.empty()) << outcome.failures[0].reason;
        // Both names show the once-written bytes: the second write reused the tag the first left
        // and added no second tag or block.
        EXPECT_EQ(ReadAll(path), once);
        EXPECT_EQ(ReadAll(second), once);
    }
}

// An ID3v2 header whose size runs 14 bytes past the end of the file.
// The ID3v1 pass appends a block, which the ID3v2 pass must not take for the
// old tag's space.
TEST(ApplyTags, ATagSizePastTheEndKeepsTheNewID3v1BlockLast) {
    TempDir dir;
    const std::string path = dir.File("r.mp3");
    // Header and 1000 bytes of audio make 1010 bytes, while the header claims 1014 bytes after its
    // own 10, ending at 1024, 14 bytes past the end.
    const Bytes old = testfiles::Cat({testfiles::Header(3, 0, 1014), testfiles::Audio(1000)});
    WriteAll(path, old);
    const batch::BatchOutcome outcome = batch::ApplyTags({path}, Request());
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures[0].reason;

    const Bytes file = ReadAll(path);
    id3::ID3Tag v1, v2;
    ASSERT_TRUE(id3::ReadID3v1(path, v1));
    ASSERT_TRUE(id3::ReadID3v2(path, v2));
    EXPECT_EQ(v1.Title, "One");
    EXPECT_EQ(v2.Title, "Two");
    // The expected layout is a 2058-byte new ID3v2 tag, then every old byte including the bad
    // header, then a 128-byte ID3v1 block: 2058 + 1010 + 128 = 3196 bytes.
    ASSERT_EQ(file.size(), 2058 + old.size() + 128);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), file.begin() + 2058));

    // A second run finds both tags and rewrites them where they are.
    EXPECT_TRUE(batch::ApplyTags({path}, Request()).failures.empty());
    // Byte-identical after the second run: the rewrite found both tags where they were and grew
    // nothing.
    EXPECT_EQ(ReadAll(path), file);
}

// Some of the process's descriptors are taken (by a window, say), so the
// batch's group of open new files meets the limit before it is full: what
// waits is committed and the file that met the limit is written after all.
TEST(ApplyTags, FilesThatMeetTheDescriptorLimitAreWrittenAfterACommit) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 60);
    // The descriptor limit is set in a child process so the test process keeps its own; the child
    // reports only through its exit code.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 64 descriptors in all, with 40 taken by /dev/null on top of those already open, leaves
        // fewer than 24 for the batch's 60 files.
        const rlimit limit{64, 64};
        // _exit skips exit handlers and gtest's teardown in the child; code 2 or 3 marks a failed
        // setup, 1 a file not written.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        for (int i = 0; i < 40; ++i)
            if (::open("/dev/null", O_RDONLY) < 0) ::_exit(3);
        const batch::BatchOutcome outcome = batch::ApplyTags(paths, Request());
        ::_exit(outcome.failures.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: some files were not written";
    // The parent checks the files themselves: each carries the ID3v2 title, and no new file is
    // left in the folder.
    for (const std::string& path : paths) {
        id3::ID3Tag v2;
        ASSERT_TRUE(id3::ReadID3v2(path, v2)) << path;
        EXPECT_EQ(v2.Title, "Two");
    }
    EXPECT_EQ(dir.Names().size(), paths.size()) << "no new file left behind";
}

TEST(ApplyTags, AFailedWriteWhoseUndoFailsIsReportedAsPossiblyDamaged) {
    TempDir dir;
    const std::string path = dir.File("tagged.mp3");
    // A tag with room for the new one: written in place.
    WriteAll(path,
             testfiles::Cat(
                 {testfiles::Tag(3, testfiles::Frame23("TPE1", testfiles::Latin1Text("Old")), 3000),
                  testfiles::Audio(3000)}));
    // The existing tag has room for the new one, so the ID3v2 write goes in place with no new
    // file.
    batch::BatchRequest request = Request();
    request.writeV1 = false;
    HookGuard guard([](disk::faults::Point point, int64_t) {
        return point == disk::faults::Point::Write;  // the write and its undo
    });
    const batch::BatchOutcome outcome = batch::ApplyTags({path}, request);
    ASSERT_EQ(outcome.failures.size(), 1u);
    // damaged marks a failure whose write and undo both failed; the message says so in its
    // headline and again after the reason.
    EXPECT_TRUE(outcome.failures[0].damaged);
    const std::string message = batch::DoneMessage(outcome);
    EXPECT_EQ(message.rfind("Done.\n\n1 file could not be written and its tag may be damaged:\n" +
                                path + " (ID3v2: cannot write: ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("the file's tag may be damaged)"), std::string::npos) << message;
}

TEST(DoneMessage, NamesTheFirstFewAndCountsTheRest) {
    batch::BatchOutcome outcome;
    outcome.files = 9;
    for (int i = 0; i < 7; ++i) outcome.failures.push_back({"/m/" + std::to_string(i), "why"});
    // With a limit of 2 the first two failures are named and the other 7 - 2 = 5 are counted.
    EXPECT_EQ(batch::DoneMessage(outcome, 2),
              "Done.\n\n7 files could not be written:\n/m/0 (why)\n/m/1 (why)\n... and 5 more.");
}

TEST(DoneMessage, NamesFilesThatMayBeDamagedFirst) {
    batch::BatchOutcome outcome;
    outcome.files = 9;
    for (int i = 0; i < 7; ++i)
        outcome.failures.push_back({"/m/" + std::to_string(i), "why", i == 4 || i == 6});
    // The damaged entries /m/4 and /m/6 come first, then list order fills the limit of 3 with
    // /m/0, leaving 7 - 3 = 4 counted.
    EXPECT_EQ(batch::DoneMessage(outcome, 3),
              "Done.\n\n7 files could not be written; the tag of 2 of them may be damaged:\n"
              "/m/4 (why)\n/m/6 (why)\n/m/0 (why)\n... and 4 more.");
}
