/*
 * Holds the file list as a vector of path strings and shows it to Qt views as a flat table of one
 * row per entry. Column 0 exists only once AddColumn is called. Each change to the vector is
 * wrapped in Qt's begin/end notifications so that attached views stay in step. SwapTexts emits
 * only dataChanged, since no row is added or removed. Paths hands the entries to the engine as
 * native byte strings.
 */
#include "filelist/file_list_model.h"

#include <QFile>
#include <utility>

namespace filelist {

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileListModel::AddColumn(const QString& header) {
    // The column is inserted on the first call only; later calls only change the header text.
    if (!hasColumn_) {
        beginInsertColumns({}, 0, 0);
        hasColumn_ = true;
        endInsertColumns();
    }
    header_ = header;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void FileListModel::Append(const QString& path) {
    Append(QStringList{path});
}

void FileListModel::Append(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const int first = Count();
    // New rows follow the existing ones: with 3 entries, appending 2 inserts rows 3 to 4.
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
    endInsertRows();
}

void FileListModel::RemoveAt(int row) {
    // A row outside the list is ignored.
    if (row < 0 || row >= Count()) return;
    beginRemoveRows({}, row, row);
    paths_.erase(paths_.begin() + row);
    endRemoveRows();
}

void FileListModel::Clear() {
    beginResetModel();
    // Swapping with an empty vector also frees the storage, which clear() would keep; the reset
    // tells views to drop every row.
    std::vector<QString>().swap(paths_);
    endResetModel();
}

void FileListModel::SwapTexts(int a, int b) {
    // The same row twice, or a row outside the list, changes nothing.
    if (a == b || a < 0 || b < 0 || a >= Count() || b >= Count()) return;
    std::swap(paths_[static_cast<size_t>(a)], paths_[static_cast<size_t>(b)]);
    emit dataChanged(index(a, 0), index(a, 0), {Qt::DisplayRole});
    emit dataChanged(index(b, 0), index(b, 0), {Qt::DisplayRole});
}

std::vector<std::string> FileListModel::Paths() const {
    std::vector<std::string> out;
    out.reserve(paths_.size());
    for (const QString& path : paths_) out.push_back(QFile::encodeName(path).toStdString());
    return out;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has child rows.
    return parent.isValid() ? 0 : Count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !hasColumn_ ? 0 : 1;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    if (role == Qt::DisplayRole) return TextAt(index.row());
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return header_;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    // Drops are accepted on empty space too, where the index is invalid; entries are selectable
    // but not editable.
    Qt::ItemFlags flags = Qt::ItemIsDropEnabled;
    if (index.isValid()) flags |= Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return flags;
}

Qt::DropActions FileListModel::supportedDropActions() const {
    // Accepts text/uri-list drags, whichever action the source offers.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

QStringList FileListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

}  // namespace filelist
