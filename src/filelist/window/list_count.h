#pragma once

// The number of entries in the list, shown under it while the list fills
// (a folder walk, a drop, the samples) and after. A walk adds entries by the
// thousand; the text follows at most every kShowEveryMs, so counting costs
// the walk nothing it could measure.

#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QTimer>

namespace filelist {

class FileListModel;

// "No files", "1 file", "12,345 files" (grouped as the locale groups).
QString CountText(int count);

class ListCount : public QLabel {
  public:
    explicit ListCount(FileListModel* list, QWidget* parent = nullptr);

    static constexpr int kShowEveryMs = 100;

  private:
    // The list changed: shown now, or when kShowEveryMs has passed since the
    // last time.
    void Changed();
    void Show();

    FileListModel* list_;
    QElapsedTimer sinceShown_;
    QTimer later_;
};

}  // namespace filelist
