#include "shell/path_exists.h"

#include <sys/stat.h>

#include <QFile>

namespace shell {

bool PathExists(const QString& path) {
    // Wildcards name no single path.
    if (path.isEmpty() || path.contains(QLatin1Char('*')) || path.contains(QLatin1Char('?')))
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace shell
