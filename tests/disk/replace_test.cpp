// The safe replacement of a file (id3/replace.h): what the new file holds,
// that it has no name until its rename, the named and locked new files of
// file systems without unnamed ones and the removal of those a killed process
// left, and processes killed at random moments of a growth.

#include "disk/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disk/fault_hooks.h"
#include "disk/file.h"
#include "id3/id3v2_writer.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;
using disk::faults::Point;

// The end of a new file's name: the marker and 8 characters.
constexpr std::string_view kMarker = ".marlitune-";
constexpr size_t kMarkedEnd = kMarker.size() + 8;

// The general replacement of the file at `path`.
disk::Outcome Replace(const std::string& path, const Bytes& head, int64_t keepFrom, int64_t keepTo,
                      const Bytes& tail, disk::ReplaceBatch* batch = nullptr,
                      std::optional<mode_t> mode = std::nullopt) {
    disk::File file;
    if (disk::Outcome opened = file.Open(path, disk::File::Access::ReadWrite); !opened)
        return opened;
    return disk::ReplaceFile(file, path, head.data(), head.size(), keepFrom, keepTo, tail.data(),
                             tail.size(), batch, mode);
}

// Grows the tag of every file of `paths` (untagged files) in one batch.
void GrowAll(const std::vector<std::string>& paths) {
    id3::ID3Tag tag;
    tag.Title = "Grown";
    tag.Artist = "By a run";
    const id3::ID3v2Writer writer(tag);
    disk::ReplaceBatch batch;
    for (const std::string& path : paths) (void)writer.Write(path, &batch);
    batch.Commit();
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> NameSet(const TempDir& dir) {
    const std::vector<std::string> names = dir.Names();
    return {names.begin(), names.end()};
}

// For a new file of ours left in a folder, the name of the file it was to
// replace ("" for one whose name was too long to tell); nothing for others.
std::optional<std::string> OwnerOf(const std::string& entry) {
    if (entry.size() < kMarkedEnd || entry.compare(entry.size() - kMarkedEnd, kMarker.size(),
                                                   kMarker.data(), kMarker.size()) != 0)
        return std::nullopt;
    if (entry.size() == kMarkedEnd) return std::string();
    return entry.substr(1, entry.size() - kMarkedEnd - 1);
}

// The leftovers in `dir`, by the name of the file each was to replace.
std::map<std::string, std::string> LeftoversIn(const TempDir& dir) {
    std::map<std::string, std::string> found;
    for (const std::string& name : dir.Names())
        if (std::optional<std::string> owner = OwnerOf(name)) found[*owner] = name;
    return found;
}

// Whether some holder has the file's lock (flock): a process writing it.
bool Locked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

bool UnnamedFilesWork(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A file system without unnamed files, as the hook's failure makes it.
bool NoUnnamedFiles(Point point, int64_t) {
    return point == Point::Unnamed;
}

// ---------------------------------------------------------------------------
// What the new file holds, and its permissions.

struct ContentCase {
    const char* name;
    std::string head;
    int64_t keepFrom;
    int64_t keepTo;
    std::string tail;
    std::optional<mode_t> mode;
    bool batch;
};

void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceFileContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ReplaceFileContent, IsHeadThenTheKeptBytesThenTail) {
    const ContentCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("song.mp3");
    const Bytes old = Audio(10000, 7);
    WriteAll(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    {
        disk::ReplaceBatch batch;
        const disk::Outcome done = Replace(path, S(c.head), c.keepFrom, c.keepTo, S(c.tail),
                                           c.batch ? &batch : nullptr, c.mode);
        ASSERT_TRUE(done) << done.Reason();
        EXPECT_EQ(batch.Empty(), !c.batch);
    }  // the batch commits as it ends

    const Bytes kept(old.begin() + c.keepFrom, old.begin() + c.keepTo);
    EXPECT_EQ(ReadAll(path), Cat({S(c.head), kept, S(c.tail)}));
    EXPECT_EQ(ModeOf(path), c.mode.value_or(0640));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.mp3"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceFileContent,
    ::testing::Values(ContentCase{"HeadAndTheRest", "NEW HEAD", 100, 10000, "", std::nullopt,
                                  false},
                      ContentCase{"RangeAndTail", "H", 10, 9000, "A TAIL", std::nullopt, true},
                      ContentCase{"OnlyATailAndReadOnly", "", 0, 0, "only a tail", 0444, false},
                      ContentCase{"EverythingAndAModeInABatch", "H", 0, 10000, "T", 0600, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceFile, ARangeOutsideTheFileFailsAndChangesNothing) {
    TempDir dir;
    const std::string path = dir.File("song.mp3");
    const Bytes old = Audio(1000);
    WriteAll(path, old);
    const std::pair<int64_t, int64_t> ranges[] = {{-1, 10}, {20, 10}, {0, 1001}};
    for (const auto& [from, to] : ranges) {
        SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
        const disk::Outcome refused = Replace(path, S("H"), from, to, {});
        EXPECT_FALSE(refused);
        EXPECT_FALSE(refused.Reason().empty());
        EXPECT_EQ(ReadAll(path), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.mp3"});
    }
}

// ---------------------------------------------------------------------------
// The new file's name.

TEST(NewFile, HasNoNameWhileItWaitsForItsRename) {
    TempDir dir;
    if (!UnnamedFilesWork(dir.Path())) GTEST_SKIP() << "this file system has no unnamed files";
    const std::set<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
    for (const std::string& name : names) WriteAll(dir.File(name), Audio(3000));

    disk::ReplaceBatch batch;
    for (const std::string& name : names) {
        const disk::Outcome done = Replace(dir.File(name), S("NEW"), 0, 3000, {}, &batch);
        ASSERT_TRUE(done) << done.Reason();
    }
    EXPECT_FALSE(batch.Empty());
    EXPECT_EQ(NameSet(dir), names) << "a waiting new file has a name";
    batch.Commit();
    EXPECT_TRUE(batch.TakeFailures().empty());
    for (const std::string& name : names)
        EXPECT_EQ(ReadAll(dir.File(name)), Cat({S("NEW"), Audio(3000)})) << name;
    EXPECT_EQ(NameSet(dir), names);
}

TEST(NewFile, WithoutUnnamedFilesIsHiddenBesideItAndLocked) {
    // The second name is too long to take the new file's prefix and suffix.
    for (const std::string& name : {std::string("song.mp3"), std::string(250, 'n')}) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        const std::string path = dir.File(name);
        WriteAll(path, Audio(3000));
        ScopedFaultHook hook(NoUnnamedFiles);
        disk::ReplaceBatch batch;
        const disk::Outcome done = Replace(path, S("NEW"), 0, 3000, {}, &batch);
        ASSERT_TRUE(done) << done.Reason();

        const std::map<std::string, std::string> left = LeftoversIn(dir);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.begin()->first, name.size() < 200 ? name : "");
        EXPECT_EQ(dir.Names().size(), 2u);
        EXPECT_TRUE(Locked(dir.File(left.begin()->second))) << "the writer holds no lock on it";

        batch.Commit();
        EXPECT_TRUE(batch.TakeFailures().empty());
        EXPECT_EQ(ReadAll(path), Cat({S("NEW"), Audio(3000)}));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    }
}

// The process closes a new file before its rename, to learn of a write error
// the system deferred, and keeps it locked through a second descriptor. With
// none spare, the replacement still goes through.
TEST(NewFile, IsReplacedWithoutASpareDescriptor) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        TempDir dir;
        const std::string path = dir.File("song.mp3");
        WriteAll(path, Audio(3000));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!unnamed) disk::faults::SetHook(NoUnnamedFiles);
            const rlimit limit{32, 32};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
            disk::File file;
            if (!file.Open(path, disk::File::Access::ReadWrite)) ::_exit(3);
            // Every descriptor taken but the one for the new file.
            int last = -1;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
            ::close(last);
            const Bytes head = S("NEW");
            const disk::Outcome done =
                disk::ReplaceFileHead(file, path, head.data(), head.size(), 0);
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadAll(path), Cat({S("NEW"), Audio(3000)}));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.mp3"});
    }
}

// ---------------------------------------------------------------------------
// Named new files that a killed process left: removed on demand (a run whose
// journal names them), never one a live process holds.

int gReadyPipe = -1;

// A writer on a file system without unnamed files, killed at its flush.
bool KilledAtFlush(Point point, int64_t) {
    if (point == Point::Sync) ::raise(SIGKILL);
    return point == Point::Unnamed;
}

// The same writer, stopped at its flush until it is killed.
bool HeldAtFlush(Point point, int64_t) {
    if (point == Point::Sync) {
        const char ready = 1;
        if (::write(gReadyPipe, &ready, 1) == 1) ::pause();
    }
    return point == Point::Unnamed;
}

// A child process, killed when the test leaves it.
struct Child {
    explicit Child(pid_t child) : pid(child) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }
    void Kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid;
};

pid_t GrowInChild(const std::vector<std::string>& paths, disk::faults::Hook hook) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        disk::faults::SetHook(hook);
        GrowAll(paths);
        ::_exit(0);
    }
    return pid;
}

TEST(Leftovers, OnlyAnAbandonedNewFileIsRemoved) {
    TempDir dir;
    const std::string longName = std::string(245, 'l') + ".mp3";
    const std::string a = dir.File("a.mp3"), b = dir.File("b.mp3"), held = dir.File("held.mp3"),
                      longOne = dir.File(longName);
    for (const std::string& path : {a, b, held, longOne}) WriteAll(path, Audio(5000));

    // A writer still at work, then one killed before its renames (which
    // leaves the live writer's file alone).
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    gReadyPipe = ready[1];
    Child writing{GrowInChild({held}, HeldAtFlush)};
    ASSERT_GE(writing.pid, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    const pid_t killed = GrowInChild({a, b, longOne}, KilledAtFlush);
    ASSERT_GE(killed, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    std::map<std::string, std::string> left = LeftoversIn(dir);
    ASSERT_EQ(left.size(), 4u);
    for (const auto& [owner, name] : left)
        EXPECT_EQ(Locked(dir.File(name)), owner == "held.mp3") << owner;
    for (const std::string& path : {a, b, held, longOne}) EXPECT_EQ(ReadAll(path), Audio(5000));

    // The abandoned go, the one a live writer holds stays, and a file that
    // is no new file of ours is never taken.
    for (const auto& [owner, name] : left)
        EXPECT_EQ(disk::RemoveAbandoned(dir.File(name)), owner != "held.mp3") << owner;
    EXPECT_FALSE(disk::RemoveAbandoned(a));
    left = LeftoversIn(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, "held.mp3");
    for (const std::string& path : {a, b, held, longOne}) EXPECT_EQ(ReadAll(path), Audio(5000));

    // Once its writer is gone, it goes too.
    writing.Kill();
    EXPECT_TRUE(disk::RemoveAbandoned(dir.File(left.begin()->second)));
    EXPECT_TRUE(LeftoversIn(dir).empty());
}

// ---------------------------------------------------------------------------
// A process killed at a random moment of a growth: every file is old or new,
// and nothing is left that a later write does not remove. Where unnamed files
// work, the one thing a kill can leave is a complete new file whose original
// is still old, killed between its naming and its rename.

constexpr int kTrialFiles = 50;
constexpr size_t kTrialFileSize = 64 * 1024;
// Descriptors of the growing child: it commits every 10 files (the batch
// keeps 16 spare), so kills strike between commits as well as in them.
constexpr rlim_t kTrialDescriptors = 26;

struct TrialSet {
    const char* name;
    bool unnamed;
    int trials;
};

TEST(KilledGrowth, LeavesEveryFileOldOrNewAndNothingBehind) {
    std::vector<std::string> names;
    std::vector<Bytes> olds, news;
    {
        TempDir reference;
        std::vector<std::string> paths;
        for (int i = 0; i < kTrialFiles; ++i) {
            names.push_back("f" + std::to_string(i) + ".mp3");
            olds.push_back(Audio(kTrialFileSize, static_cast<uint8_t>(i)));
            paths.push_back(reference.File(names.back()));
            WriteAll(paths.back(), olds.back());
        }
        GrowAll(paths);
        for (const std::string& path : paths) news.push_back(ReadAll(path));
        ASSERT_NE(news[0], olds[0]);
    }
    const std::set<std::string> nameSet(names.begin(), names.end());
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    int mixed = 0;  // trials killed with some files written and some not
    for (const TrialSet& set : {TrialSet{"unnamed", true, 30}, TrialSet{"named", false, 12}}) {
        SCOPED_TRACE(set.name);
        if (set.unnamed && !UnnamedFilesWork(TempDir().Path())) continue;
        auto runChild = [&](const TempDir& dir) {
            std::vector<std::string> paths;
            for (int i = 0; i < kTrialFiles; ++i) {
                paths.push_back(dir.File(names[i]));
                WriteAll(paths.back(), olds[i]);
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                const rlimit limit{kTrialDescriptors, kTrialDescriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
                if (!set.unnamed) disk::faults::SetHook(NoUnnamedFiles);
                GrowAll(paths);
                ::_exit(0);
            }
            return std::pair{pid, paths};
        };

        // How long a whole run takes here: kills fall anywhere in it.
        const auto start = std::chrono::steady_clock::now();
        {
            TempDir dir;
            const auto [pid, paths] = runChild(dir);
            ASSERT_GE(pid, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(ReadAll(paths.back()), news.back());
        }
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::uniform_int_distribution<int64_t> delay(0, whole.count());

        for (int trial = 0; trial < set.trials; ++trial) {
            SCOPED_TRACE("trial " + std::to_string(trial));
            TempDir dir;
            const auto [pid, paths] = runChild(dir);
            ASSERT_GE(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);

            std::vector<bool> written(kTrialFiles);
            for (int i = 0; i < kTrialFiles; ++i) {
                const Bytes now = ReadAll(paths[i]);
                ASSERT_TRUE(now == olds[i] || now == news[i]) << names[i] << " is broken";
                written[i] = now == news[i];
            }
            const auto newCount = std::count(written.begin(), written.end(), true);
            mixed += newCount > 0 && newCount < kTrialFiles;

            for (const std::string& name : dir.Names()) {
                if (nameSet.count(name)) continue;
                const std::optional<std::string> owner = OwnerOf(name);
                ASSERT_TRUE(owner && nameSet.count(*owner)) << "left behind: " << name;
                EXPECT_FALSE(Locked(dir.File(name))) << name;
                if (set.unnamed) {
                    const size_t i = std::find(names.begin(), names.end(), *owner) - names.begin();
                    EXPECT_FALSE(written[i]) << name;
                    EXPECT_TRUE(ReadAll(dir.File(name)) == news[i]) << name << " is not complete";
                }
            }

            // The next run removes what its journal named, then writes.
            for (const std::string& name : dir.Names()) {
                if (!nameSet.count(name)) {
                    EXPECT_TRUE(disk::RemoveAbandoned(dir.File(name))) << name;
                }
            }
            GrowAll(paths);
            for (int i = 0; i < kTrialFiles; ++i)
                ASSERT_TRUE(ReadAll(paths[i]) == news[i]) << names[i];
            EXPECT_EQ(NameSet(dir), nameSet);
        }
    }
    EXPECT_GT(mixed, 0) << "no kill struck in the middle of a run";
}

}  // namespace
