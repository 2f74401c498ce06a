/*
 * Builds failure outcomes from the current errno, and a damage outcome for a failed write whose
 * undo failed too.
 */
#include "disk/outcome.h"

#include <cerrno>
#include <cstring>

namespace disk {

Outcome ErrnoFailure(std::string_view what) {
    // Read once before any string is built, so the reported number and its text come from the same
    // errno.
    const int error = errno;
    return Outcome::Failure(std::string(what) + ": " + std::strerror(error), error);
}

Outcome UndoFailed(const Outcome& failed, const Outcome& undo) {
    return Outcome::Damage(failed.Reason() + ", and the old bytes could not be put back (" +
                           undo.Reason() + "): the file's tag may be damaged");
}

}  // namespace disk
