#pragma once

// The file list's entries: only each file's path as text, in the order they
// were added, duplicates allowed. One string per entry and nothing more, so a
// list of a whole library stays cheap to fill, scroll and clear.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace filelist {

class FileListModel : public QAbstractTableModel {
  public:
    explicit FileListModel(QObject* parent = nullptr);

    // The list shows no column until start-up adds its one column.
    void AddColumn(const QString& header);

    int Count() const { return static_cast<int>(paths_.size()); }
    const QString& TextAt(int row) const { return paths_[static_cast<size_t>(row)]; }
    void Append(const QString& path);
    void Append(const QStringList& paths);
    void RemoveAt(int row);
    void Clear();
    // Exchanges the texts of two entries; no entry is added or removed.
    void SwapTexts(int a, int b);
    // Every entry's path, in order, for the engine.
    std::vector<std::string> Paths() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;

  private:
    std::vector<QString> paths_;
    QString header_;
    bool hasColumn_ = false;
};

}  // namespace filelist
