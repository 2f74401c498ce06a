/*
 * Runs the batch from the window. PushButton3_Click reads the list's paths and the request, clears
 * the earlier marks, and calls ApplyTags with a progress callback that moves the bar and says
 * whether to go on. While the run lasts, an InputBlocker swallows user input meant for the window,
 * so the processEvents calls in the callback only paint. Each step goes through the trap under its
 * own line number. batchRunning_ keeps a second click out, and Stop ends the run through the
 * callback's answer.
 */
#include "batch/batch_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>
#include <QWidget>

#include "shell/desktop.h"
#include "shell/error_trap.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"

namespace batch {

namespace {

// The location given to the trap of each run; the steps add their line numbers to it.
const QString kLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton3_Click ");
// The message names only the first few: the list shows every one.
const QString kMarkedLine =
    QStringLiteral("The files that could not be written are marked in the list.");
// How often a long run repaints the window.
constexpr int kPaintEveryMs = 30;

// Mouse, key, shortcut, wheel, context-menu, drag-and-drop and touch events count as input; paint,
// timer and every other kind pass through.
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

// Filters every object's events application-wide; the destructor removes the filter, so blocking
// lasts exactly as long as the object.
InputBlocker::InputBlocker(QWidget* window) : window_(window) {
    qApp->installEventFilter(this);
}

InputBlocker::~InputBlocker() {
    qApp->removeEventFilter(this);
}

// Only widgets whose top-level window is window_ lose input; a message box is a window of its own
// and keeps it. Returning true drops the event.
bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    if (IsUserInput(event->type()) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == window_) return true;
    }
    return QObject::eventFilter(watched, event);
}

// With no failures this is DoneMessage alone; with any failure, kMarkedLine follows on a new line.
QString WindowDoneMessage(const BatchOutcome& outcome) {
    const QString text = QString::fromStdString(DoneMessage(outcome));
    return outcome.failures.empty() ? text : text + QLatin1Char('\n') + kMarkedLine;
}

BatchButton::BatchButton(QWidget* window, shell::Desktop& desktop, shell::PointerRules& pointer,
                         QProgressBar* progress)
    : window_(window), desktop_(desktop), pointer_(pointer), progress_(progress) {}

void BatchButton::PushButton3_Click(
    const std::function<std::vector<std::string>()>& entries,
    const std::function<BatchRequest()>& request,
    const std::function<void(const std::vector<FileFailure>&)>& markNotWritten) {
    // A click while a run is going returns at once.
    if (batchRunning_) return;
    shell::Trap trap(desktop_, kLocation);
    trap.Do(102, [&] {
        batchRunning_ = true;
        stopRequested_ = false;
    });
    std::vector<std::string> paths;
    trap.Do(104, [&] { paths = entries(); });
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
    markNotWritten({});  // the marks of an earlier run go

    BatchOutcome outcome;
    trap.Do(110, [&] {
        // The blocker ends with this step, so the closing message below is not blocked.
        const InputBlocker blocker(window_);
        if (wanted.writeV1 || wanted.writeV2) pointer_.SetBusy(true);
        progress_->setRange(0, 100);
        progress_->setValue(0);
        QElapsedTimer sincePaint;
        sincePaint.start();
        outcome = ApplyTags(
            paths, wanted,
            [&](size_t done, size_t total) {
                // Repaints at most every 30 ms, and always at the last step so the bar ends full;
                // done 3 of total 12 sets 25.
                if (sincePaint.elapsed() >= kPaintEveryMs || done == total) {
                    progress_->setValue(static_cast<int>(100 * done / total));
                    // Paint and keep the desktop informed; input is swallowed.
                    QApplication::processEvents();
                    sincePaint.restart();
                }
                // Stop, called while events are processed here, makes this false and ends the run
                // after the current file.
                return !stopRequested_;
            },
            &trap);
    });
    if (stopRequested_) {  // the window is closing: no message to wait for
        batchRunning_ = false;
        return;
    }
    // The failures are marked before the message, so the list shows them while it is up.
    markNotWritten(outcome.failures);
    trap.Do(170, [&] {
        desktop_.ShowMessage(WindowDoneMessage(outcome), shell::AppTitle(),
                             shell::MessageIcon::None);
    });
    trap.Do(172, [&] { pointer_.SetBusy(false); });
    // The flag clears last, so the run counts as going until the message and the pointer are done.
    trap.Do(174, [&] { batchRunning_ = false; });
}

}  // namespace batch
