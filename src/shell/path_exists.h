#pragma once

#include <QString>
#include <string>

namespace shell {

// True when the last-modification time of `path` (a file or a folder) can be
// read. Never reports: any failure, wildcards or an empty path give false.
bool PathExists(const QString& path);
// The same for a path given as the file system's bytes.
bool PathExists(const std::string& path);

}  // namespace shell
