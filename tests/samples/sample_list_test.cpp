// Recording the sample folder under "Snapshot" and adding the recorded files
// to the list, on real temporary folders and a real settings file, with a
// desktop that answers the folder question from a script.

#include "samples/sample_list.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "filelist/folder_walk.h"
#include "shell/desktop.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"

namespace {

const QString kQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?");

// Answers the Yes/No question from a script (No when unscripted) and counts
// every other dialog, none of which the sample collection may show.
class AnsweringDesktop : public shell::Desktop {
  public:
    struct Question {
        QString text;
        QString title;
        bool yesIsDefault;
        shell::MessageIcon icon;
    };
    std::deque<bool> answers;
    std::vector<Question> questions;
    std::vector<QUrl> opened;
    int otherDialogs = 0;

    bool AskYesNo(const QString& text, const QString& title, bool yesIsDefault,
                  shell::MessageIcon icon) override {
        questions.push_back({text, title, yesIsDefault, icon});
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool OpenExternally(const QUrl& url) override {
        opened.push_back(url);
        return false;  // a file manager that failed: ignored
    }
    void ShowMessage(const QString&, const QString&, shell::MessageIcon) override {
        ++otherDialogs;
    }
    std::optional<QString> PromptText(const QString&, const QString&, const QString&) override {
        ++otherDialogs;
        return std::nullopt;
    }
    QList<QUrl> PickFiles(const QString&, const QString&, const QString&) override {
        ++otherDialogs;
        return {};
    }
    QString PickFolder(const QString&, const QString&) override {
        ++otherDialogs;
        return {};
    }
    int DrawOneToHundred() override { return 1; }
};

// The file list as the sample button sees it: paths in order.
class Entries : public samples::EntryList {
  public:
    int Count() const override { return static_cast<int>(paths_.size()); }
    std::string PathAt(int row) const override { return paths_.at(static_cast<size_t>(row)); }
    void Append(const std::string& path) override { paths_.push_back(path); }
    void Append(const QStringList& paths) {
        for (const QString& path : paths) Append(QFile::encodeName(path).toStdString());
    }

  private:
    std::vector<std::string> paths_;
};

class SampleListTest : public ::testing::Test {
  protected:
    QTemporaryDir dir_;
    // A blank and characters beyond Latin-1: the paths go through as UTF-8.
    QString program_ = dir_.filePath(QStringLiteral("Prögram ♫"));
    QString samples_ = program_ + QStringLiteral("/Samples");
    QString ini_ = dir_.filePath(QStringLiteral("Quenlow/Quenlow.ini"));
    shell::SettingsStore store_{ini_};
    Entries list_;
    AnsweringDesktop desktop_;

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(samples_));
        // A title of its own, so the question's title must come from AppTitle().
        shell::SetAppTitle(QStringLiteral("Tagtrial"));
    }
    void TearDown() override {
        shell::SetAppTitle(shell::kProductTitle);
        // By bytes: Qt's own removal cannot see a name that is no UTF-8.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
    }

    static QString MakeFile(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("x");
        return path;
    }
    QString MakeSample(const QString& name) { return MakeFile(samples_ + QLatin1Char('/') + name); }

    void StoreSnapshot(const QStringList& paths) {
        const std::string scrambled = samples::ScrambleText(
            paths.join(QLatin1Char('|')).toStdString(), samples::kScrambleKey);
        store_.Write(QStringLiteral("Snapshot"), QString::fromLatin1(scrambled));
    }
    static QString Unscrambled(const QString& stored) {
        return QString::fromStdString(
            samples::UnscrambleText(stored.toLatin1().toStdString(), samples::kScrambleKey));
    }
    QStringList Listed() const {
        QStringList out;
        for (int row = 0; row < list_.Count(); ++row)
            out << QFile::decodeName(QByteArray::fromStdString(list_.PathAt(row)));
        return out;
    }
    void Add(const QString& programFolder) {
        samples::AddSampleFiles(list_, store_, desktop_, programFolder);
    }
    void ExpectAskedExactly(std::size_t times) const {
        ASSERT_EQ(desktop_.questions.size(), times);
        for (const AnsweringDesktop::Question& q : desktop_.questions) {
            EXPECT_EQ(q.text, kQuestion);
            EXPECT_EQ(q.title, QStringLiteral("Tagtrial"));
            EXPECT_TRUE(q.yesIsDefault);
            EXPECT_EQ(q.icon, shell::MessageIcon::None);  // a plain question, no icon
        }
        EXPECT_EQ(desktop_.otherDialogs, 0);
    }
};

TEST_F(SampleListTest, RecordStoresEveryFileOfTheSampleFolderAndNothingBelowIt) {
    QStringList expected = {MakeSample(QStringLiteral("Tone ☃.mp3")),
                            MakeSample(QStringLiteral(".hidden.mp3")),
                            MakeSample(QStringLiteral("notes.txt"))};
    ASSERT_TRUE(QDir().mkpath(samples_ + QStringLiteral("/Sub")));
    MakeFile(samples_ + QStringLiteral("/Sub/inner.mp3"));
    MakeFile(program_ + QStringLiteral("/beside.mp3"));

    samples::RecordSampleList(store_, program_);

    const QString stored = store_.Read(QStringLiteral("Snapshot"), QString());
    EXPECT_NE(stored, expected.join(QLatin1Char('|')));  // not kept as plain text
    const QString text = Unscrambled(stored);
    // Exactly the three paths, nothing before, between or after but "|".
    QStringList parts = text.split(QLatin1Char('|'));
    parts.sort();
    expected.sort();
    EXPECT_EQ(parts, expected) << text.toStdString();
    // In name order, as the walk lists a folder.
    QStringList scanned;
    for (const std::string& name :
         filelist::ListFiles(QFile::encodeName(samples_).toStdString(), "*.*"))
        scanned << samples_ + QLatin1Char('/') + QString::fromStdString(name);
    EXPECT_EQ(text, scanned.join(QLatin1Char('|')));

    // The settings file itself keeps every scrambled code: a store that has
    // never seen the file (a copy under a new name, so nothing is cached)
    // reads back the same list.
    const QString copy = dir_.filePath(QStringLiteral("copy.ini"));
    ASSERT_TRUE(QFile::copy(ini_, copy));
    const shell::SettingsStore reader(copy);
    EXPECT_EQ(reader.Read(QStringLiteral("Snapshot"), QString()), stored);
    EXPECT_EQ(Unscrambled(reader.Read(QStringLiteral("Snapshot"), QString())), text);
}

TEST_F(SampleListTest, SamplesComeInByNameAndNamesOfAnotherCodePageKeepTheirBytes) {
    // Made out of order; "\xe9" is a Latin-1 "e" with an accent, no UTF-8.
    const std::string folder = QFile::encodeName(samples_).toStdString();
    const std::vector<std::string> names = {"Sample 1 - a.mp3", "Sample 2 - b.mp3",
                                            "Sample 3 - caf\xe9.mp3", "Sample 10 - d.mp3"};
    for (size_t i : {2, 0, 3, 1}) {
        // Qt cannot name the Latin-1 one: made through its bytes.
        std::FILE* raw = std::fopen((folder + "/" + names[i]).c_str(), "wb");
        ASSERT_NE(raw, nullptr);
        std::fclose(raw);
    }
    samples::RecordSampleList(store_, program_);
    Add(program_);

    ASSERT_EQ(list_.Count(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(list_.PathAt(row), folder + "/" + names[static_cast<size_t>(row)]);
}

TEST_F(SampleListTest, RecordStoresEmptyTextWhenTheFolderHoldsNoFile) {
    struct Case {
        const char* what;
        std::function<void(const QString& samples)> prepare;
    };
    const Case cases[] = {
        {"missing folder",
         [](const QString& samples) { ASSERT_TRUE(QDir(samples).removeRecursively()); }},
        {"empty folder", [](const QString&) {}},
        {"only a sub-folder",
         [](const QString& samples) {
             ASSERT_TRUE(QDir().mkpath(samples + QStringLiteral("/Sub")));
             MakeFile(samples + QStringLiteral("/Sub/inner.mp3"));
         }},
    };
    for (const Case& c : cases) {
        const QString program = dir_.filePath(QString::fromLatin1(c.what));
        ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("/Samples")));
        c.prepare(program + QStringLiteral("/Samples"));
        store_.Write(QStringLiteral("Snapshot"), QStringLiteral("earlier value"));

        samples::RecordSampleList(store_, program);

        EXPECT_EQ(store_.Read(QStringLiteral("Snapshot"), QStringLiteral("<missing>")), QString())
            << c.what;
    }
}

TEST_F(SampleListTest, ListContainsPathComparesWholeTextsExactly) {
    list_.Append(QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"),
                             QStringLiteral("/m/c.mp3")});
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("/m/a.mp3"), true},
        {QStringLiteral("/m/c.mp3"), true},  // the last entry counts too
        {QStringLiteral("/m/C.mp3"), false},
        {QStringLiteral("/m/c.MP3"), false},
        {QStringLiteral("/m/c.mp"), false},
        {QStringLiteral("/m/c.mp3 "), false},
        {QStringLiteral("/m//c.mp3"), false},
        {QString(), false},
    };
    for (const auto& [path, found] : cases)
        EXPECT_EQ(samples::ListContainsPath(list_, path.toStdString()), found)
            << path.toStdString();
    EXPECT_FALSE(samples::ListContainsPath(Entries(), "/m/a.mp3"));
}

TEST_F(SampleListTest, AddPutsEachRecordedFileInOnceInStoredOrderAndAsksEveryTime) {
    const QString a = MakeSample(QStringLiteral("a.mp3"));
    const QString b = MakeSample(QStringLiteral("b.mp3"));
    const QString c = MakeSample(QStringLiteral("c.txt"));
    StoreSnapshot({c, a, b});

    Add(program_);
    EXPECT_EQ(Listed(), (QStringList{c, a, b}));
    Add(program_);
    EXPECT_EQ(Listed(), (QStringList{c, a, b}));

    ExpectAskedExactly(2);
    EXPECT_TRUE(desktop_.opened.empty());  // both answered No
}

TEST_F(SampleListTest, AddSkipsVanishedAndListedPathsButNotOnesListedInOtherLetterCase) {
    const QString a = MakeSample(QStringLiteral("a.mp3"));
    const QString gone = MakeSample(QStringLiteral("gone.mp3"));
    const QString listed = MakeSample(QStringLiteral("listed.mp3"));
    const QString cased = MakeSample(QStringLiteral("cased.mp3"));
    StoreSnapshot({gone, a, listed, cased});
    ASSERT_TRUE(QFile::remove(gone));
    const QString otherCase = samples_ + QStringLiteral("/CASED.mp3");
    list_.Append(QStringList{listed, otherCase});

    Add(program_);

    EXPECT_EQ(Listed(), (QStringList{listed, otherCase, a, cased}));
    ExpectAskedExactly(1);  // the vanished file is skipped without a word
}

TEST_F(SampleListTest, YesOpensTheSampleFolderWithItsTrailingSlash) {
    StoreSnapshot({MakeSample(QStringLiteral("a.mp3"))});
    desktop_.answers = {true};

    Add(program_);

    ASSERT_EQ(desktop_.opened.size(), 1u);
    EXPECT_EQ(desktop_.opened[0], QUrl::fromLocalFile(samples_ + QLatin1Char('/')));
    EXPECT_EQ(desktop_.opened[0].toLocalFile(), samples_ + QLatin1Char('/'));
    EXPECT_EQ(list_.Count(), 1);
}

TEST_F(SampleListTest, NothingRecordedAddsNothingAndStillAsks) {
    MakeSample(QStringLiteral("a.mp3"));  // present, but not recorded
    Add(program_);                        // no "Snapshot" at all
    store_.Write(QStringLiteral("Snapshot"), QString());
    Add(program_);

    EXPECT_EQ(list_.Count(), 0);
    ExpectAskedExactly(2);
}

TEST_F(SampleListTest, AfterTheProgramFolderMovedNothingIsAddedAndYesOpensTheNewPlace) {
    MakeSample(QStringLiteral("Tone ☃.mp3"));
    MakeSample(QStringLiteral(".hidden.mp3"));
    samples::RecordSampleList(store_, program_);
    Entries before;
    samples::AddSampleFiles(before, store_, desktop_, program_);
    ASSERT_EQ(before.Count(), 2);  // recorded and added where they were

    const QString moved = dir_.filePath(QStringLiteral("Moved"));
    ASSERT_TRUE(QDir().rename(program_, moved));
    desktop_.answers = {true};

    Add(moved);

    EXPECT_EQ(list_.Count(), 0);
    ExpectAskedExactly(2);
    ASSERT_EQ(desktop_.opened.size(), 1u);
    EXPECT_EQ(desktop_.opened[0].toLocalFile(), moved + QStringLiteral("/Samples/"));
}

}  // namespace
