#pragma once

// The paths a command is given, turned into the files it works on.

#include <functional>
#include <string>
#include <vector>

namespace cli {

// The files that adding `paths` gives: a folder adds the files of its tree
// that match "*." + `extension`, the way the window's folder route does; any
// other path is taken as it stands. The path "-" stands for the paths read
// from standard input, one a line, or each ended by a NUL when
// `nulSeparated`; each is taken exactly as read, empty ones are skipped, and
// a folder among them adds its files as above. A failed step of a walk is
// reported on standard error and the walk goes on.
// Throws UsageError when "-" is given twice or lines hold a NUL,
// CommandFailure when standard input cannot be read: before any file is
// named.
// Which paths are folders is asked of `jobs` paths at once (0: as
// batch::JobsFor decides from the file system).
std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::string& extension, bool nulSeparated = false,
                                     int jobs = 0);

// The same files handed to `each` one by one as the walk finds them, so that
// a tree is never held whole; the same failures, thrown before any file is
// handed. A shell::Interruption thrown by `each` ends the walk at once.
void ForEachFile(const std::vector<std::string>& paths, const std::string& extension,
                 bool nulSeparated, const std::function<void(std::string)>& each, int jobs = 0);

}  // namespace cli
