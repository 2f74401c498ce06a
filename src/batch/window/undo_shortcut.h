#pragma once

// Ctrl+Z in the window: a text box with typing to undo keeps the key for its
// own undo, as users expect; anywhere else (the list, a button, a box with
// nothing to undo) it offers to take back the last run.

#include <QObject>
#include <functional>

class QWidget;

namespace batch {

class UndoShortcut : public QObject {
  public:
    UndoShortcut(QWidget* window, std::function<void()> undoRun);
    ~UndoShortcut() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
};

}  // namespace batch
