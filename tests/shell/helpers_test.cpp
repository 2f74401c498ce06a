// The small shared helpers: PathExists and the cut application title.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>

#include "shell/path_exists.h"
#include "shell/product_title.h"

namespace {

// Opens the path for writing, which creates an empty file. If that fails, the ASSERT records a
// fatal failure naming the path and returns from Touch only, so the calling test keeps running.
void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(PathExists, FilesAndFoldersThatAreThereAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The one ordinary file, so the positive file check below has something real to find.
    Touch(dir.filePath(QStringLiteral("song.mp3")));
    // These names exist on disk, yet a wildcard never names one path.
    Touch(dir.filePath(QStringLiteral("a*b.mp3")));
    // Same as the line above, with ? in place of *: the other pattern character.
    Touch(dir.filePath(QStringLiteral("a?b.mp3")));

    // A folder counts as existing, not only a file.
    EXPECT_TRUE(shell::PathExists(dir.path()));
    EXPECT_TRUE(shell::PathExists(dir.filePath(QStringLiteral("song.mp3"))));
    // An empty path is absent; it is not taken as the current folder.
    EXPECT_FALSE(shell::PathExists(QString()));
    // The file a*b.mp3 was created above, yet the answer is false: any path holding * or ? is
    // reported absent.
    EXPECT_FALSE(shell::PathExists(dir.filePath(QStringLiteral("a*b.mp3"))));
    // A bare wildcard in a folder that has files still matches nothing.
    EXPECT_FALSE(shell::PathExists(dir.filePath(QStringLiteral("*"))));
    EXPECT_FALSE(shell::PathExists(dir.filePath(QStringLiteral("a?b.mp3"))));
    EXPECT_FALSE(shell::PathExists(dir.filePath(QStringLiteral("missing.mp3"))));
    // A path that continues below a regular file names nothing, because a file has no entries.
    EXPECT_FALSE(shell::PathExists(dir.filePath(QStringLiteral("song.mp3/below"))));
}

// One parameter of the title test: the full title and the cut expected from it.
struct TitleCase {
    const char* full;
    const char* cut;
};

// gtest calls this to print a parameter in failure messages; only the full title is shown, in
// quotes.
void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << '"' << c.full << '"';
}

class CutAppTitleTest : public ::testing::TestWithParam<TitleCase> {};

// Checks the exact expected cut, then general rules that every case must obey.
TEST_P(CutAppTitleTest, CutsBeforeABlankToAtMost40) {
    const QString full = QString::fromLatin1(GetParam().full);
    const QString cut = shell::CutAppTitle(full);
    EXPECT_EQ(cut, QString::fromLatin1(GetParam().cut));
    // No cut is longer than 40 characters, whatever the input.
    EXPECT_LE(cut.size(), 40);
    // Titles without a blank are only held to the exact match above; no blank means no place to
    // cut.
    if (full.contains(QLatin1Char(' '))) {
        // At least one cut, and always just before a blank of the full title.
        ASSERT_LT(cut.size(), full.size());
        EXPECT_TRUE(full.startsWith(cut));
        // The character just past the cut must be a blank; the blank itself is not kept.
        EXPECT_EQ(full[cut.size()], QLatin1Char(' '));
    }
}

// The cases expect the longest prefix that ends just before a blank and has at most 40 characters.
// "The quick ... the lazy" is 39 characters; adding " dog" would make 43. In the last case "A" is
// 1, and the next prefix is 2 + 40 = 42.
INSTANTIATE_TEST_SUITE_P(
    Titles, CutAppTitleTest,
    ::testing::Values(TitleCase{"Marlitune", "Marlitune"},
                      TitleCase{"Marlitune Tagger", "Marlitune"},
                      TitleCase{"Marlitune MP3 Tag Writer", "Marlitune MP3 Tag"},
                      // 40 characters exactly: still cut once.
                      TitleCase{"Marlitune writes the same tag everywhere",
                                "Marlitune writes the same tag"},
                      TitleCase{"The quick brown fox jumps over the lazy dog again and again",
                                "The quick brown fox jumps over the lazy"},
                      TitleCase{"A 0123456789012345678901234567890123456789 b", "A"}));

}  // namespace
