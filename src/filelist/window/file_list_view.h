#pragma once

// ListView1: shows the entries, removes the selected one on a double-click or
// the Delete key, reorders entries when one is dragged over others, and
// takes files and folders dropped from a file manager.

#include <QCursor>
#include <QString>
#include <QTreeView>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFontMetrics;

namespace filelist {

class FileListModel;
class PathDelegate;

// `path` as it fits in `width` pixels: whole when it fits, else cut in the
// middle of its folders so the file name shows whole ("/home/…/a.mp3");
// only a name too long by itself is cut in its own middle.
QString ElidedPath(const QFontMetrics& metrics, const QString& path, int width);

class FileListView : public QTreeView {
  public:
    // What the list needs from its window.
    struct Hooks {
        std::function<bool()> isBusy;            // the window shows the hourglass
        std::function<void()> resetPointer;      // the arrow, unless busy
        std::function<void()> showSelectedTags;  // a click on the list
        std::function<void(const std::vector<std::string>&)> addDropped;  // paths dropped here
    };

    FileListView(FileListModel* model, QWidget* parent = nullptr);
    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    void SetDragPointer(std::optional<QCursor> pointer) { dragPointer_ = std::move(pointer); }

    // The selected entry's row, or -1.
    int SelectedRow() const;
    // The entry's text as its row shows it.
    QString ShownText(int row) const;
    void SelectRow(int row);
    // Removes the selected entry unless the window is busy.
    void RemoveSelected();

    bool ListDragActive() const { return listDragActive_; }
    int DragItem() const { return dragItem_; }

    // Screen rows above and below which a drag scrolls the list.
    static constexpr int kScrollUpBelowY = 305;
    static constexpr int kScrollDownAboveY = 364;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // One step of reordering: the dragged entry's text moves onto the target.
    void DragStep(int target, int screenY);

    FileListModel* model_;
    PathDelegate* delegate_;
    Hooks hooks_;
    std::optional<QCursor> dragPointer_;
    bool listDragActive_ = false;
    int dragItem_ = -1;
};

}  // namespace filelist
