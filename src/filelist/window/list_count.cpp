/*
 * Shows the list's entry count in a label, updated from the model's insert, remove and reset
 * signals at most once every kShowEveryMs. Changed shows the count at once when that long has
 * passed since the last Show, else starts a single-shot timer for what remains; Show stops the
 * timer and restarts the clock.
 */
#include "filelist/window/list_count.h"

#include <QLocale>

#include "filelist/window/file_list_model.h"

namespace filelist {

QString CountText(int count) {
    if (count == 0) return QStringLiteral("No files");
    if (count == 1) return QStringLiteral("1 file");
    return QLocale().toString(count) + QStringLiteral(" files");
}

ListCount::ListCount(FileListModel* list, QWidget* parent) : QLabel(parent), list_(list) {
    setObjectName(QStringLiteral("ListCount"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setAccessibleName(QStringLiteral("Files in the list"));
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, &ListCount::Show);
    connect(list_, &QAbstractItemModel::rowsInserted, this, &ListCount::Changed);
    connect(list_, &QAbstractItemModel::rowsRemoved, this, &ListCount::Changed);
    connect(list_, &QAbstractItemModel::modelReset, this, &ListCount::Changed);
    // The first Show also starts sinceShown_, which Changed reads.
    Show();
}

void ListCount::Changed() {
    // A pending timer will show the latest count when it fires, so later changes need nothing
    // more.
    if (later_.isActive()) return;
    const qint64 since = sinceShown_.elapsed();
    // Shown 30 ms ago, the timer starts for the remaining 70 ms.
    if (since >= kShowEveryMs)
        Show();
    else
        later_.start(static_cast<int>(kShowEveryMs - since));
}

void ListCount::Show() {
    later_.stop();
    setText(CountText(list_->Count()));
    sinceShown_.start();
}

}  // namespace filelist
