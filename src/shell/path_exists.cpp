/*
 * Decides existence by whether stat succeeds; the QString form encodes to the file system's bytes
 * and calls the byte form.
 */
#include "shell/path_exists.h"

#include <sys/stat.h>

#include <QFile>

namespace shell {

bool PathExists(const QString& path) {
    return PathExists(QFile::encodeName(path).toStdString());
}

bool PathExists(const std::string& path) {
    // Wildcards name no single path.
    if (path.empty() || path.find_first_of("*?") != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace shell
