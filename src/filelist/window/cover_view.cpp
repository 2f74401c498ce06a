#include "filelist/window/cover_view.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPixmap>
#include <QSizePolicy>

namespace filelist {

namespace {

// The Qt image format a MIME type names ("image/jpeg": "jpeg"); taggers
// also wrote "image/jpg" and the bare "jpg" or "png".
QByteArray FormatOfMimeType(const std::string& mimeType) {
    QByteArray type = QByteArray::fromStdString(mimeType).trimmed().toLower();
    if (type.startsWith("image/")) type = type.mid(6);
    if (type == "jpg" || type == "pjpeg") type = "jpeg";
    return type;
}

// Whether the bytes of a JPEG end in its end-of-image marker (FF D9), zero
// padding after it allowed. The JPEG decoder fills a cut picture with grey
// and calls it a success, so the cut is found here.
bool EndsAsJpeg(const std::vector<uint8_t>& data) {
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) --end;
    return end >= 2 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}

}  // namespace

std::optional<DecodedPicture> DecodePicture(const id3::Picture& picture, QSize box) {
    const QByteArray format = FormatOfMimeType(picture.mimeType);
    if (format.isEmpty() || !QImageReader::supportedImageFormats().contains(format))
        return std::nullopt;
    if (format == "jpeg" && !EndsAsJpeg(picture.data)) return std::nullopt;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(picture.data.data()),
                                               static_cast<qsizetype>(picture.data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The MIME type decides the decoder; bytes of another kind are damage.
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    if (size.isEmpty()) return std::nullopt;
    // Decoders that can (JPEG) decode straight to the small size, so a large
    // picture never takes its full size in memory. A picture smaller than
    // the box is shown as it is.
    const bool shrink = size.width() > box.width() || size.height() > box.height();
    const QSize scaled = size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (shrink) reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (shrink && image.size() != scaled)
        image = image.scaled(scaled, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return DecodedPicture{std::move(image), size, QString::fromLatin1(format)};
}

QString PictureName(int type, const DecodedPicture& decoded) {
    return QStringLiteral("%1, %2 image, %3 x %4 pixels")
        .arg(QString::fromUtf8(id3::PictureTypeName(type)), decoded.format.toUpper())
        .arg(decoded.size.width())
        .arg(decoded.size.height());
}

CoverView::CoverView(QWidget* parent) : QLabel(parent) {
    setFixedSize(kSide, kSide);
    setAlignment(Qt::AlignCenter);
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    hide();
}

void CoverView::ShowPicture(const std::optional<id3::Picture>& picture) {
    const qreal ratio = devicePixelRatioF();
    std::optional<DecodedPicture> decoded;
    if (picture) decoded = DecodePicture(*picture, QSize(kSide, kSide) * ratio);
    if (!decoded) {
        clear();
        setAccessibleName(QString());
        hide();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(decoded->image);
    pixmap.setDevicePixelRatio(ratio);
    setPixmap(pixmap);
    setAccessibleName(PictureName(picture->type, *decoded));
    show();
}

}  // namespace filelist
