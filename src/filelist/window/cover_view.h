#pragma once

// The picture of a file's ID3v2 tag beside its boxes, as taggers show it:
// decoded by Qt, scaled into a small square, named for those who cannot see it.

#include <QImage>
#include <QLabel>
#include <QSize>
#include <QString>
#include <optional>

#include "id3/picture.h"

namespace filelist {

// A picture decoded for showing: the image scaled to fit, and what it is.
struct DecodedPicture {
    QImage image;
    QSize size;      // its own size in pixels, before scaling
    QString format;  // as Qt names it ("jpeg")
};

// Decodes `picture` as the image its MIME type names, scaled to fit in
// `box`; none when it is no such image, or is cut short: a MIME type that Qt
// cannot decode or that its bytes do not match, a JPEG without its end
// marker, bytes that do not decode.
std::optional<DecodedPicture> DecodePicture(const id3::Picture& picture, QSize box);

// The picture's accessible name: its type, its kind and its own size
// ("Front cover, JPEG image, 500 x 500 pixels").
QString PictureName(int type, const DecodedPicture& decoded);

// The cover, or nothing: when a file has no picture, or only one that cannot
// be shown, the view is hidden and keeps its room, so the boxes beside it do
// not move from file to file.
class CoverView : public QLabel {
  public:
    // The side of the square a picture is scaled into, in device-independent
    // pixels: small, as a picture beside a few rows of boxes.
    static constexpr int kSide = 96;

    explicit CoverView(QWidget* parent = nullptr);

    // Shows `picture`, or nothing when there is none or it cannot be decoded.
    void ShowPicture(const std::optional<id3::Picture>& picture);
};

}  // namespace filelist
