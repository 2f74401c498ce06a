/*
 * Keeps the first failure of WriteOut or FlushOut as one errno code; after it, WriteOut writes
 * nothing and returns false, and FlushOut skips flushing and reports that code.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// The reason of the first failed write, 0 while none has failed.
int firstFailure = 0;

void NoteFailure() {
    if (firstFailure == 0) firstFailure = errno != 0 ? errno : EIO;
}

}  // namespace

bool WriteOut(std::string_view text) {
    if (firstFailure != 0) return false;
    // Cleared first so that a failure which sets no errno is noted as EIO, not as an older errno.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout))
        NoteFailure();
    return firstFailure == 0;
}

bool FlushOut(std::string& reason) {
    if (firstFailure == 0) {
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteFailure();
    }
    if (firstFailure == 0) return true;
    reason = std::strerror(firstFailure);
    return false;
}

}  // namespace cli
