#include "shell/pointer_rules.h"

#include <QEvent>
#include <QWidget>

namespace shell {

PointerRules::PointerRules(QWidget* window) : QObject(window), window_(window) {}

void PointerRules::WatchButton(QWidget* button) {
    button->setMouseTracking(true);
    // A button ignores a move without a pressed mouse button; passed on to
    // the window, the move would meet rule 2 and undo rule 1 at once.
    button->setAttribute(Qt::WA_NoMousePropagation);
    button->installEventFilter(this);
    button->setProperty("pointerRule", 1);
}

void PointerRules::WatchBackground(QWidget* area) {
    area->setMouseTracking(true);
    area->installEventFilter(this);
    area->setProperty("pointerRule", 2);
}

bool PointerRules::IsBusy() const {
    return window_->cursor().shape() == Qt::WaitCursor;
}

void PointerRules::SetBusy(bool busy) {
    window_->setCursor(busy ? Qt::WaitCursor : Qt::ArrowCursor);
}

void PointerRules::OverButton() {
    if (IsBusy()) return;
    // Without a custom image the system's default pointer shows.
    window_->setCursor(custom_ ? *custom_ : QCursor(Qt::ArrowCursor));
}

void PointerRules::OverBackground() {
    if (IsBusy()) return;
    window_->setCursor(Qt::ArrowCursor);
}

bool PointerRules::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
        const int rule = watched->property("pointerRule").toInt();
        if (rule == 1)
            OverButton();
        else if (rule == 2)
            OverBackground();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace shell
