#pragma once

// The paths a command is given, turned into the files it works on.

#include <string>
#include <vector>

namespace cli {

// The files that adding `paths` gives: a folder adds the files of its tree
// that match "*." + `extension`, the way the window's folder route does; any
// other path is taken as it stands. A failed step of a walk is reported on
// standard error and the walk goes on.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::string& extension);

}  // namespace cli
