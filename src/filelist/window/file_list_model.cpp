/*
 * Keeps the list's entries as a single-column table over a vector of raw path bytes, with a
 * row-to-reason map for entries a run could not write. Each method that adds, removes, swaps or
 * clears entries first drops the marks, then wraps its change in the model's begin/end or
 * dataChanged signals so attached views stay in step. data() turns a row into its decoded text,
 * its tooltip with any reason, and the warning icon for marked rows. Drops are only advertised
 * here, as file addresses.
 */
#include "filelist/window/file_list_model.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QStyle>
#include <iterator>
#include <utility>

namespace filelist {

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileListModel::AddColumn(const QString& header) {
    // The column is inserted once; later calls only replace the header text.
    if (!hasColumn_) {
        beginInsertColumns({}, 0, 0);
        hasColumn_ = true;
        endInsertColumns();
    }
    header_ = header;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

QString FileListModel::TextAt(int row) const {
    const std::string& path = PathAt(row);
    // decodeName turns the stored bytes into display text; bytes that are not valid in the file
    // name encoding show as replacement characters, while PathAt still returns them unchanged.
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

void FileListModel::Append(std::string path) {
    std::vector<std::string> one;
    one.push_back(std::move(path));
    Append(std::move(one));
}

void FileListModel::Append(std::vector<std::string> paths) {
    if (paths.empty()) return;
    // Marks end with any change to the list, even an append that leaves the existing row numbers
    // as they were.
    ClearMarks();
    const int first = Count();
    // The new rows run from the old count to the old count plus the number added, less one: 3
    // paths appended to 10 entries are rows 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    paths_.insert(paths_.end(), std::make_move_iterator(paths.begin()),
                  std::make_move_iterator(paths.end()));
    endInsertRows();
}

void FileListModel::RemoveAt(int row) {
    if (row < 0 || row >= Count()) return;
    // Every later row moves up by one, so a mark keyed by row would name the wrong entry.
    ClearMarks();
    beginRemoveRows({}, row, row);
    paths_.erase(paths_.begin() + row);
    endRemoveRows();
}

void FileListModel::Clear() {
    beginResetModel();
    marks_.clear();
    // Swapping with an empty vector gives up the capacity, which clear() would keep, so clearing a
    // list of a whole library frees its memory.
    std::vector<std::string>().swap(paths_);
    endResetModel();
}

void FileListModel::SwapTexts(int a, int b) {
    if (a == b || a < 0 || b < 0 || a >= Count() || b >= Count()) return;
    ClearMarks();
    std::swap(paths_[static_cast<size_t>(a)], paths_[static_cast<size_t>(b)]);
    // Two single-row signals rather than one range, so the rows between a and b are not repainted.
    emit dataChanged(index(a, 0), index(a, 0), {Qt::DisplayRole, Qt::ToolTipRole});
    emit dataChanged(index(b, 0), index(b, 0), {Qt::DisplayRole, Qt::ToolTipRole});
}

void FileListModel::MarkNotWritten(const std::unordered_map<std::string, std::string>& reasons) {
    ClearMarks();
    if (reasons.empty()) return;
    for (int row = 0; row < Count(); ++row)
        if (const auto it = reasons.find(PathAt(row)); it != reasons.end())
            marks_.emplace(row, it->second);
    // The icon is fetched from the style only once, the first time marks are set.
    if (markIcon_.isNull())
        markIcon_ = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // One signal over every row, as the marked rows may lie anywhere in the list.
    if (!marks_.empty())
        emit dataChanged(index(0, 0), index(Count() - 1, 0), {Qt::DecorationRole, Qt::ToolTipRole});
}

void FileListModel::ClearMarks() {
    // With nothing marked no signal is sent, so a plain append or removal does not repaint the
    // whole list.
    if (marks_.empty()) return;
    marks_.clear();
    emit dataChanged(index(0, 0), index(Count() - 1, 0), {Qt::DecorationRole, Qt::ToolTipRole});
}

QString FileListModel::MarkAt(int row) const {
    const auto it = marks_.find(row);
    return it == marks_.end() ? QString() : QString::fromStdString(it->second);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    // No column exists until AddColumn, so the view shows nothing before it.
    return parent.isValid() || !hasColumn_ ? 0 : 1;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return TextAt(index.row());
        case Qt::ToolTipRole: {
            // The whole path, which the column may show cut in the middle.
            const QString mark = MarkAt(index.row());
            return mark.isEmpty() ? TextAt(index.row())
                                  : TextAt(index.row()) + QLatin1Char('\n') + mark;
        }
        case Qt::DecorationRole:
            return marks_.count(index.row()) ? QVariant(markIcon_) : QVariant();
        default:
            return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return header_;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    // Drops are enabled for an invalid index too, so files can be dropped on the empty area below
    // the entries or on an empty list.
    Qt::ItemFlags flags = Qt::ItemIsDropEnabled;
    if (index.isValid()) flags |= Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return flags;
}

Qt::DropActions FileListModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

QStringList FileListModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

}  // namespace filelist
