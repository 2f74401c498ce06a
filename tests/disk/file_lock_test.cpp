// A file's lock where its file system keeps none: the runs of this machine
// still take turns on it, through the machine's table of local locks, and
// the lock goes with the file's close.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "disk/fault_hooks.h"
#include "disk/file.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

// Every lock fails as on a file system that keeps none.
bool NoLocks(disk::faults::Point point, int64_t) {
    return point == disk::faults::Point::Lock;
}

// Whether another process, asked not to wait, gets the lock of `path`.
bool AnotherGetsIt(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        disk::File other;
        const bool got =
            other.Open(path, disk::File::Access::ReadWrite) && other.Lock([] { return false; });
        ::_exit(got ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == 0;
}

class LocalLockTest : public ::testing::Test {
  protected:
    void SetUp() override { disk::faults::SetHook(NoLocks); }
    void TearDown() override { disk::faults::SetHook(nullptr); }
};

TEST_F(LocalLockTest, AFileOnAFileSystemWithoutLocksIsStillLockedBetweenRuns) {
    TempDir dir;
    const std::string path = dir.File("a.mp3");
    const std::string second = dir.File("b.mp3");
    WriteAll(path, Audio(100, 1));
    WriteAll(second, Audio(100, 2));
    disk::File held;
    ASSERT_TRUE(held.Open(path, disk::File::Access::ReadWrite));
    ASSERT_TRUE(held.Lock());
    EXPECT_FALSE(AnotherGetsIt(path)) << "the other run did not wait";
    EXPECT_TRUE(AnotherGetsIt(second)) << "another file was held too";
    ASSERT_TRUE(held.Close());
    EXPECT_TRUE(AnotherGetsIt(path)) << "the close let the lock go";
}

}  // namespace
