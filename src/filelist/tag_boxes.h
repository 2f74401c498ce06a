#pragma once

// One frame's field boxes, and moving tag values into them.

#include <QString>

#include "id3/tag.h"

class QComboBox;
class QLineEdit;

namespace filelist {

struct TagBoxes {
    QLineEdit* Title = nullptr;
    QLineEdit* Artist = nullptr;
    QLineEdit* Album = nullptr;
    QLineEdit* TNR = nullptr;
    QLineEdit* Year = nullptr;
    QComboBox* Genre = nullptr;
    QLineEdit* Comment = nullptr;
};

// Fills the boxes from `tag`; every box is overwritten, even with an empty
// value, except the genre box, which keeps its choice when `Genre` is empty.
void ShowTags(const id3::ID3Tag& tag, const TagBoxes& boxes);

// Shows `genre` in a drop-down list: a listed name selects its entry; any
// other text (free text, "Remix", "Cover") takes one extra entry at the end,
// so it is shown and written back as it stands.
void ShowGenre(QComboBox* box, const QString& genre);

// Reads the boxes into the record's seven fields, texts as they stand.
void ReadTags(const TagBoxes& boxes, id3::ID3Tag& tag);

// Shows the tags of the file at `path`: its ID3v1 values in `v1`, its ID3v2
// values in `v2`; a file without a tag of a version empties that version's
// boxes but its genre.
void ShowFileTags(const QString& path, const TagBoxes& v1, const TagBoxes& v2);

}  // namespace filelist
