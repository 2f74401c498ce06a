// What the writers do when the file system fails them or is unusual: failed
// writes, a process killed while a file grows, files over 4 GiB, FIFOs,
// symbolic links, permissions and folders that cannot be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "disk/fault_hooks.h"
#include "disk/file.h"
#include "disk/replace.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "id3/id3v2_writer.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;
using disk::faults::Point;

// One mebibyte, 1048576 bytes. It sizes the audio so that growth needs several copy pieces, and it
// places the kill thresholds inside the copy.
constexpr size_t kMiB = 1 << 20;

// ---------------------------------------------------------------------------
// Injected failures: the nth call at one point of the file layer fails.

Point gFailPoint = Point::Write;
// Which call at gFailPoint fails, counted from 1. Each case sets it before the hook is installed.
int gFailAt = 1;
// Calls seen at gFailPoint so far. It is reset to 0 before each faulted run so the count starts
// fresh.
int gCalls = 0;

// A true return makes the file-layer call fail. Only calls at gFailPoint are counted, and only the
// call that brings the count to gFailAt fails. With gFailAt 2, the first write passes (count 1),
// the second fails (count 2) and a third passes again (count 3). The int64_t argument is ignored.
bool FailNth(Point point, int64_t) {
    if (point != gFailPoint) return false;
    return ++gCalls == gFailAt;
}

// Which writer runs and how the file looks before it: a v2 tag rewritten within its padding, the
// same with a larger tag, a v2 tag that must grow and copy the audio, a v1 block overwritten at
// the end, or a v1 block appended to bare audio.
enum class Op { InPlaceV2, InPlaceBigV2, GrowV2, OverwriteV1, AppendV1 };

// One table row. The name labels the test, and the failure strikes the nth call at point while op
// runs.
struct FaultCase {
    const char* name;
    Op op;
    Point point;
    int nth;
};

// Lets gtest print a case by its name instead of its raw bytes in test names and failure messages.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Each test gets a fresh TempDir. TearDown clears the hook even when an assertion ends the test
// early, so no fault stays armed for the next case.
class FaultTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void TearDown() override { disk::faults::SetHook(nullptr); }

    // Writes the same artist and title every time. The two v1 ops go through WriteID3v1 and the
    // rest through WriteID3v2, so the clean retry repeats exactly the write that failed.
    disk::Outcome Run(Op op) {
        id3::ID3Tag tag;
        tag.Artist = "New artist";
        tag.Title = "New title";
        if (op == Op::OverwriteV1 || op == Op::AppendV1) return id3::WriteID3v1(path, tag);
        return id3::WriteID3v2(path, tag);
    }

    TempDir dir;
    // Members initialise in declaration order, so dir exists before dir.File is called here.
    std::string path = dir.File("song.mp3");
};

TEST_P(FaultTest, FailedWriteLeavesTheFileAsItWas) {
    const FaultCase& c = GetParam();
    // In place: a tag of 2025 bytes, and one larger than the engine's first read.
    const size_t padding = c.op == Op::InPlaceV2 ? 2000 : c.op == Op::InPlaceBigV2 ? 20000 : 0;
    // The old v2 tag holds one TPE1 frame plus the chosen padding. The grow case gets no padding.
    const Bytes oldTag = Tag(3, Frame23("TPE1", Latin1Text("Old")), padding);
    // 3 + 9 + 115 + 1 bytes: the 128-byte v1 block that the overwrite case starts with.
    const Bytes block = Cat({S("TAG"), S("Old title"), Zeros(115), B({255})});
    // Growth copies in 1 MiB pieces at most: 2.5 MiB of audio takes several
    // writes, so a failure can strike in the middle of the copy.
    const Bytes audio = Audio(c.op == Op::GrowV2 ? 5 * kMiB / 2 : 3000);
    // The layout each op expects: a v2 tag then audio, audio then a v1 block, or audio alone for
    // the append.
    Bytes before;
    switch (c.op) {
        case Op::InPlaceV2:
        case Op::InPlaceBigV2:
        case Op::GrowV2:
            before = Cat({oldTag, audio});
            break;
        case Op::OverwriteV1:
            before = Cat({audio, block});
            break;
        case Op::AppendV1:
            before = audio;
            break;
    }
    WriteAll(path, before);

    // The counter is armed before the hook is installed, so the first counted call is call 1.
    gFailPoint = c.point;
    gFailAt = c.nth;
    gCalls = 0;
    disk::Outcome failed;
    {
        // The scoped hook is removed at the closing brace, before the checks and the clean retry
        // below.
        ScopedFaultHook hook(FailNth);
        failed = Run(c.op);
        EXPECT_FALSE(failed);
    }
    // gCalls counts every call at the point. A value below nth means the write finished without
    // reaching the injected call, and the case proved nothing.
    EXPECT_GE(gCalls, c.nth) << "the failure was never injected";
    EXPECT_FALSE(failed.Reason().empty());
    // The writer must report that the file was not harmed; the byte comparison on the next line
    // checks that claim.
    EXPECT_FALSE(failed.MayHaveDamagedFile()) << failed.Reason();
    EXPECT_TRUE(ReadAll(path) == before) << "the file changed";
    // Growth works through another file in the same folder, and only the song may remain after the
    // failure.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.mp3"}) << "a temporary file was left";

    // Without the failure the same write goes through.
    const disk::Outcome done = Run(c.op);
    EXPECT_TRUE(done) << done.Reason();
    // This proves the write really changes the file, so the unchanged file above shows a rollback
    // and not a write that did nothing.
    EXPECT_FALSE(ReadAll(path) == before);
}

// GrowV2 copies 2.5 MiB in pieces of at most 1 MiB. Its writes are the head (1) and pieces of 1, 1
// and 0.5 MiB (2 to 4). The Sync, Rename and Link rows fail the first call at those later steps.
// The lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultTest,
    ::testing::Values(FaultCase{"InPlaceV2Write", Op::InPlaceV2, Point::Write, 1},
                      FaultCase{"InPlaceBigV2Write", Op::InPlaceBigV2, Point::Write, 1},
                      FaultCase{"OverwriteV1Write", Op::OverwriteV1, Point::Write, 1},
                      FaultCase{"AppendV1Write", Op::AppendV1, Point::Write, 1},
                      FaultCase{"GrowV2HeadWrite", Op::GrowV2, Point::Write, 1},
                      FaultCase{"GrowV2FirstCopyWrite", Op::GrowV2, Point::Write, 2},
                      FaultCase{"GrowV2LastCopyWrite", Op::GrowV2, Point::Write, 4},
                      FaultCase{"GrowV2Sync", Op::GrowV2, Point::Sync, 1},
                      FaultCase{"GrowV2Rename", Op::GrowV2, Point::Rename, 1},
                      FaultCase{"GrowV2Link", Op::GrowV2, Point::Link, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A write in place that fails, and whose undo fails too: the file may be left
// half old, half new, and the failure must say so.

bool FailEveryWriteAndTruncate(Point point, int64_t) {
    // Fails both the write and the truncate that would restore the file, so no undo can succeed.
    return point == Point::Write || point == Point::Truncate;
}

// Covers the three writes that change the song file itself: the padded v2 rewrite, the v1
// overwrite and the v1 append.
TEST(FailedUndo, SaysTheTagMayBeDamaged) {
    struct Case {
        const char* name;
        Op op;
    };
    const Case cases[] = {{"InPlaceV2", Op::InPlaceV2},
                          {"OverwriteV1", Op::OverwriteV1},
                          {"AppendV1", Op::AppendV1}};  // the undo cuts the file back
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("song.mp3");
        const Bytes audio = Audio(3000);
        const Bytes block = Cat({S("TAG"), S("Old title"), Zeros(115), B({255})});
        // The same starting layouts as the fault table: a padded v2 tag plus audio, audio plus a
        // v1 block, or bare audio.
        WriteAll(path, c.op == Op::InPlaceV2
                           ? Cat({Tag(3, Frame23("TPE1", Latin1Text("Old")), 2000), audio})
                       : c.op == Op::OverwriteV1 ? Cat({audio, block})
                                                 : audio);
        id3::ID3Tag tag;
        tag.Artist = "New artist";
        disk::Outcome failed;
        {
            ScopedFaultHook hook(FailEveryWriteAndTruncate);
            failed =
                c.op == Op::InPlaceV2 ? id3::WriteID3v2(path, tag) : id3::WriteID3v1(path, tag);
        }
        EXPECT_FALSE(failed);
        // Unlike in FaultTest the flag must be set here, and the reason must carry the warning in
        // these exact words.
        EXPECT_TRUE(failed.MayHaveDamagedFile());
        EXPECT_NE(failed.Reason().find("the file's tag may be damaged"), std::string::npos)
            << failed.Reason();
    }
}

// ---------------------------------------------------------------------------
// A file that another program changes while its tag grows is not replaced:
// the new file lacks what that program did. It is reported and left as the
// other program made it.

std::string gChangedPath;
// Which outside change ChangeAtFlush makes. It is a global because the hook is a plain function.
enum class Change { Append, ReplaceByRename, Chmod } gChange;

// At a Sync call, acts as another program touching the original path, then returns false so the
// sync itself succeeds. The writer has to notice the change on its own before it replaces the
// file.
bool ChangeAtFlush(Point point, int64_t) {
    if (point != Point::Sync) return false;
    switch (gChange) {
        case Change::Append: {
            std::ofstream(gChangedPath, std::ios::binary | std::ios::app) << "appended";
            break;
        }
        case Change::ReplaceByRename:
            // Writes a sibling file and renames it over the path, the way an editor saving
            // atomically would. The path then names a different file with new content.
            WriteAll(gChangedPath + ".saved", S("saved by an editor"));
            ::rename((gChangedPath + ".saved").c_str(), gChangedPath.c_str());
            break;
        // Only the mode changes and the content stays, yet the write is still expected to be
        // refused.
        case Change::Chmod:
            ::chmod(gChangedPath.c_str(), 0600);
            break;
    }
    return false;
}

// Each change is tried alone and in a ReplaceBatch. In a batch the replacement waits for Commit,
// and failures are collected per path.
TEST(Growth, FileChangedWhileItGrowsIsLeftAsTheOtherProgramMadeIt) {
    struct Case {
        const char* name;
        Change change;
        bool batch;
    };
    const Case cases[] = {
        {"Append", Change::Append, false},
        {"AppendInBatch", Change::Append, true},
        {"ReplaceByRenameInBatch", Change::ReplaceByRename, true},
        {"ChmodInBatch", Change::Chmod, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        gChangedPath = dir.File("song.mp3");
        gChange = c.change;
        WriteAll(gChangedPath, Audio(5000));
        // Starting at 0644 makes the Chmod case's 0600 a real change.
        ASSERT_EQ(::chmod(gChangedPath.c_str(), 0644), 0);
        id3::ID3Tag tag;
        tag.Title = "Grown";

        disk::Outcome outcome;
        {
            ScopedFaultHook hook(ChangeAtFlush);
            if (c.batch) {
                disk::ReplaceBatch batch;
                // In a batch, Write only queues the replacement; its success says nothing yet
                // about the commit.
                const disk::Outcome added = id3::ID3v2Writer(tag).Write(gChangedPath, &batch);
                ASSERT_TRUE(added) << added.Reason();
                batch.Commit();
                const auto failures = batch.TakeFailures();
                // Exactly one failure, for this path. It is wrapped in an Outcome so both branches
                // share the checks below.
                ASSERT_EQ(failures.size(), 1u);
                EXPECT_EQ(failures[0].path, gChangedPath);
                outcome = disk::Outcome::Failure(failures[0].reason);
            } else {
                outcome = id3::WriteID3v2(gChangedPath, tag);
            }
        }
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.Reason(), "changed while it was being written");
        const Bytes now = ReadAll(gChangedPath);
        switch (c.change) {
            case Change::Append:
                EXPECT_TRUE(now == Cat({Audio(5000), S("appended")}));
                break;
            case Change::ReplaceByRename:
                EXPECT_TRUE(now == S("saved by an editor"));
                break;
            case Change::Chmod: {
                EXPECT_TRUE(now == Audio(5000));
                struct stat st {};
                ASSERT_EQ(::stat(gChangedPath.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                break;
            }
        }
        // The new file built for the growth must be removed, not left beside the song.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.mp3"}) << "a new file was left";
    }
}

// ---------------------------------------------------------------------------
// A process killed while a file grows leaves the old file, complete.

Point gKillPoint = Point::Write;
// The kill fires once the hook's byte argument is past this value. With -1, any value of zero or
// more triggers it.
int64_t gKillAfter = 0;
// true raises SIGKILL, which nothing can catch. false calls _exit(42), which also skips
// destructors and atexit handlers, but the parent sees a normal exit.
bool gKillHard = true;

// Ends the process at the first call at gKillPoint whose byte count is past gKillAfter. Until then
// it returns false, so no call fails.
bool KillAt(Point point, int64_t bytesAfter) {
    if (point == gKillPoint && bytesAfter > gKillAfter) {
        if (gKillHard) ::raise(SIGKILL);
        ::_exit(42);
    }
    return false;
}

TEST(GrowthCrash, KilledProcessLeavesTheOldFile) {
    struct Case {
        const char* name;
        Point point;
        int64_t after;
        bool hard;
    };
    // The copy cases stop after 1.5 MiB or 1 MiB of the 3 MiB audio. With -1, the Sync and Rename
    // cases stop at their first call.
    const Case cases[] = {
        {"DuringCopy", Point::Write, static_cast<int64_t>(3 * kMiB / 2), true},
        {"ExitDuringCopy", Point::Write, static_cast<int64_t>(kMiB), false},
        {"BeforeFlush", Point::Sync, -1, true},
        {"BeforeRename", Point::Rename, -1, true},
    };
    // 3 MiB of audio behind a small tag, so growth copies in several pieces and a kill can land
    // mid-copy.
    const Bytes before = Cat({Tag(3, Frame23("TPE1", Latin1Text("Old"))), Audio(3 * kMiB)});
    id3::ID3Tag tag;
    tag.Artist = "New artist";

    // What a completed write gives, for the message below.
    TempDir reference;
    // A full write in a separate folder gives the finished bytes. It runs before any fork, with no
    // hook set.
    WriteAll(reference.File("song.mp3"), before);
    ASSERT_TRUE(id3::WriteID3v2(reference.File("song.mp3"), tag));
    const Bytes after = ReadAll(reference.File("song.mp3"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("song.mp3");
        WriteAll(path, before);
        gKillPoint = c.point;
        gKillAfter = c.after;
        gKillHard = c.hard;
        // The write runs in a child so that the kill ends only the child; the parent then inspects
        // the file.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set only in the child, after the fork, so the parent's own file calls stay unhooked.
            disk::faults::SetHook(KillAt);
            (void)id3::WriteID3v2(path, tag);
            ::_exit(0);  // not reached when the hook fires
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must have died the way the case meant, or the hook never fired.
        if (c.hard) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "status " << status;
        }
        const Bytes now = ReadAll(path);
        // Accepts either whole file and shows the size if neither matches. The next check narrows
        // this to the old file.
        EXPECT_TRUE(now == before || now == after) << "size " << now.size();
        // Every point above comes before the rename: the old file stays.
        EXPECT_TRUE(now == before);
    }
}

// ---------------------------------------------------------------------------
// Files over 4 GiB are addressed at their true end.

TEST(LargeFile, SparseFileOver4GiB) {
    TempDir dir;
    const std::string path = dir.File("big.mp3");
    // 2^32 + 1000 bytes, so the end of the file lies past what a 32-bit offset can reach.
    const int64_t size = (int64_t{1} << 32) + 1000;
    // An ID3v2 tag of 4106 bytes at the start, a marker near the end.
    WriteAll(path, Tag(3, Frame23("TPE1", Latin1Text("Old")), 4096 - 15));
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // ftruncate extends the file sparsely, so no 4 GiB are actually written. File systems with
        // a smaller size limit skip the test.
        if (::ftruncate(fd, size) != 0) {
            ::close(fd);
            GTEST_SKIP() << "the file system holds no file of this size";
        }
        // MARK fills the last four bytes, just before where the v1 block will go.
        ASSERT_EQ(::pwrite(fd, "MARK", 4, size - 4), 4);
        ::close(fd);
    }

    id3::ID3Tag tag;
    tag.Title = "Big";
    tag.Artist = "Huge";
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    // There is no v1 block yet, so the first write appends 128 bytes at the true end.
    EXPECT_EQ(SizeOf(path), size + 128);
    id3::ID3Tag v1;
    ASSERT_TRUE(id3::ReadID3v1(path, v1));
    EXPECT_EQ(v1.Title, "Big");
    ASSERT_TRUE(id3::WriteID3v1(path, tag));  // overwritten, not appended again
    EXPECT_EQ(SizeOf(path), size + 128);

    // The ID3v2 tag has room: rewritten in place, the 4 GiB are not copied.
    ASSERT_TRUE(id3::WriteID3v2(path, tag));
    // The size is unchanged: the v2 tag was rewritten within its padding and the v1 block stays in
    // place.
    EXPECT_EQ(SizeOf(path), size + 128);
    id3::ID3Tag v2;
    ASSERT_TRUE(id3::ReadID3v2(path, v2));
    EXPECT_EQ(v2.Artist, "Huge");

    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Five bytes, zeroed, so the four bytes read form a terminated string for EXPECT_STREQ.
    char mark[5] = {};
    EXPECT_EQ(::pread(fd, mark, 4, size - 4), 4);
    ::close(fd);
    // The marker is still at size - 4, so the audio was not shifted and the v1 block sits after
    // it.
    EXPECT_STREQ(mark, "MARK");
}

// ---------------------------------------------------------------------------
// Only regular files are opened: a FIFO would block the open until a writer
// comes, a folder cannot be a song.

TEST(NotARegularFile, RefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    alarm(20);  // a blocked open fails the run instead of hanging it
    // A FIFO, the folder itself and a missing file. Each must fail for both reads and both writes.
    for (const std::string& path : {fifo, dir.Path(), dir.File("missing.mp3")}) {
        SCOPED_TRACE(path);
        id3::ID3Tag tag;
        tag.Artist = "A";

        EXPECT_FALSE(id3::ReadID3v1(path, tag));
        EXPECT_FALSE(id3::ReadID3v2(path, tag));
        const disk::Outcome v1 = id3::WriteID3v1(path, tag);
        const disk::Outcome v2 = id3::WriteID3v2(path, tag);
        EXPECT_FALSE(v1);
        EXPECT_FALSE(v2);
        EXPECT_FALSE(v1.Reason().empty());
        EXPECT_FALSE(v2.Reason().empty());
        // Failed reads leave the tag as it was.
        EXPECT_EQ(tag.Artist, "A");
    }
    // Cancels the pending alarm so that SIGALRM cannot end a later test.
    alarm(0);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    // The FIFO is still there and has not been replaced by a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---------------------------------------------------------------------------
// Links, permissions and owner survive a growing write.

TEST(Growth, SymbolicLinkStaysALinkAndTargetKeepsModeAndOwner) {
    // Link and target sit in different folders, so the write has to reach the target's folder
    // through the link.
    TempDir music, links;
    const std::string target = music.File("real.mp3");
    const std::string link = links.File("link.mp3");
    const Bytes audio = Audio(5000);
    WriteAll(target, audio);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Changing the owner needs root; without root only the mode is checked.
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    id3::ID3Tag tag;
    tag.Artist = "Linked";
    std::string why;
    const disk::Outcome written = id3::WriteID3v2(link, tag);
    ASSERT_TRUE(written) << written.Reason();

    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    // The path is still a symbolic link, not a regular file put in its place.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // No other file is left in either folder.
    EXPECT_EQ(links.Names(), std::vector<std::string>{"link.mp3"});
    EXPECT_EQ(music.Names(), std::vector<std::string>{"real.mp3"});

    const Bytes file = ReadAll(target);
    // 2058 bytes of new tag precede the audio, and the audio is unchanged after it.
    ASSERT_EQ(file.size(), 2058 + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 2058));
    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v2(link, back));
    EXPECT_EQ(back.Artist, "Linked");

    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The 0640 mode set before the write is kept on the target.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

TEST(Growth, ExtendedAttributesAndAccessListsAreKept) {
    TempDir music;
    const std::string path = music.File("tagged.mp3");
    WriteAll(path, Audio(4000));
    const std::string value = "kept";
    if (::setxattr(path.c_str(), "user.marlitune.note", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    // An access list granting one more user read access: the system keeps it
    // as an attribute (POSIX ACL, version 2, owner/user/group/mask/other).
    const uint8_t acl[] = {2,    0, 0, 0,                           // version
                           1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // owner rw-
                           2,    0, 4, 0, 0xe8, 0x03, 0,    0,      // user 1000 r--
                           4,    0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // group r--
                           0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // mask r--
                           0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};  // other ---
    // ACLs may be unsupported or refused; in that case only the user attribute is checked.
    const bool withAcl =
        ::setxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;

    id3::ID3Tag tag;
    tag.Title = "Grown";
    const disk::Outcome written = id3::WriteID3v2(path, tag);
    ASSERT_TRUE(written) << written.Reason();
    // The size shows the growth path ran, so the attributes had to come through a growing write.
    ASSERT_EQ(testfiles::SizeOf(path), 4000 + 2058) << "the file grew";

    // The buffer is larger than the 4-byte value; getxattr returns the value's length.
    char got[16] = {};
    ASSERT_EQ(::getxattr(path.c_str(), "user.marlitune.note", got, sizeof got),
              static_cast<ssize_t>(value.size()));
    EXPECT_EQ(std::string(got, value.size()), value);
    if (withAcl) {
        uint8_t back[sizeof acl] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "system.posix_acl_access", back, sizeof back),
                  static_cast<ssize_t>(sizeof acl));
        EXPECT_TRUE(std::equal(std::begin(acl), std::end(acl), back));
    }
}

TEST(Growth, ReadOnlyFileIsWrittenAndLeftOwnerWritable) {
    // Both the growing v2 write and the v1 append are tried on a file with mode 0444.
    for (bool v2 : {true, false}) {
        SCOPED_TRACE(v2 ? "ID3v2 growth" : "ID3v1 append");
        TempDir dir;
        const std::string path = dir.File("song.mp3");
        WriteAll(path, Audio(3000));
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        id3::ID3Tag tag;
        tag.Artist = "RO";
        ASSERT_TRUE(v2 ? id3::WriteID3v2(path, tag) : id3::WriteID3v1(path, tag));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The write succeeds and the file ends with mode 0644: the owner gains write access and
        // the read-only mode is not restored.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        id3::ID3Tag back;
        ASSERT_TRUE(v2 ? id3::ReadID3v2(path, back) : id3::ReadID3v1(path, back));
        EXPECT_EQ(back.Artist, "RO");
    }
}

// ---------------------------------------------------------------------------
// A folder in which no file can be created or renamed: growth has nowhere to
// put the new file and must fail cleanly; in-place writes still work.

class ImmutableFolder {
  public:
    // Sets the immutable flag at once; ok_ records whether that worked.
    explicit ImmutableFolder(std::string path) : path_(std::move(path)) { ok_ = SetFlag(true); }
    // Clears the flag only if it was set, so the enclosing TempDir can delete the folder. lock is
    // declared after dir, so this destructor runs first.
    ~ImmutableFolder() {
        if (ok_) SetFlag(false);
    }
    bool ok() const { return ok_; }

  private:
    // Reads the folder's inode flags and changes only FS_IMMUTABLE_FL, keeping the others. It
    // returns false if the folder cannot be opened or either ioctl fails, as setting the flag does
    // without the needed privilege.
    bool SetFlag(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string path_;
    bool ok_ = false;
};

TEST(Growth, FolderThatCannotBeWritten) {
    TempDir dir;
    const std::string folder = dir.File("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/song.mp3";
    const Bytes before = Cat({Tag(3, Frame23("TPE1", Latin1Text("Old"))), Audio(4000)});
    WriteAll(path, before);

    // From here on, no entry in the folder can be created, removed or renamed, while the file
    // inside stays writable.
    ImmutableFolder lock(folder);
    if (!lock.ok()) GTEST_SKIP() << "the file system or this user cannot make a folder immutable";

    id3::ID3Tag tag;
    tag.Artist = "Needs more room";
    // Growth would need a new file in the folder, so the write is refused and the file is left
    // byte for byte as it was.
    const disk::Outcome refused = id3::WriteID3v2(path, tag);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.Reason().empty());
    EXPECT_TRUE(ReadAll(path) == before);

    // Writing inside the file needs no change to the folder.
    const disk::Outcome v1 = id3::WriteID3v1(path, tag);
    ASSERT_TRUE(v1) << v1.Reason();
    // The v1 block is appended inside the existing file, 128 bytes, with no change to the folder.
    EXPECT_EQ(SizeOf(path), static_cast<int64_t>(before.size()) + 128);
}

}  // namespace
