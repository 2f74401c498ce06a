// The small shared helpers: PathExists, the cut application title and the
// home-page visit.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>

#include "path_exists.h"
#include "scripted_desktop.h"
#include "startup.h"

namespace {

void Touch(const QString& path) {
    QFile file(path);
    // A failed ASSERT here ends only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(PathExists, FilesAndFoldersThatAreThereAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath(QStringLiteral("song.mp3")));
    // These names exist on disk, yet a wildcard never names one path.
    Touch(dir.filePath(QStringLiteral("a*b.mp3")));
    Touch(dir.filePath(QStringLiteral("a?b.mp3")));

    EXPECT_TRUE(app::PathExists(dir.path()));
    EXPECT_TRUE(app::PathExists(dir.filePath(QStringLiteral("song.mp3"))));
    // An empty path never exists.
    EXPECT_FALSE(app::PathExists(QString()));
    EXPECT_FALSE(app::PathExists(dir.filePath(QStringLiteral("a*b.mp3"))));
    EXPECT_FALSE(app::PathExists(dir.filePath(QStringLiteral("*"))));
    EXPECT_FALSE(app::PathExists(dir.filePath(QStringLiteral("a?b.mp3"))));
    EXPECT_FALSE(app::PathExists(dir.filePath(QStringLiteral("missing.mp3"))));
    // A path below a file is not there, even though its first part is.
    EXPECT_FALSE(app::PathExists(dir.filePath(QStringLiteral("song.mp3/below"))));
}

struct TitleCase {
    const char* full;
    const char* cut;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << '"' << c.full << '"'; }

class CutAppTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(CutAppTitleTest, CutsBeforeABlankToAtMost40) {
    const QString full = QString::fromLatin1(GetParam().full);
    // Whole trailing words are dropped until at most 40 characters remain. The 59-character fox
    // title loses "again", "and", "again" and "dog", and ends at 39 characters.
    const QString cut = app::CutAppTitle(full);
    EXPECT_EQ(cut, QString::fromLatin1(GetParam().cut));
    EXPECT_LE(cut.size(), 40);
    if (full.contains(QLatin1Char(' '))) {
        // At least one cut, and always just before a blank of the full title.
        ASSERT_LT(cut.size(), full.size());
        EXPECT_TRUE(full.startsWith(cut));
        EXPECT_EQ(full[cut.size()], QLatin1Char(' '));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, CutAppTitleTest,
    ::testing::Values(
        TitleCase{"Marlitune", "Marlitune"},
        TitleCase{"Marlitune Tagger", "Marlitune"},
        TitleCase{"Marlitune MP3 Tag Writer", "Marlitune MP3 Tag"},
        // 40 characters exactly: still cut once.
        TitleCase{"Marlitune writes the same tag everywhere", "Marlitune writes the same tag"},
        TitleCase{"The quick brown fox jumps over the lazy dog again and again",
                  "The quick brown fox jumps over the lazy"},
        TitleCase{"A 0123456789012345678901234567890123456789 b", "A"}));

TEST(VisitHomePage, OnlyTheDrawOf7OpensTheHomePageOnce) {
    for (int draw : {1, 6, 7, 8, 100}) {
        // A fresh desktop for every draw, so opened pages never carry over between rounds.
        apptest::ScriptedDesktop desktop;
        desktop.draw = draw;
        // Only the draw of 7 returns true and opens the home page, exactly once; no draw shows a
        // box.
        EXPECT_EQ(app::VisitHomePage(desktop), draw == 7) << draw;
        if (draw == 7) {
            ASSERT_EQ(desktop.opened.size(), 1u);
            EXPECT_EQ(desktop.opened[0], QUrl(app::HomePageAddress()));
        } else {
            EXPECT_TRUE(desktop.opened.empty()) << draw;
        }
        EXPECT_TRUE(desktop.shown.empty());
    }
}

}  // namespace
