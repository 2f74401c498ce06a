#include "filelist/window/native_path.h"

#include <QByteArray>
#include <QUrl>

namespace filelist {

std::string LocalPath(const QUrl& url) {
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A host names a network share, as toLocalFile() writes it.
    if (!url.host().isEmpty()) path.prepend("//" + url.host(QUrl::FullyEncoded).toLatin1());
    return path.toStdString();
}

}  // namespace filelist
