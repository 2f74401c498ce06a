#include "filelist/window/file_list_view.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QUrl>

#include "filelist/window/file_list_model.h"
#include "filelist/window/native_path.h"

namespace filelist {

namespace {

const QString kHint = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.");

// Only file lists from other programs are taken.
bool OffersFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

}  // namespace

QString ElidedPath(const QFontMetrics& metrics, const QString& path, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString tail = QStringLiteral("\u2026") + path.mid(slash);  // "…/name"
    if (slash <= 0 || metrics.horizontalAdvance(tail) > width)
        return metrics.elidedText(path.mid(slash + 1), Qt::ElideMiddle, width);
    // As much of the start as fits, back to the end of a folder's name.
    qsizetype keep = slash;
    while (keep > 0 && metrics.horizontalAdvance(path.left(keep) + tail) > width) --keep;
    if (const qsizetype end = keep > 0 ? path.lastIndexOf(QLatin1Char('/'), keep - 1) : -1;
        end >= 0)
        keep = end + 1;
    return path.left(keep) + tail;
}

// Paints an entry with its path cut as ElidedPath cuts it.
class PathDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString ShownText(QStyleOptionViewItem option, const QModelIndex& index) const {
        initStyleOption(&option, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        // The room the style leaves the text, less its margins on each side.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
        return ElidedPath(option.fontMetrics, option.text, room.width() - 2 * margin);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shown = option;
        initStyleOption(&shown, index);
        shown.text = ShownText(option, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, widget);
    }
};

FileListView::FileListView(FileListModel* model, QWidget* parent)
    : QTreeView(parent), model_(model), delegate_(new PathDelegate(this)) {
    setModel(model_);
    setItemDelegate(delegate_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);  // rows cost nothing to measure, whatever their number
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);  // dragging an entry never hands it to other programs
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setMouseTracking(true);
    setToolTip(kHint);
    setAccessibleDescription(kHint);
    header()->setStretchLastSection(false);
    // A long path loses its middle, not its file name (see PathDelegate);
    // the entry's tooltip holds it whole.
    setTextElideMode(Qt::ElideMiddle);
}

int FileListView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString FileListView::ShownText(int row) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = model_->index(row, 0);
    option.rect = visualRect(index);
    return delegate_->ShownText(option, index);
}

void FileListView::SelectRow(int row) {
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FileListView::RemoveSelected() {
    if (hooks_.isBusy && hooks_.isBusy()) return;
    if (model_->Count() == 0) return;
    const int row = SelectedRow();
    if (row >= 0) model_->RemoveAt(row);
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    listDragActive_ = true;
    QTreeView::mousePressEvent(event);
    // A press on an entry starts a drag: it becomes the dragged entry.
    if (indexAt(event->position().toPoint()).isValid() && SelectedRow() >= 0) {
        dragItem_ = SelectedRow();
        if (dragPointer_) viewport()->setCursor(*dragPointer_);
    }
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    if (hooks_.resetPointer) hooks_.resetPointer();
    if (!listDragActive_) return;
    const QModelIndex target = indexAt(event->position().toPoint());
    if (target.isValid()) DragStep(target.row(), qRound(event->globalPosition().y()));
}

void FileListView::DragStep(int target, int screenY) {
    if (dragItem_ < 0 || dragItem_ >= model_->Count()) return;
    // Equal texts (the same path twice) are never swapped.
    if (model_->PathAt(target) == model_->PathAt(dragItem_)) return;
    model_->SwapTexts(dragItem_, target);
    SelectRow(target);
    dragItem_ = target;
    // The thresholds are screen rows: near the top of the screen the entry
    // above comes into view, near the bottom the entry below.
    if (screenY < kScrollUpBelowY && target >= 1) {
        scrollTo(model_->index(target - 1, 0));
    } else if (screenY > kScrollDownAboveY && target + 1 < model_->Count()) {
        scrollTo(model_->index(target + 1, 0));
    }
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    listDragActive_ = false;
    viewport()->setCursor(Qt::ArrowCursor);
    QTreeView::mouseReleaseEvent(event);
    if (hooks_.showSelectedTags) hooks_.showSelectedTags();
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    RemoveSelected();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        RemoveSelected();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    if (OffersFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (OffersFiles(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!OffersFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(LocalPath(url));
    event->acceptProposedAction();
    if (hooks_.addDropped) hooks_.addDropped(paths);
}

}  // namespace filelist
