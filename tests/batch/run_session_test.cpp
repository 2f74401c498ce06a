// A run's session and its journal's room: the kept journals stay within
// their bound but for the newest runs, a file system without room stops a
// run before its first file, and a run that ends so leaves no journal.

#include "batch/run_session.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "journal/folder.h"
#include "journal/records.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

journal::RunRecord Apply(uint64_t files) {
    journal::RunRecord run;
    run.kind = "apply";
    run.files = files;
    return run;
}

batch::RunOptions In(const std::string& folder) {
    batch::RunOptions options;
    options.folder = folder;
    options.wait = false;
    return options;
}

TEST(RunSession, MakingRoomPrunesOldRunsButNeverTheLastOneOrItsOwn) {
    TempDir dir;
    const std::string folder = dir.Path() + "/marlitune";
    for (int i = 1; i <= 3; ++i) {
        journal::JournalWriter old;
        ASSERT_TRUE(old.Create(folder, Apply(1)));
        ASSERT_TRUE(old.End(journal::EndStatus::Finished));
    }
    batch::RunSession session;
    ASSERT_TRUE(session.Begin(In(folder), Apply(1)));
    ASSERT_EQ(session.Number(), 4);
    const int64_t own = session.Journal().Bytes();
    const int64_t second = SizeOf(folder + "/run-000002.journal");
    const int64_t third = SizeOf(folder + "/run-000003.journal");
    // Whether the disk has room for that much is not the question here.
    const auto made = [&](int64_t bytes) {
        const disk::Outcome room = session.MakeRoom(bytes);
        EXPECT_TRUE(room || room.Reason().find(" has no room ") != std::string::npos)
            << room.Reason();
    };
    // Run 1 must go to keep the rest within the bound.
    made(journal::kKeptBytes - own - second - third);
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"run-000002.journal", "run-000003.journal",
                                                         "run-000004.journal", "run.lock"}));
    // The whole bound for this run alone: run 3, the last before it, stays.
    made(journal::kKeptBytes);
    EXPECT_EQ(NamesIn(folder),
              (std::vector<std::string>{"run-000003.journal", "run-000004.journal", "run.lock"}));
    // A run that changed nothing leaves no journal.
    session.Discard();
    EXPECT_FALSE(session.Journaling());
    EXPECT_EQ(session.Number(), 0);
    EXPECT_TRUE(session.MakeRoom(journal::kKeptBytes));
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"run-000003.journal", "run.lock"}));
}

// A file system of 1 MiB of its own (tmpfs), for as long as the object
// lives: only root may mount one.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& at) : at_(at) {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

    int64_t Free() const {
        struct statvfs room {};
        return ::statvfs(at_.c_str(), &room) == 0
                   ? static_cast<int64_t>(room.f_bfree) * static_cast<int64_t>(room.f_frsize)
                   : 0;
    }
    // Takes all its room but `leave` bytes (-1: all).
    void Fill(int64_t leave) {
        const int64_t bytes = leave < 0 ? Free() + 4096 : Free() - leave;
        const std::string filler = at_ + "/filler";
        FILE* file = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::vector<char> block(4096, 'x');
        for (int64_t done = 0; done < bytes; done += 4096)
            if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) break;
        std::fclose(file);
    }

  private:
    std::string at_;
    bool mounted_ = false;
};

TEST(RunSession, AFileSystemWithoutRoomStopsTheRunBeforeItsFirstFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    struct Case {
        const char* name;
        int64_t leave;     // bytes left free on the file system (-1: none)
        int64_t group;     // bytes of the first group's records
        std::string said;  // a pattern; "$" stands for the journal folder
    };
    const Case cases[] = {
        {"room for the journal but not for the first group", 1 << 30, 2 << 20,
         R"(the journal folder \$ has no room for the run's journal: 21\d\d KiB needed, \d+ KiB free)"},
        {"no room for the run's last records", 32 << 10, 0,
         R"(did not start: the journal folder \$ has no room for the run's journal: 7\d KiB needed, \d+ KiB free)"},
        {"a full file system", -1, 0,
         R"(did not start: the run journal \$/run-000001\.journal cannot be written: No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SmallFileSystem small(dir.Path());
        if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        const std::string folder = dir.Path() + "/marlitune";
        ASSERT_TRUE(journal::MakeFolder(folder));
        if (c.leave < small.Free()) small.Fill(c.leave);
        std::string said = c.said;
        said.replace(said.find('$') - 1, 2,
                     std::regex_replace(folder, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
        {
            batch::RunSession session;
            disk::Outcome outcome = session.Begin(In(folder), Apply(300));
            if (outcome) {
                outcome = session.MakeRoom(c.group);
                // The run changed no file: its journal goes.
                session.Discard();
            }
            EXPECT_FALSE(outcome);
            EXPECT_TRUE(std::regex_match(outcome.Reason(), std::regex(said))) << outcome.Reason();
            EXPECT_FALSE(session.Journaling());
        }
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"run.lock"});
    }
}

}  // namespace
