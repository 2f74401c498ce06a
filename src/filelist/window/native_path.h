#pragma once

// The file system's bytes of a path that Qt hands over as an address: a
// file of the open-file dialog's answer or of a drop.

#include <string>

class QUrl;

namespace filelist {

// The bytes of the local file `url` names. The address keeps the bytes of
// a name that is no UTF-8 percent-encoded ("caf%E9.mp3"); QUrl::toLocalFile()
// would decode them as text, with replacement characters, and no file has
// that name.
std::string LocalPath(const QUrl& url);

}  // namespace filelist
