#pragma once

// "Start Changing All MP3s": the batch run as the window runs it. The window
// keeps painting and shows the run's progress (files done of all), but takes
// no input until the run ends but Escape, which stops it after the file in
// hand; a second click meanwhile does nothing.

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_run.h"

class QProgressBar;
class QWidget;

namespace shell {
class Desktop;
class PointerRules;
class Trap;
}  // namespace shell

namespace batch {

// The closing message as the window shows it: the run's DoneMessage and,
// when files could not be written, where to find all of them.
QString WindowDoneMessage(const BatchOutcome& outcome);
// The same of an undo: which files could not be put back, and why.
QString WindowUndoneMessage(const BatchOutcome& outcome);

class BatchButton {
  public:
    // `journalFolder` holds the run journals and the run lock (empty: the
    // user's, journal::JournalFolder()).
    BatchButton(QWidget* window, shell::Desktop& desktop, shell::PointerRules& pointer,
                QProgressBar* progress, std::string journalFolder = {});

    // `entries` gives the list's paths, `request` the boxes' values and the
    // versions ticked; both are read when the run starts. `markNotWritten`
    // receives no failures when the run starts, and the run's failures
    // before its closing message, for the list to mark them.
    void PushButton3_Click(
        const std::function<std::vector<std::string>()>& entries,
        const std::function<BatchRequest()>& request,
        const std::function<void(const std::vector<FileFailure>&)>& markNotWritten);

    // Ctrl+Z: asks whether to take back the last run and, on Yes, puts its
    // files back under the same busy state, pointer and progress as a run,
    // with the same kind of closing message. `markNotWritten` as above.
    void UndoLastRun(const std::function<void(const std::vector<FileFailure>&)>& markNotWritten);

    // Ctrl+Shift+Z or Ctrl+Y: asks whether to apply the last run taken back
    // again and, on Yes, does so as Ctrl+Z takes a run back.
    void RedoLastRun(const std::function<void(const std::vector<FileFailure>&)>& markNotWritten);

    // Called as each run, undo or redo starts (the text boxes' own undo
    // histories go then, so that Ctrl+Z after a run means the run).
    void SetRunStarting(std::function<void()> starting) { runStarting_ = std::move(starting); }

    bool BatchRunning() const { return batchRunning_; }
    // Whether a run, an undo or a redo is writing files now.
    bool Writing() const { return writing_; }
    // Asks whether to stop what is writing and close the window.
    bool AskToStop();
    // Ends a run after the file in hand, with no closing message (the window
    // is closing).
    void Stop() {
        stopRequested_ = true;
        closing_ = true;
    }

  private:
    // Runs `run` with the window busy, painting and taking no input but
    // Escape, the progress bar following it in `files` (0: a step is a
    // file); returns false when the window is closing.
    bool RunBusy(shell::Trap& trap, bool busy, size_t files,
                 const std::function<BatchOutcome(const Progress&, const RunOptions&)>& run,
                 std::string description, BatchOutcome& outcome);

    // An undo or a redo: asked already, run as a run is.
    void RunAgainOrBack(
        const QString& location, size_t files,
        const std::function<void(const std::vector<FileFailure>&)>& markNotWritten,
        const std::function<BatchOutcome(const Progress&, const RunOptions&, shell::Trap&)>& run);

    QWidget* window_;
    shell::Desktop& desktop_;
    shell::PointerRules& pointer_;
    QProgressBar* progress_;
    std::string journalFolder_;
    bool batchRunning_ = false;
    bool writing_ = false;
    bool undoing_ = false;
    bool stopRequested_ = false;  // Escape, or the window closing
    bool closing_ = false;
    std::function<void()> runStarting_;
};

// While alive, swallows the mouse, keyboard and drop input meant for
// `window` and its children; other windows (message boxes) still get theirs.
// Escape pressed there calls `escape`.
class InputBlocker : public QObject {
  public:
    explicit InputBlocker(QWidget* window, std::function<void()> escape = {});
    ~InputBlocker() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    std::function<void()> escape_;
};

}  // namespace batch
