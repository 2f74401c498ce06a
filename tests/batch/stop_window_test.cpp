// Stopping a run in the window: Escape, or closing the window and answering
// Yes, stops it after the file in hand. The files before it have their new
// tags, the others are as they were, the closing message says where it
// stopped, and Ctrl+Z takes back what it wrote. Answering No lets it go on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <functional>
#include <thread>

#include "app/form1.h"
#include "batch/batch_run.h"
#include "batch/window/batch_button.h"
#include "disk/fault_hooks.h"
#include "journal/run_lock.h"
#include "support/window_fixture.h"

namespace {

constexpr int kFiles = 6;

// Every write takes longer than the window waits between repaints: the bar
// then shows each file, and the test can act at any of them.
bool SlowDisk(disk::faults::Point point, int64_t) {
    if (point == disk::faults::Point::Write)
        std::this_thread::sleep_for(std::chrono::milliseconds(35));
    return false;
}

QString StoppedAt(int written) {
    return QStringLiteral("Done.\n\nThe run was stopped at %1 of %2 files")
               .arg(written)
               .arg(kFiles) +
           (written > 0 ? QStringLiteral(". Ctrl+Z takes back what it wrote.")
                        : QStringLiteral(": no file changed."));
}

class StopRunTest : public testsupport::WindowFixture<> {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ShowActive();
        for (int i = 0; i < kFiles; ++i) {
            paths_ << MakeFile(QStringLiteral("music/%1.mp3").arg(i),
                               QByteArray(4000 + i, static_cast<char>(0x80 + i)));
            before_ << Contents(paths_.back());
        }
        desktop_.fileAnswers.push_back(testsupport::LocalFiles(paths_));
        QTest::mouseClick(Child<QPushButton>("PushButton1"), Qt::LeftButton);
        disk::faults::SetHook(SlowDisk);
    }
    void TearDown() override {
        disk::faults::SetHook(nullptr);
        WindowFixture::TearDown();
    }

    // A start, with the window active: its shortcuts answer only then.
    void ShowActive() {
        StartShown();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    static QByteArray Contents(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // How many files, from the first, the run changed; every file after
    // them must be as it was.
    int ChangedFromTheFirst() const {
        int changed = 0;
        while (changed < kFiles && Contents(paths_[changed]) != before_[changed]) ++changed;
        for (int i = changed; i < kFiles; ++i)
            EXPECT_EQ(Contents(paths_[i]), before_[i]) << "file " << i << " changed after a gap";
        return changed;
    }

    // Runs, calling `act` the moment the bar first says `shown`.
    void RunActingAt(const QString& shown, bool v1, const std::function<void()>& act) {
        Child<QCheckBox>("chkv1")->setChecked(v1);
        Child<QLineEdit>("v2Title")->setText(QStringLiteral("New"));
        ActingAt(shown, act,
                 [&] { QTest::mouseClick(Child<QPushButton>("PushButton3"), Qt::LeftButton); });
    }
    // Does `work`, calling `act` the first time the window handles its events
    // (where a key or a close reaches it) while the bar says `shown`.
    void ActingAt(const QString& shown, const std::function<void()>& act,
                  const std::function<void()>& work) {
        auto* bar = Child<QProgressBar>("ProgressBar1");
        bool acted = false;
        QTimer watch;  // times out whenever the window handles its events
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!bar->isTextVisible()) return;
            if (seen_.isEmpty() || seen_.back() != bar->format()) seen_ << bar->format();
            if (acted || bar->format() != shown) return;
            acted = true;
            act();
        });
        watch.start(0);
        work();
        watch.stop();
        EXPECT_TRUE(acted) << "the bar never said " << shown.toStdString() << ", only "
                           << seen_.join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(bar->isTextVisible());
    }
    void Escape() { QTest::keyClick(Child<QTreeView>("ListView1"), Qt::Key_Escape); }

    void CtrlZ() {
        auto* list = Child<QTreeView>("ListView1");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    }

    QStringList paths_;
    QList<QByteArray> before_;
    QStringList seen_;  // what the bar said, step by step
};

struct EscapeCase {
    const char* name;
    bool v1;              // both passes, else the ID3v2 pass alone
    const char* pressAt;  // what the bar says when Escape is pressed
    int written;          // files with their new tags
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeTest : public StopRunTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTest, StopsAfterTheFileInHandAndCtrlZTakesBackWhatItWrote) {
    RunActingAt(QString::fromLatin1(GetParam().pressAt), GetParam().v1, [&] { Escape(); });
    EXPECT_EQ(seen_.back(), QString::fromLatin1(GetParam().pressAt)) << "the run went on";
    EXPECT_EQ(ChangedFromTheFirst(), GetParam().written);
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, StoppedAt(GetParam().written));
    EXPECT_FALSE(form_->Batch().BatchRunning());

    desktop_.shown.clear();
    desktop_.yesNoAnswers.push_back(true);
    CtrlZ();
    if (GetParam().written == 0) {
        ASSERT_EQ(desktop_.Messages().size(), 1u);
        EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("There is no run to take back."));
    } else {
        ASSERT_EQ(Questions().size(), 1u);
        EXPECT_TRUE(Questions()[0].text.startsWith(
            QStringLiteral("Undo the last run? %1 files go").arg(GetParam().written)))
            << Questions()[0].text.toStdString();
    }
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Contents(paths_[i]), before_[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Runs, EscapeTest,
                         ::testing::Values(EscapeCase{"TagPassAlone", false, "3 of 6 files", 3},
                                           // Pass 1 writes every ID3v1 block, pass 2 every tag: a
                                           // file is written once it has both, so the bar's half
                                           // way is no file yet.
                                           EscapeCase{"InTheFirstPass", true, "1 of 6 files", 0},
                                           EscapeCase{"InTheSecondPass", true, "5 of 6 files", 4}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                             return info.param.name;
                         });

TEST_F(StopRunTest, ClosingAsksAndNoLetsTheRunGoOn) {
    desktop_.yesNoAnswers.push_back(false);
    RunActingAt(QStringLiteral("2 of 6 files"), false, [&] { form_->close(); });
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_EQ(Questions()[0].text,
              QStringLiteral("A run is writing tags. Stop it after the file in hand and close? "
                             "Ctrl+Z takes back what it wrote."));
    EXPECT_FALSE(Questions()[0].yesIsDefault);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(seen_.back(), QStringLiteral("6 of 6 files"));
    EXPECT_EQ(ChangedFromTheFirst(), kFiles);
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
}

TEST_F(StopRunTest, ClosingAndYesStopsTheRunAndTheNextStartTakesItBack) {
    desktop_.yesNoAnswers.push_back(true);
    RunActingAt(QStringLiteral("2 of 6 files"), false, [&] { form_->close(); });
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(seen_.back(), QStringLiteral("2 of 6 files"));
    EXPECT_EQ(ChangedFromTheFirst(), 2);
    EXPECT_TRUE(desktop_.Messages().empty()) << "the window closed: no message waits";

    disk::faults::SetHook(nullptr);
    ShowActive();
    desktop_.shown.clear();
    desktop_.yesNoAnswers.push_back(true);
    CtrlZ();
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_TRUE(Questions()[0].text.startsWith(QStringLiteral("Undo the last run? 2 files go")));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Contents(paths_[i]), before_[i]) << i;
}

TEST_F(StopRunTest, EscapeGivesUpWaitingForAnotherRun) {
    journal::RunLock other;
    bool busy = true;
    ASSERT_TRUE(other.TryAcquire(QFile::encodeName(journalFolder_).toStdString(), &busy));
    ASSERT_FALSE(busy);
    RunActingAt(QStringLiteral("Waiting for another run to finish..."), false, [&] { Escape(); });
    EXPECT_EQ(ChangedFromTheFirst(), 0);
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text,
              QStringLiteral("Done.\n\nThe run did not start: it was stopped while another run "
                             "went on."));
    EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
}

// An undo puts back a group of files at a time, and stops between groups.
TEST_F(StopRunTest, EscapeStopsAnUndoAndTheNextCtrlZPutsBackTheRest) {
    disk::faults::SetHook(nullptr);
    QStringList more;
    for (size_t i = kFiles; i <= batch::kJournalGroup; ++i) {
        more << MakeFile(QStringLiteral("music/%1.mp3").arg(i),
                         QByteArray(300, static_cast<char>(0x90)));
        before_ << Contents(more.back());
    }
    paths_ << more;
    desktop_.fileAnswers.push_back(testsupport::LocalFiles(more));
    QTest::mouseClick(Child<QPushButton>("PushButton1"), Qt::LeftButton);
    const QString all = QString::number(paths_.size());
    RunActingAt(all + " of " + all + " files", false, [] {});
    desktop_.shown.clear();
    desktop_.yesNoAnswers = {true, true};

    ActingAt(
        QStringLiteral("1 of ") + all + " files", [&] { Escape(); }, [&] { CtrlZ(); });
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("^Done.\n\nThe undo was stopped after putting back "
                                          "(\\d+) files. Ctrl\\+Z puts back the rest.$"))
            .match(desktop_.Messages()[0].text);
    ASSERT_TRUE(said.hasMatch()) << desktop_.Messages()[0].text.toStdString();
    const qsizetype back = said.captured(1).toInt();
    EXPECT_GT(back, 0);
    EXPECT_LT(back, paths_.size());
    for (qsizetype i = 0; i < paths_.size(); ++i)
        ASSERT_EQ(Contents(paths_[i]) == before_[i], i < back) << "file " << i;

    CtrlZ();
    EXPECT_EQ(Questions().size(), 2u);
    for (qsizetype i = 0; i < paths_.size(); ++i) ASSERT_EQ(Contents(paths_[i]), before_[i]) << i;
}

}  // namespace
