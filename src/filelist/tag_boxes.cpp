/*
 * Moves tag values between ID3 records and one frame's field boxes. ShowFileTags reads a file's
 * ID3v1 and ID3v2 tags into separate records and shows each in its own boxes through ShowTags,
 * which hands a non-empty genre to ShowGenre. ReadTags copies the box texts back into a record.
 */
#include "filelist/tag_boxes.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>

#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"

namespace filelist {

namespace {

// Marks the extra entry that holds a genre the list does not have.
constexpr int kExtraRole = Qt::UserRole + 1;

QString Text(const std::string& value) {
    return QString::fromStdString(value);
}
std::string Value(const QString& text) {
    return text.toStdString();
}

}  // namespace

void ShowGenre(QComboBox* box, const QString& genre) {
    const int last = box->count() - 1;
    // The extra entry, when present, is the last one and carries true under kExtraRole.
    const bool hasExtra = last >= 0 && box->itemData(last, kExtraRole).toBool();
    const int listed = box->findText(genre, Qt::MatchExactly);
    // A match on the extra entry itself counts as unlisted, so it falls through and is rewritten
    // and selected.
    if (listed >= 0 && !(hasExtra && listed == last)) {
        box->setCurrentIndex(listed);
        return;
    }
    // At most one extra entry exists: with three listed genres, "Remix" adds entry 3, and a later
    // "Cover" replaces its text.
    if (hasExtra) {
        box->setItemText(last, genre);
    } else {
        box->addItem(genre);
        box->setItemData(box->count() - 1, true, kExtraRole);
    }
    box->setCurrentIndex(box->count() - 1);
}

void ShowTags(const id3::ID3Tag& tag, const TagBoxes& boxes) {
    boxes.Artist->setText(Text(tag.Artist));
    boxes.Album->setText(Text(tag.Album));
    boxes.Title->setText(Text(tag.Title));
    boxes.TNR->setText(Text(tag.Track));
    boxes.Year->setText(Text(tag.Year));
    boxes.Comment->setText(Text(tag.Comment));
    if (!tag.Genre.empty()) ShowGenre(boxes.Genre, Text(tag.Genre));
}

void ReadTags(const TagBoxes& boxes, id3::ID3Tag& tag) {
    tag.Title = Value(boxes.Title->text());
    tag.Artist = Value(boxes.Artist->text());
    tag.Album = Value(boxes.Album->text());
    tag.Track = Value(boxes.TNR->text());
    tag.Year = Value(boxes.Year->text());
    tag.Genre = Value(boxes.Genre->currentText());
    tag.Comment = Value(boxes.Comment->text());
}

void ShowFileTags(const QString& path, const TagBoxes& v1, const TagBoxes& v2) {
    const std::string file = QFile::encodeName(path).toStdString();
    // Fresh records, so a version the file lacks shows empty fields.
    id3::ID3Tag v1Tag, v2Tag;
    id3::ReadID3v1(file, v1Tag);
    ShowTags(v1Tag, v1);
    id3::ReadID3v2(file, v2Tag);
    ShowTags(v2Tag, v2);
}

}  // namespace filelist
