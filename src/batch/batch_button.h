#pragma once

// "Start Changing All MP3s": the batch run as the window runs it. The window
// keeps painting and shows the run's progress, but takes no input until the
// run ends; a second click meanwhile does nothing.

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
}  // namespace shell

namespace batch {

// The closing message as the window shows it: the run's DoneMessage and,
// when files could not be written, where to find all of them.
QString WindowDoneMessage(const BatchOutcome& outcome);

class BatchButton {
  public:
    BatchButton(QWidget* window, shell::Desktop& desktop, shell::PointerRules& pointer,
                QProgressBar* progress);

    // `entries` gives the list's paths, `request` the boxes' values and the
    // versions ticked; both are read when the run starts. `markNotWritten`
    // receives no failures when the run starts, and the run's failures
    // before its closing message, for the list to mark them.
    void PushButton3_Click(
        const std::function<std::vector<std::string>()>& entries,
        const std::function<BatchRequest()>& request,
        const std::function<void(const std::vector<FileFailure>&)>& markNotWritten);

    bool BatchRunning() const { return batchRunning_; }
    // Ends a run after the file in hand (the window is closing).
    void Stop() { stopRequested_ = true; }

  private:
    QWidget* window_;
    shell::Desktop& desktop_;
    shell::PointerRules& pointer_;
    QProgressBar* progress_;
    bool batchRunning_ = false;
    bool stopRequested_ = false;
};

// While alive, swallows the mouse, keyboard and drop input meant for
// `window` and its children; other windows (message boxes) still get theirs.
class InputBlocker : public QObject {
  public:
    explicit InputBlocker(QWidget* window);
    ~InputBlocker() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
};

}  // namespace batch
