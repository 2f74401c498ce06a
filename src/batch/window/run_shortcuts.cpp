#include "batch/window/run_shortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QWidget>
#include <utility>

namespace batch {

namespace {

// Ctrl+Y is redo on many desktops; Qt's own sequence here is Ctrl+Shift+Z.
const QKeySequence kRedoKeys[] = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                  QKeySequence(Qt::CTRL | Qt::Key_Y)};

bool IsRedo(QKeyEvent* key) {
    const QKeySequence pressed(key->keyCombination());
    return key->matches(QKeySequence::Redo) ||
           std::ranges::any_of(kRedoKeys,
                               [&](const QKeySequence& redo) { return redo == pressed; });
}

}  // namespace

RunShortcuts::RunShortcuts(QWidget* window, std::function<void()> undoRun,
                           std::function<void()> redoRun)
    : QObject(window), window_(window) {
    auto* undo = new QShortcut(QKeySequence::Undo, window);
    undo->setContext(Qt::WindowShortcut);
    connect(undo, &QShortcut::activated, this, std::move(undoRun));
    for (const QKeySequence& keys : kRedoKeys) {
        auto* redo = new QShortcut(keys, window);
        redo->setContext(Qt::WindowShortcut);
        connect(redo, &QShortcut::activated, this, redoRun);
    }
    qApp->installEventFilter(this);
}

RunShortcuts::~RunShortcuts() {
    qApp->removeEventFilter(this);
}

bool RunShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // A text box claims Ctrl+Z and the redo keys before any shortcut sees
    // them; one with nothing to undo or redo is not asked, so the key reaches
    // the window's shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (edit && edit->window() == window_) {
            if (!edit->isUndoAvailable() && key->matches(QKeySequence::Undo)) return true;
            if (!edit->isRedoAvailable() && IsRedo(key)) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace batch
