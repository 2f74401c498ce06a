// The journal folder: journals take numbers never used before, and only the
// user's own folder, journals and run lock are used; anything else is
// refused in one line and left as it is.

#include "journal/folder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "disk/fault_hooks.h"
#include "disk/file.h"
#include "journal/records.h"
#include "journal/run_lock.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;
namespace fs = std::filesystem;

journal::RunRecord RunOf(int64_t started) {
    journal::RunRecord run;
    run.started = started;
    run.kind = "apply";
    run.folder = "/";
    return run;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Everything under `root` as it lies on disk, links not followed: type and
// permissions, owner, and what a file holds or a link names.
using Snapshot = std::map<std::string, std::tuple<mode_t, uid_t, std::string>>;
Snapshot Take(const std::string& root) {
    Snapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        std::string held;
        if (S_ISLNK(st.st_mode)) {
            held = fs::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            const Bytes bytes = ReadAll(path);
            held.assign(bytes.begin(), bytes.end());
        }
        snapshot[path] = {st.st_mode, st.st_uid, held};
    }
    return snapshot;
}

uid_t Nobody() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

gid_t NobodysGroup() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_gid : 65534;
}

// The run journal `path` as a finished run of no file leaves it.
void WriteJournalAt(const std::string& folder, int64_t started) {
    journal::JournalWriter writer;
    ASSERT_TRUE(writer.Create(folder, RunOf(started)));
    ASSERT_TRUE(writer.End(journal::EndStatus::Finished));
}

TEST(JournalFolder, IsMadeForTheUserAloneWithTheFoldersAboveIt) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string folder = dir.Path() + "/state/app/marlitune";
    ASSERT_TRUE(journal::MakeFolder(folder));
    for (const std::string& made : {dir.Path() + "/state", dir.Path() + "/state/app", folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    // What was there already is left as it was.
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// J3: a journal is created under its final name without replacing anything;
// the next number is one past the highest there, and a run that ended before
// naming its journal leaves nothing the next run would take for a journal.
TEST(JournalFolder, TheNextJournalTakesTheNextNumberAndReplacesNothing) {
    // Where the file system has files without a name, and where it has none
    // (the hidden file the journal is written into first).
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "hidden file");
        TempDir dir;
        const std::string five = dir.File("run-000005.journal");
        WriteAll(five, S("an older run"));
        WriteAll(dir.File(".run-000006.journal.new"), S("left by a run that was killed"));
        static bool noUnnamedFiles;
        noUnnamedFiles = !unnamed;
        ScopedFaultHook hook([](disk::faults::Point point, int64_t) {
            return noUnnamedFiles && point == disk::faults::Point::Unnamed;
        });
        journal::JournalWriter writer;
        ASSERT_TRUE(writer.Create(dir.Path(), RunOf(42)));
        EXPECT_EQ(writer.Number(), 6);
        EXPECT_EQ(writer.Path(), dir.File("run-000006.journal"));
        EXPECT_EQ(NamesIn(dir.Path()),
                  (std::vector<std::string>{"run-000005.journal", "run-000006.journal"}));
        EXPECT_EQ(ReadAll(five), S("an older run"));
        journal::Journal back;
        ASSERT_TRUE(journal::ReadJournal(writer.Path(), &back));
        EXPECT_EQ(back.run.started, 42);
    }
}

// The racing run, for the hook: it names its journal with the next number
// just before this one names its own.
std::string gRaceFolder;
bool gRaceUnnamed = true;
bool gRaced = false;

TEST(JournalFolder, ANameTakenMeanwhileMovesTheJournalToTheNextNumber) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "hidden file");
        TempDir dir;
        WriteJournalAt(dir.Path(), 1);
        gRaceFolder = dir.Path();
        gRaceUnnamed = unnamed;
        gRaced = false;
        // Asked before the file without a name is made: after the listing,
        // before the naming.
        ScopedFaultHook hook([](disk::faults::Point point, int64_t) {
            if (point != disk::faults::Point::Unnamed) return false;
            if (!gRaced) WriteAll(gRaceFolder + "/run-000002.journal", S("the other run"));
            gRaced = true;
            return !gRaceUnnamed;
        });
        journal::JournalWriter writer;
        ASSERT_TRUE(writer.Create(dir.Path(), RunOf(2)));
        ASSERT_TRUE(gRaced);
        // J3: the name taken is not replaced; this run takes the next.
        EXPECT_EQ(writer.Number(), 3);
        EXPECT_EQ(ReadAll(dir.File("run-000002.journal")), S("the other run"));
        EXPECT_EQ(NamesIn(dir.Path()),
                  (std::vector<std::string>{"run-000001.journal", "run-000002.journal",
                                            "run-000003.journal"}));
    }
}

TEST(JournalFolder, RunsCreatingJournalsAtOnceNeverShareANumber) {
    TempDir dir;
    constexpr int kProcesses = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No run lock: the naming alone must keep them apart.
            bool ok = true;
            for (int i = 0; i < kEach && ok; ++i) {
                journal::JournalWriter writer;
                ok = static_cast<bool>(writer.Create(dir.Path(), RunOf(p * 1000 + i)));
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> paths;
    ASSERT_TRUE(journal::ListJournals(dir.Path(), &paths));
    // J3: every creation has a journal of its own, its run record in it.
    ASSERT_EQ(paths.size(), size_t{kProcesses * kEach});
    std::set<int64_t> started;
    for (size_t i = 0; i < paths.size(); ++i) {
        journal::Journal back;
        ASSERT_TRUE(journal::ReadJournal(paths[i], &back));
        EXPECT_EQ(back.number, static_cast<int>(i + 1));
        started.insert(back.run.started);
    }
    EXPECT_EQ(started.size(), paths.size());
}

// A journal folder, journal or run lock that is not the user's own, each
// set up in `folder` (the journal folder, which holds a real journal, run
// 1, unless the case replaces it) with `elsewhere`, a file outside it.
struct Forgery {
    const char* name;
    enum Scope { Folder, Journal, Lock } scope;
    void (*forge)(const std::string& folder, const std::string& elsewhere);
    std::string refusal;  // "$" stands for the journal folder
    bool chowns;          // needs root
};

const Forgery kForgeries[] = {
    {"the folder is a symbolic link", Forgery::Folder,
     [](const std::string& folder, const std::string&) {
         fs::rename(folder, folder + ".real");
         fs::create_directory_symlink(folder + ".real", folder);
     },
     "the journal folder $ is a symbolic link", false},
    {"the folder is a file", Forgery::Folder,
     [](const std::string& folder, const std::string&) {
         fs::remove_all(folder);
         WriteAll(folder, S("not a folder"));
     },
     "the journal folder $ is not a folder", false},
    {"the folder is another user's", Forgery::Folder,
     [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::chown(folder.c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
     },
     "the journal folder $ is owned by user " + std::to_string(Nobody()), true},
    {"the folder is writable by others", Forgery::Folder,
     [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
     },
     "the journal folder $ is writable by others", false},
    {"the folder is writable by its group", Forgery::Folder,
     [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
     },
     "the journal folder $ is writable by its group", false},
    {"a journal is a symbolic link to a file elsewhere", Forgery::Journal,
     [](const std::string& folder, const std::string& elsewhere) {
         fs::create_symlink(elsewhere, folder + "/run-000002.journal");
     },
     "the run journal $/run-000002.journal is a symbolic link", false},
    {"a journal is another user's", Forgery::Journal,
     [](const std::string& folder, const std::string& elsewhere) {
         fs::copy_file(elsewhere, folder + "/run-000002.journal");
         ASSERT_EQ(
             ::chown((folder + "/run-000002.journal").c_str(), Nobody(), static_cast<gid_t>(-1)),
             0);
     },
     "the run journal $/run-000002.journal is owned by user " + std::to_string(Nobody()), true},
    {"a journal is a folder", Forgery::Journal,
     [](const std::string& folder, const std::string&) {
         fs::create_directory(folder + "/run-000002.journal");
     },
     "the run journal $/run-000002.journal is not a regular file", false},
    {"the run lock is a symbolic link", Forgery::Lock,
     [](const std::string& folder, const std::string& elsewhere) {
         fs::create_symlink(elsewhere, folder + "/run.lock");
     },
     "the run lock $/run.lock is a symbolic link", false},
};

std::string Expand(std::string text, const std::string& folder) {
    text.replace(text.find('$'), 1, folder);
    return text;
}

// Root too: a folder or journal of another user is refused, not used.
TEST(JournalFolder, OnlyTheUsersOwnFolderJournalsAndLockAreUsed) {
    for (const Forgery& forgery : kForgeries) {
        SCOPED_TRACE(forgery.name);
        if (forgery.chowns && ::geteuid() != 0) continue;  // only root can give a file away
        TempDir dir;
        const std::string folder = dir.Path() + "/marlitune";
        WriteJournalAt(folder, 1);
        const std::string elsewhere = dir.File("elsewhere.journal");
        fs::copy_file(folder + "/run-000001.journal", elsewhere);
        forgery.forge(folder, elsewhere);
        const std::string refusal = Expand(forgery.refusal, folder);
        const Snapshot before = Take(dir.Path());

        std::vector<std::string> paths;
        journal::JournalWriter writer;
        journal::RunLock lock;
        bool busy = false;
        disk::File file;
        journal::Journal read;
        switch (forgery.scope) {
            case Forgery::Folder:
                EXPECT_EQ(journal::CheckFolder(folder).Reason(), refusal);
                EXPECT_EQ(journal::MakeFolder(folder).Reason(), refusal);
                EXPECT_EQ(lock.TryAcquire(folder, &busy).Reason(), refusal);
                EXPECT_EQ(journal::ListJournals(folder, &paths).Reason(), refusal);
                EXPECT_EQ(journal::OpenJournal(folder + "/run-000001.journal", &file).Reason(),
                          refusal);
                EXPECT_EQ(journal::ReadJournal(folder + "/run-000001.journal", &read).Reason(),
                          refusal);
                break;
            case Forgery::Journal:
                EXPECT_TRUE(journal::CheckFolder(folder));
                EXPECT_EQ(journal::ListJournals(folder, &paths).Reason(), refusal);
                EXPECT_EQ(journal::OpenJournal(folder + "/run-000002.journal", &file).Reason(),
                          refusal);
                EXPECT_FALSE(file.IsOpen());
                EXPECT_EQ(journal::ReadJournal(folder + "/run-000002.journal", &read).Reason(),
                          refusal);
                // The user's own journal beside it still reads.
                EXPECT_TRUE(journal::ReadJournal(folder + "/run-000001.journal", &read));
                break;
            case Forgery::Lock:
                EXPECT_EQ(lock.TryAcquire(folder, &busy).Reason(), refusal);
                EXPECT_TRUE(journal::ListJournals(folder, &paths));
                break;
        }
        EXPECT_FALSE(lock.Held());
        if (forgery.scope != Forgery::Lock) {
            EXPECT_EQ(writer.Create(folder, RunOf(2)).Reason(), refusal);
            EXPECT_TRUE(journal::ListJournals(folder).empty());
        }
        EXPECT_EQ(Take(dir.Path()), before);
    }
}

// A folder the user may write to but not list (mode 0300): journals cannot
// be numbered there, and the listing fails rather than finding none. Root
// may list any folder, so an unprivileged user tries it.
TEST(JournalFolder, AFolderThatCannotBeListedIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string folder = dir.Path() + "/marlitune";
    ASSERT_EQ(::mkdir(folder.c_str(), 0300), 0);
    ASSERT_EQ(::chown(folder.c_str(), Nobody(), static_cast<gid_t>(-1)), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(NobodysGroup()) != 0 ||
            ::setuid(Nobody()) != 0)
            ::_exit(2);
        std::vector<std::string> paths;
        journal::JournalWriter writer;
        journal::RunLock lock;
        bool busy = false;
        std::string said = journal::CheckFolder(folder).Reason() + "\n" +
                           journal::ListJournals(folder, &paths).Reason() + "\n" +
                           writer.Create(folder, RunOf(1)).Reason() + "\n" +
                           lock.TryAcquire(folder, &busy).Reason() + "\n";
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string refusal =
        "the journal folder " + folder + " cannot be listed: Permission denied\n";
    EXPECT_EQ(said, refusal + refusal + refusal + refusal);
    EXPECT_TRUE(NamesIn(folder).empty());
}

TEST(JournalFolder, PruningKeepsThisRunAndTheNewestBeforeIt) {
    TempDir dir;
    for (int i = 1; i <= 5; ++i) WriteJournalAt(dir.Path(), i);
    const int64_t each = SizeOf(dir.File("run-000005.journal"));
    // Run 5 is about to take more than all the room: only run 4 stays
    // beside it.
    ASSERT_TRUE(journal::PruneJournals(dir.Path(), 20, 10 * each, 5, 20 * each));
    EXPECT_EQ(NamesIn(dir.Path()),
              (std::vector<std::string>{"run-000004.journal", "run-000005.journal"}));
    // Room for two more beside it: the oldest go first.
    for (int i = 6; i <= 8; ++i) WriteJournalAt(dir.Path(), i);
    ASSERT_TRUE(journal::PruneJournals(dir.Path(), 20, 3 * each, 8, each));
    EXPECT_EQ(NamesIn(dir.Path()),
              (std::vector<std::string>{"run-000006.journal", "run-000007.journal",
                                        "run-000008.journal"}));
}

}  // namespace
