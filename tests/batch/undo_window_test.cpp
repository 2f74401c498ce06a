// Taking back a run in the window: Ctrl+Z outside a text box with typing to
// undo asks, and on Yes puts every file back as the batch run does its work;
// a run waits for another, saying so on the progress bar.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/form1.h"
#include "batch/window/batch_button.h"
#include "id3/id3v1.h"
#include "journal/folder.h"
#include "journal/records.h"
#include "journal/run_lock.h"
#include "shell/product_title.h"
#include "support/window_fixture.h"

namespace {

class UndoWindowTest : public testsupport::WindowFixture<> {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        StartShown();
        // Window shortcuts answer in the active window only.
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        // Sizes of 4000, 4001 and 4002 bytes, filled with 0x80, 0x81 and 0x82, make every file
        // differ from the others, so a file given another's bytes fails the byte-for-byte checks
        // against before_.
        for (int i = 0; i < 3; ++i) {
            paths_ << MakeFile(QStringLiteral("music/%1.mp3").arg(i),
                               QByteArray(4000 + i, static_cast<char>(0x80 + i)));
            before_ << Contents(paths_.back());
        }
        // The file answer is queued before the click because the first button asks the desktop for
        // files and takes the front of this queue.
        desktop_.fileAnswers.push_back(testsupport::LocalFiles(paths_));
        QTest::mouseClick(Child<QPushButton>("PushButton1"), Qt::LeftButton);
    }

    static QByteArray Contents(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // Reads every file again in the order of paths_, so a whole list can be compared against
    // before_ or against a snapshot taken after a run.
    QList<QByteArray> All() const {
        QList<QByteArray> out;
        for (const QString& path : paths_) out << Contents(path);
        return out;
    }
    void RunWithTitle(const QString& title) {
        Child<QLineEdit>("v2Title")->setText(title);
        QTest::mouseClick(Child<QPushButton>("PushButton3"), Qt::LeftButton);
    }
    // Focus is set first because the focused widget decides where the key goes: a text box with
    // typing to undo keeps Ctrl+Z for itself, and other widgets pass it to the run.
    void CtrlZ(QWidget* on) {
        on->setFocus();
        QTest::keyClick(on, Qt::Key_Z, Qt::ControlModifier);
    }

    QStringList paths_;
    QList<QByteArray> before_;
};

TEST_F(UndoWindowTest, CtrlZAsksAndOnYesPutsEveryFileBack) {
    RunWithTitle(QStringLiteral("New"));
    const QList<QByteArray> written = All();
    ASSERT_NE(written, before_);
    // Clearing what was shown drops the run's own "Done." message, so Questions and Messages count
    // only what the Ctrl+Z presses below bring.
    desktop_.shown.clear();

    // No: nothing changes.
    CtrlZ(Child<QTreeView>("ListView1"));
    // No Yes is queued yet, so this question is answered No, and the files stay as the run wrote
    // them.
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_EQ(Questions()[0].text,
              QStringLiteral("Undo the last run? 3 files go back to the tags they had before it."));
    EXPECT_EQ(Questions()[0].title, shell::AppTitle());
    // No is the default button, so Enter alone never takes a run back.
    EXPECT_FALSE(Questions()[0].yesIsDefault);
    EXPECT_EQ(All(), written);
    EXPECT_TRUE(desktop_.Messages().empty());

    // Yes, from a button: every file back, byte for byte.
    desktop_.yesNoAnswers.push_back(true);
    // Focus on a button still sends the key to the run, and the Yes queued above answers this
    // second question.
    CtrlZ(Child<QPushButton>("PushButton2"));
    EXPECT_EQ(Questions().size(), 2u);
    EXPECT_EQ(All(), before_);
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(Child<QProgressBar>("ProgressBar1")->value(), 100);
    EXPECT_FALSE(form_->Batch().BatchRunning());
}

TEST_F(UndoWindowTest, ATextBoxWithTypingKeepsCtrlZForItself) {
    RunWithTitle(QStringLiteral("New"));
    const QList<QByteArray> written = All();
    desktop_.shown.clear();
    desktop_.yesNoAnswers.push_back(true);

    auto* comment = Child<QLineEdit>("v1Comment");
    comment->setFocus();
    QTest::keyClicks(comment, QStringLiteral("typed"));
    // The first Ctrl+Z undoes the typed "typed" inside the box, which leaves it empty; it asks
    // nothing, so the queued Yes stays unused.
    QTest::keyClick(comment, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(comment->text(), QString());
    EXPECT_TRUE(Questions().empty());
    EXPECT_EQ(All(), written);

    // Nothing left to undo in the box: the key offers the run.
    QTest::keyClick(comment, Qt::Key_Z, Qt::ControlModifier);
    // The Yes queued before the typing answers this question, so all three files go back.
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_EQ(All(), before_);
}

// Typing before a run is not what Ctrl+Z takes back after it.
TEST_F(UndoWindowTest, AfterARunCtrlZMeansTheRunNotTheTypingBeforeIt) {
    // The title is typed into the box here, so the box holds typing it could undo when the run
    // starts.
    auto* title = Child<QLineEdit>("v2Title");
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("New"));
    QTest::mouseClick(Child<QPushButton>("PushButton3"), Qt::LeftButton);
    ASSERT_NE(All(), before_);
    EXPECT_EQ(title->text(), QStringLiteral("New"));
    desktop_.yesNoAnswers.push_back(true);
    // Ctrl+Z in that same box asks about the run; the box keeps "New" because the run cleared what
    // it could undo.
    CtrlZ(title);
    EXPECT_EQ(title->text(), QStringLiteral("New"));
    EXPECT_EQ(Questions().size(), 1u);
    EXPECT_EQ(All(), before_);
}

TEST_F(UndoWindowTest, CtrlShiftZAndCtrlYApplyTheRunTakenBackAgain) {
    RunWithTitle(QStringLiteral("New"));
    const QList<QByteArray> written = All();
    desktop_.yesNoAnswers.push_back(true);
    CtrlZ(Child<QTreeView>("ListView1"));
    ASSERT_EQ(All(), before_);
    desktop_.shown.clear();

    // Ctrl+Shift+Z and Ctrl+Y each ask the same question. No Yes is queued, so each is answered No
    // and the files stay as taken back; back() reads the newest question because the questions add
    // up.
    for (const QKeyCombination keys : {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        // No: nothing changes.
        auto* list = Child<QTreeView>("ListView1");
        list->setFocus();
        QTest::keyClick(list, keys.key(), keys.keyboardModifiers());
        ASSERT_FALSE(Questions().empty());
        EXPECT_EQ(
            Questions().back().text,
            QStringLiteral("Apply the last run taken back again? 3 files get its tags back."));
        EXPECT_FALSE(Questions().back().yesIsDefault);
        EXPECT_EQ(All(), before_);
    }
    // Yes: every file as the run left it, byte for byte; Ctrl+Z takes it back.
    desktop_.yesNoAnswers.push_back(true);
    auto* list = Child<QTreeView>("ListView1");
    // With a Yes queued, Ctrl+Y writes the run's tags again.
    QTest::keyClick(list, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(All(), written);
    EXPECT_EQ(desktop_.Messages().back().text, QStringLiteral("Done."));
    desktop_.yesNoAnswers.push_back(true);
    CtrlZ(list);
    EXPECT_EQ(All(), before_);
    // Nothing is left to apply again after a new run.
    RunWithTitle(QStringLiteral("Newer"));
    // No Yes is queued, and the question is never asked, because the new run left nothing taken
    // back.
    QTest::keyClick(list, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(desktop_.Messages().back().text,
              QStringLiteral("There is no run taken back to apply again."));
}

TEST_F(UndoWindowTest, WithoutARunCtrlZSaysThereIsNone) {
    CtrlZ(Child<QTreeView>("ListView1"));
    EXPECT_TRUE(Questions().empty());
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("There is no run to take back."));
}

TEST_F(UndoWindowTest, TheStartButtonSaysCtrlZTakesARunBack) {
    EXPECT_TRUE(Child<QPushButton>("PushButton3")
                    ->toolTip()
                    .contains(QStringLiteral("Ctrl+Z takes back the last run")));
}

TEST_F(UndoWindowTest, ARunWaitsForAnotherSayingSo) {
    journal::RunLock other;
    bool busy = true;
    // busy comes back false, so this lock was free and is now held here; the run started below
    // must wait for it.
    ASSERT_TRUE(other.TryAcquire(QFile::encodeName(journalFolder_).toStdString(), &busy));
    ASSERT_FALSE(busy);
    QString shownWhileWaiting;
    Qt::CursorShape cursorWhileWaiting = Qt::ArrowCursor;
    // After 300 ms, while RunWithTitle is still waiting, this timer records the bar's text and the
    // cursor. It checks that no file changed, then releases the lock so the run can go on. The
    // timer can fire only because the waiting run keeps handling events.
    QTimer::singleShot(300, [&] {
        auto* bar = Child<QProgressBar>("ProgressBar1");
        if (bar->isTextVisible()) shownWhileWaiting = bar->format();
        cursorWhileWaiting = form_->cursor().shape();
        EXPECT_EQ(All(), before_) << "a file changed while the other run held the lock";
        other.Release();
    });
    RunWithTitle(QStringLiteral("New"));
    EXPECT_EQ(shownWhileWaiting, QStringLiteral("Waiting for another run to finish..."));
    EXPECT_EQ(cursorWhileWaiting, Qt::WaitCursor);
    EXPECT_NE(All(), before_);
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    // Once the run ends, the bar hides its text, as it did before the wait.
    EXPECT_FALSE(Child<QProgressBar>("ProgressBar1")->isTextVisible());
}

}  // namespace
