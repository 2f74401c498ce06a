// A run with its journal: no file changes before its record is on disk, and
// each file is written whole or put back as it was when the run cannot
// finish it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/undo.h"
#include "disk/fault_hooks.h"
#include "id3/id3v1.h"
#include "journal/folder.h"
#include "journal/records.h"
#include "journal/run_lock.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

struct HookGuard {
    explicit HookGuard(disk::faults::Hook hook) { disk::faults::SetHook(hook); }
    ~HookGuard() { disk::faults::SetHook(nullptr); }
};

class JournaledRunTest : public ::testing::Test {
  protected:
    // Files of the states a library holds: untagged (they grow), a padded
    // tag with an ID3v1 block (written in place), read-only ones.
    void MakeFiles(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string path = dir.File("f" + std::to_string(i) + ".mp3");
            const Bytes audio = Audio(3000, static_cast<uint8_t>(i));
            if (i % 3 == 1) {
                WriteAll(path, Cat({Tag(3, Frame23("TIT2", Latin1Text("Old")), 3000), audio,
                                    S("TAG"), Zeros(125)}));
            } else {
                WriteAll(path, audio);
            }
            if (i % 3 == 2) ::chmod(path.c_str(), 0444);
            paths.push_back(path);
            before.push_back(ReadAll(path));
            modes.push_back(Mode(path));
        }
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    void ExpectAsBefore(size_t i) {
        EXPECT_TRUE(ReadAll(paths[i]) == before[i]) << paths[i];
        EXPECT_EQ(Mode(paths[i]), modes[i]) << paths[i];
    }

    batch::BatchOutcome Run(const batch::Progress& progress = {}) {
        batch::BatchRequest request;
        request.v1.Title = "One";
        request.v2.Title = "Two";
        return batch::ApplyTags(paths, request, progress, nullptr, &options);
    }

    TempDir dir;
    TempDir state;
    batch::RunOptions options{true, state.Path(), true, {}, "test"};
    std::vector<std::string> paths;
    std::vector<Bytes> before;
    std::vector<mode_t> modes;
};

int gSyncs = 0;
int gFailSync = 0;

// J1. The journal is flushed at its start (the file, then its folder) and
// once for each group of files: failing the 4th flush fails the second
// group's, and no file of that group changes.
TEST_F(JournaledRunTest, AJournalThatCannotBeWrittenStopsTheRunWithEveryFileAsItWas) {
    MakeFiles(static_cast<int>(batch::kJournalGroup) + 20);
    gSyncs = 0;
    gFailSync = 4;
    batch::BatchOutcome outcome;
    {
        HookGuard guard([](disk::faults::Point point, int64_t) {
            return point == disk::faults::Point::Sync && ++gSyncs == gFailSync;
        });
        outcome = Run();
    }
    EXPECT_EQ(
        outcome.stopped.rfind("stopped before its next file: cannot write the run journal", 0), 0u)
        << outcome.stopped;
    EXPECT_EQ(outcome.written, 0u);
    EXPECT_TRUE(outcome.failures.empty());
    // The first group took its ID3v1 blocks; they went back when the run
    // stopped. The second group was never touched.
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);
    EXPECT_EQ(batch::DoneMessage(outcome).rfind("Done.\n\nThe run stopped before its next file", 0),
              0u);
}

int gRenames = 0;

TEST_F(JournaledRunTest, AFileWhoseTagCannotBeWrittenGoesBackAsItWas) {
    MakeFiles(6);
    gRenames = 0;
    batch::BatchOutcome outcome;
    {
        // The journal is renamed into place once; then the commit of the
        // grown files: its second rename fails (f2, read-only, which grows
        // after f0).
        HookGuard guard([](disk::faults::Point point, int64_t) {
            return point == disk::faults::Point::Rename && ++gRenames == 3;
        });
        outcome = Run();
    }
    ASSERT_EQ(outcome.failures.size(), 1u);
    const size_t failed = outcome.failures[0].path == paths[2] ? 2 : 3;
    EXPECT_EQ(outcome.failures[0].path, paths[failed]);
    EXPECT_EQ(outcome.written, 5u);
    // Its ID3v1 block, size and mode as before the run; the others written.
    ExpectAsBefore(failed);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i == failed) continue;
        id3::ID3Tag v1;
        EXPECT_TRUE(id3::ReadID3v1(paths[i], v1)) << i;
        EXPECT_EQ(v1.Title, "One") << i;
    }
    // The journal says which file went back; undo takes back the others.
    journal::Journal journal;
    ASSERT_TRUE(journal::ReadJournal(journal::ListJournals(state.Path()).back(), &journal));
    ASSERT_EQ(journal.done.size(), paths.size());
    EXPECT_EQ(journal.done[failed].result, journal::Result::Restored);
    const batch::BatchOutcome undone = batch::UndoRun(0, options);
    EXPECT_TRUE(undone.failures.empty());
    EXPECT_EQ(undone.written, paths.size() - 1);
    EXPECT_EQ(undone.already, 1u);
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);
}

TEST_F(JournaledRunTest, AStoppedRunLeavesEachFileWholeOrAsItWas) {
    MakeFiles(9);
    // Stopped three files into the second pass.
    const size_t stopAt = paths.size() + 3;
    const batch::BatchOutcome outcome = Run([&](size_t done, size_t) { return done < stopAt; });
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_EQ(outcome.written, 3u);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i < 3) {
            id3::ID3Tag v1;
            EXPECT_TRUE(id3::ReadID3v1(paths[i], v1));
            EXPECT_EQ(v1.Title, "One") << i;
        } else {
            ExpectAsBefore(i);
        }
    }
    journal::Journal journal;
    ASSERT_TRUE(journal::ReadJournal(journal::ListJournals(state.Path()).back(), &journal));
    EXPECT_EQ(journal.end, journal::EndStatus::Interrupted);
    ASSERT_TRUE(batch::UndoRun(0, options).failures.empty());
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);
}

struct StopCase {
    const char* name;
    bool v1, v2;
    size_t stopAt;   // the step after which the run is stopped
    size_t written;  // files it wrote whole
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedRunTest : public JournaledRunTest, public ::testing::WithParamInterface<StopCase> {};

// The files a stopped run never reached count as they are, as they were: not
// as changed (Ctrl+Z and `runs` tell how many), not to be applied again, and
// a run stopped before it wrote any file keeps no journal.
TEST_P(StoppedRunTest, OnlyTheFilesItWroteCountAsChanged) {
    MakeFiles(9);
    batch::BatchRequest request;
    request.writeV1 = GetParam().v1;
    request.writeV2 = GetParam().v2;
    request.v1.Title = request.v2.Title = "One";
    const batch::BatchOutcome outcome = batch::ApplyTags(
        paths, request, [&](size_t done, size_t) { return done < GetParam().stopAt; }, nullptr,
        &options);
    ASSERT_TRUE(outcome.interrupted);
    ASSERT_EQ(outcome.written, GetParam().written);
    std::optional<batch::RunSummary> last;
    ASSERT_TRUE(batch::UndoTarget(state.Path(), &last));
    if (GetParam().written == 0) {
        EXPECT_FALSE(last) << "a run that changed nothing left a journal";
        EXPECT_TRUE(journal::ListJournals(state.Path()).empty());
        return;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->changed, GetParam().written);
    EXPECT_EQ(batch::StateText(*last), "interrupted at " + std::to_string(GetParam().written) +
                                           " of " + std::to_string(paths.size()));

    // Taken back and applied again: the same files, and no other, are new.
    ASSERT_TRUE(batch::UndoRun(0, options).failures.empty());
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);
    const batch::BatchOutcome again = batch::RedoRun(0, options, {});
    EXPECT_TRUE(again.failures.empty());
    EXPECT_EQ(again.written, GetParam().written);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i >= GetParam().written) {
            ExpectAsBefore(i);
        } else {
            EXPECT_FALSE(ReadAll(paths[i]) == before[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, StoppedRunTest,
                         ::testing::Values(StopCase{"BlockAlone", true, false, 3, 3},
                                           StopCase{"TagAlone", false, true, 3, 3},
                                           StopCase{"BothInTheFirstPass", true, true, 4, 0},
                                           StopCase{"BothInTheSecondPass", true, true, 9 + 3, 3}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return info.param.name;
                         });

bool gStopped = false;

// Once the run is stopped, no file can be cut back to its old size.
bool FailTruncateOnceStopped(disk::faults::Point point, int64_t) {
    return gStopped && point == disk::faults::Point::Truncate;
}

// A run stopped halfway whose put-back of a file fails keeps its journal
// with that file in it, so that an undo still takes the file back.
TEST_F(JournaledRunTest, AStoppedRunWhosePutBackFailsKeepsItsJournal) {
    MakeFiles(9);
    gStopped = false;
    HookGuard guard(FailTruncateOnceStopped);
    // Stopped four files into the first pass: their ID3v1 blocks must go back.
    const batch::BatchOutcome outcome = Run([&](size_t done, size_t) {
        gStopped = done >= 4;
        return !gStopped;
    });
    ASSERT_TRUE(outcome.interrupted);
    EXPECT_EQ(outcome.written, 0u);
    ASSERT_FALSE(outcome.failures.empty());
    std::optional<batch::RunSummary> last;
    ASSERT_TRUE(batch::UndoTarget(state.Path(), &last));
    ASSERT_TRUE(last) << "the journal of files that could not be put back was discarded";
    disk::faults::SetHook(nullptr);
    ASSERT_TRUE(batch::UndoRun(0, options).failures.empty());
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);
}

// The run keeps no record in memory past its group: a file named again in a
// later group shares the first entry's record, and goes back from it.
TEST_F(JournaledRunTest, AFileNamedAgainInALaterGroupSharesItsRecordAndGoesBackFromIt) {
    MakeFiles(static_cast<int>(batch::kJournalGroup) + 20);
    const size_t again = batch::kJournalGroup - 10;
    paths.push_back(paths[again]);
    before.push_back(before[again]);
    modes.push_back(modes[again]);
    const size_t stopAt = paths.size() + 3;
    const batch::BatchOutcome outcome = Run([&](size_t done, size_t) { return done < stopAt; });
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(outcome.written, 3u);
    for (size_t i = 3; i < paths.size(); ++i) ExpectAsBefore(i);
    journal::Journal journal;
    ASSERT_TRUE(journal::ReadJournal(journal::ListJournals(state.Path()).back(), &journal));
    ASSERT_EQ(journal.files.size(), paths.size() - 1);
    EXPECT_EQ(journal.files[again].path, paths[again]);
    EXPECT_EQ(journal.done[again].result, journal::Result::Restored);
    EXPECT_EQ(journal.done[2].result, journal::Result::Written);
    ASSERT_TRUE(batch::UndoRun(0, options).failures.empty());
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);
}

TEST_F(JournaledRunTest, ASecondRunWaitsOrFailsAtOnce) {
    MakeFiles(2);
    journal::RunLock other;
    bool busy = true;
    ASSERT_TRUE(other.TryAcquire(state.Path(), &busy));
    ASSERT_FALSE(busy);

    options.wait = false;
    batch::BatchOutcome outcome = Run();
    EXPECT_EQ(outcome.stopped, "did not start: another run is in progress");
    for (size_t i = 0; i < paths.size(); ++i) ExpectAsBefore(i);

    // Waiting: the other run ends while this one waits.
    options.wait = true;
    int waited = 0;
    options.waiting = [&] {
        if (++waited == 3) other.Release();
        return true;
    };
    outcome = Run();
    EXPECT_EQ(waited, 3);
    EXPECT_TRUE(outcome.stopped.empty()) << outcome.stopped;
    EXPECT_EQ(outcome.written, paths.size());
}

}  // namespace
