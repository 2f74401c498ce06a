#pragma once

// Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) in the window: a text box with typing
// to undo or redo keeps the key for its own undo and redo, as users expect;
// anywhere else (the list, a button, a box with nothing to undo) Ctrl+Z
// offers to take back the last run and Ctrl+Shift+Z or Ctrl+Y to apply the
// last run taken back again.

#include <QObject>
#include <functional>

class QWidget;

namespace batch {

class RunShortcuts : public QObject {
  public:
    RunShortcuts(QWidget* window, std::function<void()> undoRun, std::function<void()> redoRun);
    ~RunShortcuts() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
};

}  // namespace batch
