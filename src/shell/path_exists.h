#pragma once

#include <QString>

namespace shell {

// True when the last-modification time of `path` (a file or a folder) can be
// read. Never reports: any failure, wildcards or an empty path give false.
bool PathExists(const QString& path);

}  // namespace shell
