#pragma once

// Standard output whose failures are noticed. Output lost to a full disk or a
// closed descriptor must fail the command, not vanish while it exits 0.

#include <string>
#include <string_view>

namespace cli {

// Writes `text` to standard output; false once any write has failed, so a
// long listing can stop at the first loss.
bool WriteOut(std::string_view text);

// Flushes standard output; false when anything written was lost, with the
// reason in `reason`.
bool FlushOut(std::string& reason);

}  // namespace cli
