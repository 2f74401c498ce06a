#include "batch/window/undo_shortcut.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QWidget>

namespace batch {

UndoShortcut::UndoShortcut(QWidget* window, std::function<void()> undoRun)
    : QObject(window), window_(window) {
    auto* shortcut = new QShortcut(QKeySequence::Undo, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(undoRun));
    qApp->installEventFilter(this);
}

UndoShortcut::~UndoShortcut() {
    qApp->removeEventFilter(this);
}

bool UndoShortcut::eventFilter(QObject* watched, QEvent* event) {
    // A text box claims Ctrl+Z before any shortcut sees it; one with nothing
    // to undo is not asked, so the key reaches the window's shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && edit->window() == window_ && !edit->isUndoAvailable() &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace batch
