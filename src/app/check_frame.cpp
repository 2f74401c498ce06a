#include "app/check_frame.h"

#include <QCheckBox>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace app {

CheckFrame::CheckFrame(const QString& frameName, const QString& boxName, const QString& caption,
                       QWidget* parent)
    : QGroupBox(parent), box_(new QCheckBox(caption, this)) {
    setObjectName(frameName);
    box_->setObjectName(boxName);
    // The title is blanks (see PlaceBox): the frame is named by its box.
    setAccessibleName(box_->text().remove(QLatin1Char('&')));
    PlaceBox();
}

void CheckFrame::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    PlaceBox();
}

void CheckFrame::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) PlaceBox();
}

void CheckFrame::PlaceBox() {
    // The title is made of blanks as wide as the box, so the frame leaves a
    // gap in its top line; the box is laid into that gap.
    const QSize hint = box_->sizeHint();
    const int blank = qMax(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    const QString padding(hint.width() / blank + 1, QLatin1Char(' '));
    if (title() != padding) setTitle(padding);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect label =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    box_->setGeometry(label.left(), label.center().y() - hint.height() / 2, hint.width(),
                      hint.height());
    box_->raise();
}

}  // namespace app
