#pragma once

// One frame's field boxes, and moving tag values into them and out of them.

#include <QString>
#include <string>
#include <vector>

#include "id3/tag.h"

class QComboBox;
class QLineEdit;
class QWidget;

namespace filelist {

class CoverView;

// The boxes of one tag version, each holding one field of the record: text
// boxes, and the genre's drop-down list.
class TagBoxes {
  public:
    // `box` is a QLineEdit, or a QComboBox for a list to pick from.
    void Add(const id3::TagField& field, QWidget* box);
    // The text box of `field`, or nullptr.
    QLineEdit* TextBox(const id3::TagField& field) const;

    // Fills the boxes from `tag`; every box is overwritten, even with an
    // empty value, except a list, which keeps its choice for an empty value.
    void Show(const id3::ID3Tag& tag) const;
    // Reads the boxes into their fields of `tag`, texts as they stand.
    void Read(id3::ID3Tag& tag) const;
    // Empties the text boxes' own undo and redo histories; their texts stay.
    void ClearHistories() const;

  private:
    struct Box {
        const id3::TagField* field;
        QLineEdit* text;
        QComboBox* list;
    };
    std::vector<Box> boxes_;
};

// Shows `genre` in a drop-down list: a listed name selects its entry; any
// other text (free text, "Remix", "Cover") takes one extra entry at the end,
// so it is shown and written back as it stands.
void ShowGenre(QComboBox* box, const QString& genre);

// Shows the tags of the file at `path` (its bytes on disk): its ID3v1 values in `v1`, its ID3v2
// values in `v2`, and its ID3v2 tag's cover in `cover` when one is given; a
// file without a tag of a version empties that version's boxes but its genre.
void ShowFileTags(const std::string& path, const TagBoxes& v1, const TagBoxes& v2,
                  CoverView* cover = nullptr);

}  // namespace filelist
