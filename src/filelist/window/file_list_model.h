#pragma once

// The file list's entries: only each file's path, in the order they were
// added, duplicates allowed. A path is the file system's bytes, as the walk
// found it or a drop named it, so a name that is no UTF-8 still reaches the
// engine exactly; the list shows it with replacement characters. One string
// per entry and nothing more, so a list of a whole library stays cheap to
// fill, scroll and clear.
//
// After a run, the entries that could not be written carry a mark (an icon,
// and the reason in their tooltip) until the list changes: every change
// ends the marks, which name rows.

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <string>
#include <unordered_map>
#include <vector>

namespace filelist {

class FileListModel : public QAbstractTableModel {
  public:
    explicit FileListModel(QObject* parent = nullptr);

    // The list shows no column until start-up adds its one column.
    void AddColumn(const QString& header);

    int Count() const { return static_cast<int>(paths_.size()); }
    // The entry's path, as the engine opens it.
    const std::string& PathAt(int row) const { return paths_[static_cast<size_t>(row)]; }
    // The entry's path as the list shows it.
    QString TextAt(int row) const;
    void Append(std::string path);
    void Append(std::vector<std::string> paths);
    void RemoveAt(int row);
    void Clear();
    // Exchanges the texts of two entries; no entry is added or removed.
    void SwapTexts(int a, int b);
    // Every entry's path, in order, for the engine.
    const std::vector<std::string>& Paths() const { return paths_; }

    // Marks every entry whose path is a key of `reasons` as not written,
    // with that reason; marks of an earlier run go.
    void MarkNotWritten(const std::unordered_map<std::string, std::string>& reasons);
    void ClearMarks();
    // The reason an entry was not written; empty when it is not marked.
    QString MarkAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;

  private:
    std::vector<std::string> paths_;
    std::unordered_map<int, std::string> marks_;  // row -> reason
    QIcon markIcon_;
    QString header_;
    bool hasColumn_ = false;
};

}  // namespace filelist
