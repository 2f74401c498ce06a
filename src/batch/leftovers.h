#pragma once

// What runs that were killed left beside the files they grew: the hidden new
// files their journals named before giving them their names. The next run
// of the user removes them, and nothing its journals do not name.

#include <string>

namespace batch {

// Removes the new files that the runs of the journals in `folder`, stopped
// by a crash or a kill, left behind; a file a live process holds stays.
void RemoveLeftovers(const std::string& folder);

}  // namespace batch
