// The batch run without its window: both passes, the grouped flush of files
// that must grow, and failures reported per file with the rest written.

#include "batch/batch_run.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <utility>

#include "id3/fault_hooks.h"
#include "id3/file.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "shell/statement_trap.h"
#include "support/test_files.h"

using testfiles::Bytes;
using testfiles::ReadAll;
using testfiles::TempDir;
using testfiles::WriteAll;

namespace {

batch::BatchRequest Request() {
    batch::BatchRequest request;
    request.v1.Title = "One";
    request.v2.Title = "Two";
    request.v2.Artist = "Ärtist 日本";
    return request;
}

// Installs a hook for one test and removes it afterwards.
struct HookGuard {
    explicit HookGuard(id3::faults::Hook hook) { id3::faults::SetHook(hook); }
    ~HookGuard() { id3::faults::SetHook(nullptr); }
};

// Untagged files in a fresh folder; every one must grow to take its tag.
std::vector<std::string> BareFiles(const TempDir& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir.File("f" + std::to_string(i) + ".mp3"));
        WriteAll(paths.back(), testfiles::Audio(3000, static_cast<uint8_t>(i)));
    }
    return paths;
}

}  // namespace

TEST(ApplyTags, WritesBothVersionsIntoEveryFileIncludingManyThatGrow) {
    TempDir dir;
    // More files than one flush group holds, so groups commit on the way.
    const std::vector<std::string> paths = BareFiles(dir, 300);
    std::vector<size_t> seen;
    const batch::BatchOutcome outcome =
        batch::ApplyTags(paths, Request(), [&](size_t done, size_t total) {
            seen.push_back(done);
            EXPECT_EQ(total, 600u);
            return true;
        });
    EXPECT_TRUE(outcome.failures.empty());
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
    EXPECT_EQ(dir.Names().size(), paths.size()) << "no new file left behind";
    EXPECT_EQ(batch::DoneMessage(outcome), "Done.");
}

TEST(ApplyTags, StopsWhereProgressSaysSo) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 4);
    const Bytes last = ReadAll(paths[3]);
    batch::ApplyTags(paths, Request(), [](size_t done, size_t) { return done < 2; });
    id3::ID3Tag tag;
    EXPECT_TRUE(id3::ReadID3v1(paths[1], tag));
    EXPECT_FALSE(id3::ReadID3v1(paths[2], tag));
    EXPECT_FALSE(id3::ReadID3v2(paths[0], tag)) << "no second pass after a stop";
    EXPECT_EQ(ReadAll(paths[3]), last);
}

TEST(ApplyTags, NothingChosenWritesNothingAndSaysDone) {
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 2);
    const Bytes before = ReadAll(paths[0]);
    batch::BatchRequest request = Request();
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
    request.writeV1 = false;
    HookGuard guard(
        [](id3::faults::Point point, int64_t) { return point == id3::faults::Point::Sync; });
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request);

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
    HookGuard guard([](id3::faults::Point point, int64_t) {
        return point == id3::faults::Point::Rename && ++renames == 2;
    });
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request);

    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, paths[1]);
    EXPECT_EQ(ReadAll(paths[1]), middle);
    id3::ID3Tag tag;
    EXPECT_TRUE(id3::ReadID3v2(paths[0], tag));
    EXPECT_TRUE(id3::ReadID3v2(paths[2], tag));
    EXPECT_EQ(dir.Names().size(), paths.size()) << "no new file left behind";
    const std::string message = batch::DoneMessage(outcome);
    EXPECT_EQ(message.rfind("Done.\n\n1 file could not be written:\n" + paths[1] + " (ID3v2: ", 0),
              0u)
        << message;
}

TEST(ApplyTags, AFileFailingInBothPassesCountsOnceWithBothReasons) {
    TempDir dir;
    std::vector<std::string> paths = BareFiles(dir, 1);
    paths.push_back(dir.File("missing.mp3"));
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, Request());
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.FilesWritten(), 1u);
    const std::string& reason = outcome.failures[0].reason;
    EXPECT_NE(reason.find("ID3v1: "), std::string::npos) << reason;
    EXPECT_NE(reason.find("; ID3v2: "), std::string::npos) << reason;
}

TEST(ApplyTags, AWriteThatRaisesInsideTheTrapIsReportedAndCountedAsNotWritten) {
    // Records what the window's trap would show.
    class RecordingTrap : public shell::StatementTrap {
      public:
        std::vector<std::pair<std::string, int>> reports;

      protected:
        void Report(const std::string& description, int line) override {
            reports.emplace_back(description, line);
        }
    };
    TempDir dir;
    const std::vector<std::string> paths = BareFiles(dir, 3);
    // The second file's ID3v1 write raises (as an allocation that fails would).
    static int writes;
    writes = 0;
    HookGuard guard([](id3::faults::Point point, int64_t) -> bool {
        if (point == id3::faults::Point::Write && ++writes == 2)
            throw std::runtime_error("out of memory");
        return false;
    });
    batch::BatchRequest request = Request();
    request.writeV2 = false;
    RecordingTrap trap;
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request, {}, &trap);

    ASSERT_EQ(trap.reports.size(), 1u);
    EXPECT_EQ(trap.reports[0], (std::pair<std::string, int>{"out of memory", batch::kV1WriteLine}));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, paths[1]);
    EXPECT_EQ(outcome.failures[0].reason, "ID3v1: out of memory");
    EXPECT_EQ(outcome.FilesWritten(), 2u);
    EXPECT_EQ(batch::DoneMessage(outcome).rfind("Done.\n\n1 file could not be written:\n", 0), 0u);
}

TEST(ApplyTags, TheSamePathTwiceIsWrittenTwiceToTheSameResult) {
    TempDir dir;
    const std::vector<std::string> one = BareFiles(dir, 1);
    TempDir other;
    const std::vector<std::string> single = BareFiles(other, 1);
    batch::ApplyTags({one[0], one[0]}, Request());
    batch::ApplyTags(single, Request());
    EXPECT_EQ(ReadAll(one[0]), ReadAll(single[0]));
}

TEST(DoneMessage, NamesTheFirstFewAndCountsTheRest) {
    batch::BatchOutcome outcome;
    outcome.files = 9;
    for (int i = 0; i < 7; ++i) outcome.failures.push_back({"/m/" + std::to_string(i), "why"});
    EXPECT_EQ(batch::DoneMessage(outcome, 2),
              "Done.\n\n7 files could not be written:\n/m/0 (why)\n/m/1 (why)\n... and 5 more.");
}
