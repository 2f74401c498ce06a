/*
 * Drives a window's tag run, undo and redo from its buttons, keeping the window alive while the
 * work blocks. PushButton3_Click, UndoLastRun and RedoLastRun each check batchRunning_, gather
 * what they need, then hand the work to RunBusy (the last two through RunAgainOrBack). RunBusy
 * installs an InputBlocker, feeds the run progress, waiting and busy callbacks that repaint
 * through processEvents at most every kPaintEveryMs, and reports whether the window is still open.
 * The callers then mark the failed files, show the done or undone message and clear the busy
 * pointer, resetting batchRunning_ last.
 */
#include "batch/window/batch_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QWidget>

#include "batch/undo.h"
#include "shell/desktop.h"
#include "shell/error_trap.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"

namespace batch {

namespace {

// Location text given to the Trap of a tag run; undo and redo use their own below.
const QString kLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton3_Click ");
// The message names only the first few: the list shows every one.
const QString kMarkedLine =
    QStringLiteral("The files that could not be written are marked in the list.");
const QString kUndoLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.UndoLastRun ");
const QString kRedoLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.RedoLastRun ");
// How often a long run repaints the window.
constexpr int kPaintEveryMs = 30;
// Also used by the waiting callback to tell whether the bar already shows it.
const QString kWaiting = QStringLiteral("Waiting for another run to finish...");

// Files done of all on the progress bar.
QString FilesDone(size_t done, size_t files) {
    // For example done 3 and files 10 give "3 of 10 files".
    return QStringLiteral("%1 of %2 files").arg(done).arg(files);
}

// The runs cannot be listed: the journal folder is not the user's own, or
// cannot be read.
QString CannotFind(const disk::Outcome& failure) {
    return QStringLiteral("The runs cannot be found: ") + QString::fromStdString(failure.Reason()) +
           QLatin1Char('.');
}

// The events InputBlocker swallows. Paint, timer and other events are not listed, so the window
// keeps repainting during a run.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Filtering on the application sees every object's events before they are delivered; the
// destructor removes the filter, so input comes back when the blocker goes out of scope.
InputBlocker::InputBlocker(QWidget* window, std::function<void()> escape)
    : window_(window), escape_(std::move(escape)) {
    qApp->installEventFilter(this);
}

InputBlocker::~InputBlocker() {
    qApp->removeEventFilter(this);
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    // Only user input aimed at a widget is considered; everything else passes untouched.
    if (IsUserInput(event->type()) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Input to other top-level windows, such as a question asked during the run, still passes.
        if (widget->window() != window_) return QObject::eventFilter(watched, event);
        if (escape_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            escape_();
        // Returning true swallows the event, including the Escape press that requested the stop.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QString WindowDoneMessage(const BatchOutcome& outcome) {
    const QString text = QString::fromStdString(
        DoneMessage(outcome, 5, "could not be written", "Ctrl+Z takes the run back."));
    // The marked-list line is added only when some file failed.
    return outcome.failures.empty() ? text : text + QLatin1Char('\n') + kMarkedLine;
}

QString WindowUndoneMessage(const BatchOutcome& outcome) {
    // A stopped undo is not a run to take back: it is finished by the next.
    BatchOutcome told = outcome;
    // Cleared on a copy so DoneMessage does not report the undo as interrupted; the line below
    // reports the stop instead.
    told.interrupted = false;
    QString text = QString::fromStdString(DoneMessage(told, 5, "could not be put back"));
    // For example written 1 gives "after putting back 1 file".
    if (outcome.interrupted)
        text += QStringLiteral(
                    "\n\nThe undo was stopped after putting back %1 %2. Ctrl+Z puts "
                    "back the rest.")
                    .arg(outcome.written)
                    .arg(outcome.written == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    return text;
}

BatchButton::BatchButton(QWidget* window, shell::Desktop& desktop, shell::PointerRules& pointer,
                         QProgressBar* progress, std::string journalFolder)
    : window_(window),
      desktop_(desktop),
      pointer_(pointer),
      progress_(progress),
      journalFolder_(std::move(journalFolder)) {}

bool BatchButton::AskToStop() {
    // The wording depends on undoing_, which RunAgainOrBack sets for an undo and PushButton3_Click
    // clears; the return value is the user's answer.
    const QString question = undoing_
                                 ? QStringLiteral(
                                       "A run is being taken back. Stop after the file in hand and "
                                       "close? Ctrl+Z puts back the rest later.")
                                 : QStringLiteral(
                                       "A run is writing tags. Stop it after the file in hand and "
                                       "close? Ctrl+Z takes back what it wrote.");
    return desktop_.AskYesNo(question, shell::AppTitle(), false, shell::MessageIcon::Question);
}

// Runs `run` with the window's input swallowed and the progress bar updated, storing its result in
// `outcome`. `busy` only decides whether the busy pointer is set at the start; `files`, when not
// 0, is the count the bar shows instead of the run's step total.
bool BatchButton::RunBusy(
    shell::Trap& trap, bool busy, size_t files,
    const std::function<BatchOutcome(const Progress&, const RunOptions&)>& run,
    std::string description, BatchOutcome& outcome) {
    // Escape stops the run after the file in hand, as closing the window does.
    const InputBlocker blocker(window_, [this] { stopRequested_ = true; });
    // Set only for the length of the run.
    writing_ = true;
    if (busy) pointer_.SetBusy(true);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    QElapsedTimer sincePaint;
    sincePaint.start();
    RunOptions options;
    options.folder = journalFolder_;
    options.description = std::move(description);
    // Another run holds the lock: say so on the progress bar, busy, and
    // keep painting until it ends or the window closes.
    bool counting = false;  // the bar shows files done
    // Called while the run waits for the lock; returning false gives up the wait once Escape or
    // closing sets stopRequested_.
    options.waiting = [&] {
        if (progress_->format() != kWaiting || !progress_->isTextVisible()) {
            pointer_.SetBusy(true);
            progress_->setFormat(kWaiting);
            progress_->setTextVisible(true);
            // Cleared so the next progress call repaints at once and replaces the waiting text.
            counting = false;
        }
        QApplication::processEvents();
        return !stopRequested_;
    };
    const Progress progress = [&](size_t done, size_t total) {
        // A step is a file of one pass: files done of all is steps done of
        // all, in files.
        const size_t all = files > 0 ? files : total;
        // Repaints on the first call after waiting, then at most every kPaintEveryMs, and always
        // on the last step.
        if (!counting || sincePaint.elapsed() >= kPaintEveryMs || done == total) {
            counting = true;
            progress_->setFormat(FilesDone(done * all / total, all));
            progress_->setTextVisible(true);
            progress_->setValue(static_cast<int>(100 * done / total));
            // Paint and keep the desktop informed; input is swallowed.
            QApplication::processEvents();
            sincePaint.restart();
        }
        return !stopRequested_;
    };
    // A slow share: the run waits for its files in flight between steps.
    options.busy = [&] {
        // Throttled like progress so a slow share does not repaint on every wait.
        if (sincePaint.elapsed() < kPaintEveryMs) return;
        QApplication::processEvents();
        sincePaint.restart();
    };
    trap.Do(0, [&] { outcome = run(progress, options); });
    writing_ = false;
    progress_->setTextVisible(false);
    // False when closing_ is set; callers then skip the message.
    return !closing_;
}

void BatchButton::PushButton3_Click(
    const std::function<std::vector<std::string>()>& entries,
    const std::function<BatchRequest()>& request,
    const std::function<void(const std::vector<FileFailure>&)>& markNotWritten) {
    // Events processed during a run can reach this again; the flag makes such a second click do
    // nothing.
    if (batchRunning_) return;
    shell::Trap trap(desktop_, kLocation);
    trap.Do(102, [&] {
        batchRunning_ = true;
        stopRequested_ = false;
        undoing_ = false;
    });
    std::vector<std::string> paths;
    trap.Do(104, [&] { paths = entries(); });
    // No files: the message is shown and the flag cleared without touching the marks or the bar.
    if (paths.empty()) {
        trap.Do(106, [&] {
            desktop_.ShowMessage(QStringLiteral("No files added."), shell::AppTitle(),
                                 shell::MessageIcon::None);
        });
        batchRunning_ = false;
        return;
    }
    BatchRequest wanted;
    trap.Do(108, [&] { wanted = request(); });
    // Fired after the request is read and before the old marks are cleared.
    if (runStarting_) runStarting_();
    markNotWritten({});  // the marks of an earlier run go

    BatchOutcome outcome;
    bool open = true;
    trap.Do(110, [&] {
        // The busy pointer goes on at the start only when the request writes a tag version.
        open = RunBusy(
            trap, wanted.writeV1 || wanted.writeV2, paths.size(),
            [&](const Progress& progress, const RunOptions& options) {
                return ApplyTags(paths, wanted, progress, &trap, &options);
            },
            DescribeRequest(wanted), outcome);
    });
    if (!open) {  // the window is closing: no message to wait for
        batchRunning_ = false;
        return;
    }
    // The new failures replace the marks cleared before the run.
    markNotWritten(outcome.failures);
    trap.Do(170, [&] {
        desktop_.ShowMessage(WindowDoneMessage(outcome), shell::AppTitle(),
                             shell::MessageIcon::None);
    });
    // Cleared whether or not the run set it.
    trap.Do(172, [&] { pointer_.SetBusy(false); });
    trap.Do(174, [&] { batchRunning_ = false; });
}

void BatchButton::UndoLastRun(
    const std::function<void(const std::vector<FileFailure>&)>& markNotWritten) {
    if (batchRunning_) return;
    std::optional<RunSummary> last;
    // The target is looked up here only to confirm there is one and to count its files; UndoRun(0)
    // looks it up again itself.
    if (disk::Outcome found = UndoTarget(journalFolder_, &last); !found) {
        desktop_.ShowMessage(CannotFind(found), shell::AppTitle(), shell::MessageIcon::None);
        return;
    }
    if (!last) {
        desktop_.ShowMessage(QStringLiteral("There is no run to take back."), shell::AppTitle(),
                             shell::MessageIcon::None);
        return;
    }
    // The question counts the files the run changed; with 1 it reads "1 file goes back".
    const size_t files = last->changed;
    const QString question =
        QStringLiteral("Undo the last run? ") + QString::number(files) +
        (files == 1 ? QStringLiteral(" file goes") : QStringLiteral(" files go")) +
        QStringLiteral(" back to the tags they had before it.");
    if (!desktop_.AskYesNo(question, shell::AppTitle(), false, shell::MessageIcon::Question))
        return;
    // An undo's step is a file.
    RunAgainOrBack(kUndoLocation, 0, markNotWritten,
                   [&](const Progress& progress, const RunOptions& options, shell::Trap&) {
                       // Passing 0 as files makes the bar count UndoRun's own steps.
                       return UndoRun(0, options, progress);
                   });
}

void BatchButton::RedoLastRun(
    const std::function<void(const std::vector<FileFailure>&)>& markNotWritten) {
    if (batchRunning_) return;
    std::optional<RunSummary> last;
    if (disk::Outcome found = RedoTarget(journalFolder_, &last); !found) {
        desktop_.ShowMessage(CannotFind(found), shell::AppTitle(), shell::MessageIcon::None);
        return;
    }
    if (!last) {
        desktop_.ShowMessage(QStringLiteral("There is no run taken back to apply again."),
                             shell::AppTitle(), shell::MessageIcon::None);
        return;
    }
    const size_t files = last->changed;
    const QString question =
        QStringLiteral("Apply the last run taken back again? ") + QString::number(files) +
        (files == 1 ? QStringLiteral(" file gets") : QStringLiteral(" files get")) +
        QStringLiteral(" its tags back.");
    if (!desktop_.AskYesNo(question, shell::AppTitle(), false, shell::MessageIcon::Question))
        return;
    // The bar shows progress in the files the taken-back run had changed.
    RunAgainOrBack(kRedoLocation, files, markNotWritten,
                   [&](const Progress& progress, const RunOptions& options, shell::Trap& trap) {
                       return RedoRun(0, options, progress, &trap);
                   });
}

void BatchButton::RunAgainOrBack(
    const QString& location, size_t files,
    const std::function<void(const std::vector<FileFailure>&)>& markNotWritten,
    const std::function<BatchOutcome(const Progress&, const RunOptions&, shell::Trap&)>& run) {
    shell::Trap trap(desktop_, location);
    batchRunning_ = true;
    stopRequested_ = false;
    // Compares the text, so only kUndoLocation marks an undo; it picks AskToStop's wording and the
    // message below.
    undoing_ = location == kUndoLocation;
    if (runStarting_) runStarting_();
    markNotWritten({});
    BatchOutcome outcome;
    bool open = true;
    trap.Do(100, [&] {
        open = RunBusy(
            trap, true, files,
            [&](const Progress& progress, const RunOptions& options) {
                return run(progress, options, trap);
            },
            {}, outcome);
    });
    // The window is closing: no message, and the marks stay cleared.
    if (!open) {
        batchRunning_ = false;
        return;
    }
    markNotWritten(outcome.failures);
    trap.Do(102, [&] {
        desktop_.ShowMessage(
            location == kUndoLocation ? WindowUndoneMessage(outcome) : WindowDoneMessage(outcome),
            shell::AppTitle(), shell::MessageIcon::None);
    });
    trap.Do(104, [&] { pointer_.SetBusy(false); });
    // Reset last, after the message is closed, so no other run can start while it shows.
    batchRunning_ = false;
}

}  // namespace batch
