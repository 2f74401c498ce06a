#include "filelist/window/tag_boxes.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <limits>
#include <optional>

#include "filelist/window/cover_view.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"

namespace filelist {

namespace {

// Marks the extra entry that holds a genre the list does not have.
constexpr int kExtraRole = Qt::UserRole + 1;

}  // namespace

void TagBoxes::Add(const id3::TagField& field, QWidget* box) {
    auto* text = qobject_cast<QLineEdit*>(box);
    // A tag's text has no length limit of its own: Qt's default cap of 32767
    // characters would cut a long comment shown here and then written back.
    if (text) text->setMaxLength(std::numeric_limits<int>::max());
    boxes_.push_back({&field, text, qobject_cast<QComboBox*>(box)});
}

QLineEdit* TagBoxes::TextBox(const id3::TagField& field) const {
    for (const Box& box : boxes_)
        if (box.field == &field) return box.text;
    return nullptr;
}

void TagBoxes::Show(const id3::ID3Tag& tag) const {
    for (const Box& box : boxes_) {
        const QString value = QString::fromStdString(tag.*box.field->member);
        if (box.text)
            box.text->setText(value);
        else if (!value.isEmpty())
            ShowGenre(box.list, value);
    }
}

void TagBoxes::Read(id3::ID3Tag& tag) const {
    for (const Box& box : boxes_)
        tag.*box.field->member =
            (box.text ? box.text->text() : box.list->currentText()).toStdString();
}

void TagBoxes::ClearHistories() const {
    for (const Box& box : boxes_)
        if (box.text) {
            const QSignalBlocker quiet(box.text);
            box.text->setText(box.text->text());  // setting the text clears the history
        }
}

void ShowGenre(QComboBox* box, const QString& genre) {
    const int last = box->count() - 1;
    const bool hasExtra = last >= 0 && box->itemData(last, kExtraRole).toBool();
    const int listed = box->findText(genre, Qt::MatchExactly);
    if (listed >= 0 && !(hasExtra && listed == last)) {
        box->setCurrentIndex(listed);
        return;
    }
    if (hasExtra) {
        box->setItemText(last, genre);
    } else {
        box->addItem(genre);
        box->setItemData(box->count() - 1, true, kExtraRole);
    }
    box->setCurrentIndex(box->count() - 1);
}

void ShowFileTags(const std::string& file, const TagBoxes& v1, const TagBoxes& v2,
                  CoverView* cover) {
    id3::ID3Tag v1Tag, v2Tag;
    id3::ReadID3v1(file, v1Tag);
    v1.Show(v1Tag);
    std::optional<id3::Picture> picture;
    id3::ReadID3v2(file, v2Tag, picture);
    v2.Show(v2Tag);
    if (cover) cover->ShowPicture(picture);
}

}  // namespace filelist
