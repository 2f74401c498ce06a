// The folder walk and file listing on real folders: order, unreadable and
// vanished folders, links that would loop, FIFOs, hidden and "~" files.

#include "filelist/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "filelist/name_order.h"
#include "shell/statement_trap.h"
#include "support/recording_trap.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using testfiles::TempDir;

namespace {

using testsupport::RecordingTrap;

void Touch(const std::string& path) {
    testfiles::WriteAll(path, {1, 2, 3});
}

std::vector<std::string> Walk(const std::string& root, bool recurse = true) {
    RecordingTrap trap;
    std::vector<std::string> folders{root + "/"};
    filelist::GetSubDirectories2016(folders, recurse, trap);
    EXPECT_TRUE(trap.reports.empty());
    return folders;
}

// Strips the root so expectations read as relative names.
std::vector<std::string> Relative(const std::vector<std::string>& paths, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.substr(root.size()));
    return out;
}

// Runs `body` in a child process as an unprivileged user, since permission
// bits do not stop root; returns the child's exit status.
template <typename Body>
int AsNobody(Body&& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(GetSubDirectories2016, GoesLevelByLevelEachFolderInNameOrder) {
    TempDir dir;
    const std::string r = dir.File("R");
    // Made in an order of their own; the file system lists them in yet another.
    for (const char* sub : {"R/b/Track 10", "R/Track 10", "R/a", "R/b/track 2", "R/B2", "R/a/x"})
        fs::create_directories(dir.File(sub));
    EXPECT_EQ(Relative(Walk(r), r),
              (std::vector<std::string>{"/", "/a/", "/b/", "/B2/", "/Track 10/", "/a/x/",
                                        "/b/track 2/", "/b/Track 10/"}));
}

TEST(GetSubDirectories2016, WithoutRecursionStopsOneLevelDown) {
    TempDir dir;
    fs::create_directories(dir.File("R/A/A1"));
    EXPECT_EQ(Relative(Walk(dir.File("R"), false), dir.File("R")),
              (std::vector<std::string>{"/", "/A/"}));
}

TEST(GetSubDirectories2016, HiddenQuestionMarkAndForeignBytesAreWalkedControlCodesAreNot) {
    TempDir dir;
    const std::string r = dir.File("R");
    // "\x92" is the apostrophe of a Windows code page: no UTF-8, and no
    // control character either.
    for (const char* sub : {"/.hidden/deep", "/Who Are You?/below", "/Don\x92t", "/tab\there",
                            "/del\x7f", "/line\nfeed"})
        fs::create_directories(r + sub);
    const std::vector<std::string> got = Relative(Walk(r), r);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"/", "/.hidden/", "/.hidden/deep/", "/Who Are You?/",
                                     "/Who Are You?/below/", "/Don\x92t/"}));
}

TEST(HasBadChars, ControlCodesOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"Who Are You?", false},
        {"Ärger 日本", false},
        {"caf\xe9", false},
        {"Don\x92t", false},
        {"\x80\x9f", false},
        {"tab\there", true},
        {std::string("nul\0", 4), true},
        {"\x1f", true},
        {"del\x7f", true},
        {"", false},
    };
    for (const auto& [name, bad] : cases) EXPECT_EQ(filelist::HasBadChars(name), bad) << name;
}

TEST(GetSubDirectories2016, LinksNeverMakeItLoop) {
    TempDir dir;
    const std::string r = dir.File("R");
    fs::create_directories(r + "/A");
    fs::create_directory_symlink(r, r + "/A/back-to-root");    // a loop
    fs::create_directory_symlink(dir.Path(), r + "/A/above");  // above the start
    fs::create_directory_symlink(r + "/A", r + "/again");      // a folder walked already
    fs::create_directories(dir.File("elsewhere/E1"));
    fs::create_directory_symlink(dir.File("elsewhere"), r + "/outside");  // a new place: walked
    const std::vector<std::string> got = Relative(Walk(r), r);
    std::set<std::string> set(got.begin(), got.end());
    EXPECT_EQ(set.size(), got.size()) << "no folder twice";
    EXPECT_TRUE(set.count("/outside/E1/"));
    EXPECT_EQ(set.count("/A/back-to-root/") + set.count("/A/above/"), 0u);
    // One of "/A/" and "/again/" is the same folder; only the first one reached is walked.
    EXPECT_EQ(set.count("/A/") + set.count("/again/"), 1u);
}

TEST(GetSubDirectories2016, UnreadableAndVanishedFoldersDropOutSilently) {
    TempDir dir;
    const std::string r = dir.File("R");
    for (const char* sub : {"R/open/inner", "R/shut1/x", "R/shut2/y"})
        fs::create_directories(dir.File(sub));
    ::chmod((r + "/shut1").c_str(), 0);
    ::chmod((r + "/shut2").c_str(), 0);
    ::chmod(dir.Path().c_str(), 0755);
    // Two closed folders at one level, as a user who may not read them.
    const int status = AsNobody([&] {
        RecordingTrap trap;
        std::vector<std::string> folders{r + "/"};
        filelist::GetSubDirectories2016(folders, true, trap);
        const std::vector<std::string> got = Relative(folders, r);
        const std::set<std::string> set(got.begin(), got.end());
        const bool ok =
            trap.reports.empty() && set == std::set<std::string>{"/", "/open/", "/open/inner/"};
        return ok ? 0 : 1;
    });
    ::chmod((r + "/shut1").c_str(), 0755);
    ::chmod((r + "/shut2").c_str(), 0755);
    EXPECT_EQ(status, 0);

    // A start folder that cannot be listed leaves the list empty.
    const std::string closed = dir.File("closed");
    fs::create_directories(closed);
    ::chmod(closed.c_str(), 0);
    const int startStatus = AsNobody([&] {
        RecordingTrap trap;
        std::vector<std::string> folders{closed + "/"};
        filelist::GetSubDirectories2016(folders, true, trap);
        return folders.empty() && trap.reports.empty() ? 0 : 1;
    });
    ::chmod(closed.c_str(), 0755);
    EXPECT_EQ(startStatus, 0);

    // A folder that vanishes in the middle of the walk (while the window's
    // events run) is dropped as well.
    fs::create_directories(r + "/B/B1");
    RecordingTrap trap;
    std::vector<std::string> folders{r + "/"};
    // The start and its four sub-folders take five yields; the sixth comes
    // after B was found, on the way down.
    int yields = 0;
    bool removed = false;
    filelist::GetSubDirectories2016(folders, true, trap, [&] {
        if (++yields == 6) removed = fs::remove_all(r + "/B") > 0;
    });
    EXPECT_TRUE(removed);
    for (const auto& folder : folders) EXPECT_EQ(folder.find("/B/"), std::string::npos) << folder;
    EXPECT_TRUE(trap.reports.empty());
}

// A tree with everything the walk decides on: many folders over several
// levels, links that loop, lead above the start, to a folder walked already
// or to a new place, hidden folders and files, "~" files, a name with a
// control code, FIFOs, and two folders closed to an unprivileged user.
std::string MakeTrickyTree(const TempDir& dir) {
    const std::string r = dir.File("R");
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 4; ++b) {
            const std::string folder =
                r + "/Artist " + std::to_string(a) + "/Album " + std::to_string(b);
            fs::create_directories(folder + "/CD 1");
            for (const char* name : {"Track 2.mp3", "track 10.MP3", "~tmp.mp3", "._fork.mp3"})
                Touch(folder + "/" + name);
            Touch(folder + "/CD 1/x.mp3");
        }
    for (const char* sub :
         {"/.hidden/deep", "/tab\there/below", "/shut1/x", "/shut2/y", "/Artist 3/Album 1/shut3/z"})
        fs::create_directories(r + sub);
    Touch(r + "/.hidden/deep/h.mp3");
    Touch(r + "/tab\there/below/t.mp3");
    Touch(r + "/shut1/x/s.mp3");
    ::mkfifo((r + "/Artist 0/pipe.mp3").c_str(), 0644);
    fs::create_directory_symlink(r, r + "/Artist 1/back-to-root");
    fs::create_directory_symlink(dir.Path(), r + "/Artist 2/above");
    fs::create_directory_symlink(r + "/Artist 4", r + "/Artist 5/Album 0/again");
    fs::create_directories(dir.File("elsewhere/E1"));
    Touch(dir.File("elsewhere/E1/e.mp3"));
    fs::create_directory_symlink(dir.File("elsewhere"), r + "/Artist 6/outside");
    for (const char* shut : {"/shut1", "/shut2", "/Artist 3/Album 1/shut3"})
        ::chmod((r + shut).c_str(), 0);
    ::chmod(dir.Path().c_str(), 0755);
    return r;
}

// A walk's results and what it reported, each report with the thread it
// came from.
struct WalkRecord {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<int> reports;  // lines, walk and route together
    bool allOnCaller = true;   // every report and yield on the calling thread
};

class ThreadTrap : public shell::StatementTrap {
  public:
    explicit ThreadTrap(WalkRecord& record) : record_(record) {}

  protected:
    void Report(const std::string&, int line) override {
        record_.reports.push_back(line);
        if (std::this_thread::get_id() != caller_) record_.allOnCaller = false;
    }

  private:
    WalkRecord& record_;
    const std::thread::id caller_ = std::this_thread::get_id();
};

// Walks `root` with `jobs`; with `failYields` every yield fails, so that
// the traps have something to report.
WalkRecord WalkWith(const std::string& root, int jobs, bool failYields = false) {
    WalkRecord record;
    ThreadTrap route(record), walk(record);
    const std::thread::id caller = std::this_thread::get_id();
    const filelist::Yield yield = [&] {
        if (std::this_thread::get_id() != caller) record.allOnCaller = false;
        if (failYields) throw std::runtime_error("no events");
    };
    record.folders = {root + "/"};
    filelist::GetSubDirectories2016(record.folders, true, walk, yield, jobs);
    filelist::FilesInFolderTree(
        root, "*.mp3", route, walk, yield,
        [&](std::vector<std::string> files) {
            record.files.insert(record.files.end(), files.begin(), files.end());
        },
        jobs);
    return record;
}

// True when `part` is `whole` with some elements left out.
bool IsSubsequence(const std::vector<int>& part, const std::vector<int>& whole) {
    auto at = whole.begin();
    for (const int x : part) {
        at = std::find(at, whole.end(), x);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

TEST(GetSubDirectories2016, ReadingAheadOnThreadsGivesTheSameWalk) {
    TempDir dir;
    const std::string r = MakeTrickyTree(dir);
    // As a user the closed folders are closed to; the answers travel back
    // as the exit status.
    const int status = AsNobody([&] {
        const WalkRecord one = WalkWith(r, 1);
        if (one.folders.size() < 12 * 4 * 2 || one.files.size() < 12 * 4 * 3 ||
            !one.reports.empty())
            return 2;  // the tree is not what this test means it to be
        for (const int jobs : {2, 8}) {
            const WalkRecord many = WalkWith(r, jobs);
            if (many.folders != one.folders || many.files != one.files || !many.reports.empty() ||
                !many.allOnCaller)
                return 10 + jobs;
        }
        // Failing yields: the same walk, and the same reports from the
        // calling thread, less the yields a wait for a slow read adds.
        const WalkRecord oneFailing = WalkWith(r, 1, true);
        const WalkRecord manyFailing = WalkWith(r, 8, true);
        if (oneFailing.reports.empty() || manyFailing.folders != one.folders ||
            manyFailing.files != one.files || !manyFailing.allOnCaller ||
            !IsSubsequence(oneFailing.reports, manyFailing.reports))
            return 30;
        return 0;
    });
    for (const char* shut : {"/shut1", "/shut2", "/Artist 3/Album 1/shut3"})
        ::chmod((r + shut).c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST(FilesInFolderTree, AnInterruptionEndsAWalkThatReadsAhead) {
    // Closing the window in the middle of a walk on a share: the reads under
    // way end, and the walk is over at once, with no further file handed.
    TempDir dir;
    const std::string r = MakeTrickyTree(dir);
    RecordingTrap quiet;
    const size_t all = filelist::FilesInFolderTree(r, "*.mp3", quiet, quiet).size();
    for (const int jobs : {1, 8}) {
        RecordingTrap route, walk;
        int yields = 0;
        size_t found = 0;
        EXPECT_THROW(filelist::FilesInFolderTree(
                         r, "*.mp3", route, walk,
                         [&] {
                             if (++yields == 200) throw shell::Interruption();
                         },
                         [&](std::vector<std::string> files) {
                             EXPECT_LT(yields, 200);
                             found += files.size();
                         },
                         jobs),
                     shell::Interruption);
        EXPECT_GT(found, 0u);
        EXPECT_LT(found, all);
        EXPECT_TRUE(route.reports.empty() && walk.reports.empty());
    }
    for (const char* shut : {"/shut1", "/shut2", "/Artist 3/Album 1/shut3"})
        ::chmod((r + shut).c_str(), 0755);
}

TEST(ListFiles, MatchesWithoutCaseIncludesHiddenNeverFoldersOrFifos) {
    TempDir dir;
    for (const char* name :
         {"a.mp3", "B.MP3", "c.Mp3", ".hidden.mp3", "~temp.mp3", "d.txt", "e.mp3x"})
        Touch(dir.File(name));
    fs::create_directory(dir.File("folder.mp3"));
    ASSERT_EQ(::mkfifo(dir.File("pipe.mp3").c_str(), 0644), 0);
    EXPECT_EQ(filelist::ListFiles(dir.Path(), "*.mp3"),
              (std::vector<std::string>{".hidden.mp3", "a.mp3", "B.MP3", "c.Mp3", "~temp.mp3"}));
    EXPECT_TRUE(filelist::ListFiles(dir.Path(), "*.flac").empty());
    EXPECT_EQ(filelist::ListFiles(dir.Path(), "*.*").size(), 7u);
    EXPECT_EQ(filelist::ListFiles(dir.Path(), "?.txt"), std::vector<std::string>{"d.txt"});
}

TEST(ListFiles, NamesComeInTheOrderAFileManagerShows) {
    TempDir dir;
    const std::vector<std::string> ordered = {"caf\xc3\xa9.mp3",
                                              "caf\xe9.mp3",
                                              "Sample 1 - ID3v2.3 and ID3v1.mp3",
                                              "Sample 2 - ID3v2.4 UTF-8 with picture.mp3",
                                              "sample 3 - ID3v1 only.mp3",
                                              "Sample 4 - no tag.mp3",
                                              "Track 2.mp3",
                                              "track 10.mp3",
                                              "Track 010b.mp3",
                                              "Zebra.mp3"};
    for (size_t i : {6, 3, 9, 0, 5, 2, 8, 1, 7, 4}) Touch(dir.File(ordered[i]));
    EXPECT_EQ(filelist::ListFiles(dir.Path(), "*.mp3"), ordered);
}

TEST(NameBefore, CaseIgnoredNumbersByValueTiesByBytes) {
    const std::pair<const char*, const char*> before[] = {
        {"a", "B"},
        {"B", "c"},
        {"Track 2", "Track 10"},
        {"track 9.mp3", "Track 10.mp3"},
        {"disc 1 track 20", "disc 2 track 1"},
        {"x007", "x8"},
        {"x01", "x1"},  // equal values: the bytes decide
        {"A.mp3", "a.mp3"},
        {"abc", "abcd"},
        {"a", "a1"},
        {"10", "a"},
        {"Zebra", "Ärger"},          // beyond ASCII: by character, after the letters
        {"älter", "Ärger"},          // "ä" and "Ä" are one letter
        {"caf\xc3\xa9", "caf\xe9"},  // a stray byte after every character
        {"Живой", "ЯР"},
        {"99999999999999999999998", "99999999999999999999999"},  // no overflow
    };
    for (const auto& [a, b] : before) {
        EXPECT_TRUE(filelist::NameBefore(a, b)) << a << " < " << b;
        EXPECT_FALSE(filelist::NameBefore(b, a)) << b << " < " << a;
    }
    EXPECT_FALSE(filelist::NameBefore("same", "same"));
}

TEST(FilesInFolderTree, SkipsTildeAndHiddenFilesAndListsTheSameFolderTwice) {
    TempDir dir;
    const std::string r = dir.File("R");
    fs::create_directories(r + "/sub");
    for (const char* name :
         {"R/one.mp3", "R/~skip.mp3", "R/._fork.mp3", "R/sub/two.MP3", "R/sub/notes.txt"})
        Touch(dir.File(name));
    RecordingTrap route, walk;
    const std::vector<std::string> first = filelist::FilesInFolderTree(r, "*.mp3", route, walk);
    EXPECT_EQ(first, (std::vector<std::string>{r + "/one.mp3", r + "/sub/two.MP3"}));
    EXPECT_EQ(filelist::FilesInFolderTree(r, "*.mp3", route, walk), first);
    EXPECT_EQ(filelist::FilesInFolderTree(r, "*.*", route, walk).size(), 3u);
    EXPECT_TRUE(route.reports.empty() && walk.reports.empty());
}

TEST(Probes, AnswerWithoutBlockingOrFailing) {
    TempDir dir;
    Touch(dir.File("f"));
    ASSERT_EQ(::mkfifo(dir.File("p").c_str(), 0644), 0);
    EXPECT_TRUE(filelist::IsOpenableFile(dir.File("f")));
    EXPECT_FALSE(filelist::IsOpenableFile(dir.Path()));
    EXPECT_FALSE(filelist::IsOpenableFile(dir.File("p")));
    EXPECT_FALSE(filelist::IsOpenableFile(dir.File("missing")));
    EXPECT_TRUE(filelist::IsFolder(dir.Path()));
    EXPECT_FALSE(filelist::IsFolder(dir.File("f")));
    EXPECT_FALSE(filelist::IsFolder(""));
}

TEST(NormalizePath, CollapsesPairsAndLeadingSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music//a.mp3", "/music/a.mp3"},
        {"/music///a.mp3", "/music//a.mp3"},  // pairs, without overlap
        {"/music////a.mp3", "/music//a.mp3"},
        {"///music//a.mp3", "/music/a.mp3"},  // leading slashes name the root
        {"//", "/"},
        {"relative//x", "relative/x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(filelist::NormalizePath(in), out) << in;
}

TEST(MatchesWildcard, FollowsTheUsualRules) {
    EXPECT_TRUE(filelist::MatchesWildcard("Song.MP3", "*.mp3"));
    EXPECT_TRUE(filelist::MatchesWildcard("a.b.mp3", "*.mp3"));
    EXPECT_FALSE(filelist::MatchesWildcard("song.mp3.part", "*.mp3"));
    EXPECT_TRUE(filelist::MatchesWildcard("Ärger.mp3", "?rger.*"));
    EXPECT_TRUE(filelist::MatchesWildcard("x", "*"));
}

TEST(MatchesWildcard, ClosingDotStarAlsoTakesNamesWithoutADot) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"README", "*.*", true},    {"a.b", "*.*", true},       {".hidden", "*.*", true},
        {"abc", "abc.*", true},     {"abc.txt", "abc.*", true}, {"abcd", "abc.*", false},
        {"README", "*.mp3", false},
    };
    for (const auto& [name, pattern, matches] : cases)
        EXPECT_EQ(filelist::MatchesWildcard(name, pattern), matches) << name << " " << pattern;
}
