/*
 * Turns the failed system call's errno into a failure Outcome, prefixed by `what`.
 */
#include "id3/outcome.h"

#include <cerrno>
#include <cstring>

namespace id3 {

Outcome ErrnoFailure(std::string_view what) {
    // Reads errno when called, so call it before anything else resets errno.
    return Outcome::Failure(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace id3
