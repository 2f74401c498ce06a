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
#include <tuple>

#include "shell/statement_trap.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using testfiles::TempDir;

namespace {

// Records what a trap would report instead of showing it.
class RecordingTrap : public shell::StatementTrap {
  public:
    std::vector<std::pair<std::string, int>> reports;

  protected:
    void Report(const std::string& description, int line) override {
        reports.emplace_back(description, line);
    }
};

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

TEST(GetSubDirectories2016, GoesLevelByLevelGroupedByParent) {
    TempDir dir;
    const std::string r = dir.File("R");
    for (const char* sub : {"R/A/A1", "R/B/B1"}) fs::create_directories(dir.File(sub));
    std::vector<std::string> got = Relative(Walk(r), r);
    // Within a level the file system's order holds; compare the levels.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "/");
    EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.begin() + 3),
              (std::set<std::string>{"/A/", "/B/"}));
    // The children come in their parents' order.
    EXPECT_EQ(got[3], got[1] + got[1].substr(1, 1) + "1/");
    EXPECT_EQ(got[4], got[2] + got[2].substr(1, 1) + "1/");
}

TEST(GetSubDirectories2016, WithoutRecursionStopsOneLevelDown) {
    TempDir dir;
    fs::create_directories(dir.File("R/A/A1"));
    EXPECT_EQ(Relative(Walk(dir.File("R"), false), dir.File("R")),
              (std::vector<std::string>{"/", "/A/"}));
}

TEST(GetSubDirectories2016, HiddenFoldersAreWalkedBadNamesAreNot) {
    TempDir dir;
    const std::string r = dir.File("R");
    fs::create_directories(r + "/.hidden/deep");
    fs::create_directories(r + "/what?/below");
    fs::create_directories(r + "/tab\there");
    const std::vector<std::string> got = Relative(Walk(r), r);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"/", "/.hidden/", "/.hidden/deep/"}));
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

TEST(ListFiles, MatchesWithoutCaseIncludesHiddenNeverFoldersOrFifos) {
    TempDir dir;
    for (const char* name :
         {"a.mp3", "B.MP3", "c.Mp3", ".hidden.mp3", "~temp.mp3", "d.txt", "e.mp3x"})
        Touch(dir.File(name));
    fs::create_directory(dir.File("folder.mp3"));
    ASSERT_EQ(::mkfifo(dir.File("pipe.mp3").c_str(), 0644), 0);
    std::vector<std::string> got = filelist::ListFiles(dir.Path(), "*.mp3");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got,
              (std::vector<std::string>{".hidden.mp3", "B.MP3", "a.mp3", "c.Mp3", "~temp.mp3"}));
    EXPECT_TRUE(filelist::ListFiles(dir.Path(), "*.flac").empty());
    EXPECT_EQ(filelist::ListFiles(dir.Path(), "*.*").size(), 7u);
    EXPECT_EQ(filelist::ListFiles(dir.Path(), "?.txt"), std::vector<std::string>{"d.txt"});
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
    EXPECT_TRUE(filelist::HasBadChars("a?b"));
    EXPECT_TRUE(filelist::HasBadChars("a\x7f"));
    EXPECT_FALSE(filelist::HasBadChars("Ärger 日本"));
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
