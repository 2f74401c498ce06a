#pragma once

// The file-system side of adding files: the breadth-first folder walk, the
// listing of one folder's files by wildcard, and the probes they use. No
// user interface: the window passes its trap and a way to let its events run.

#include <functional>
#include <string>
#include <vector>

namespace shell {
class StatementTrap;
}

namespace filelist {

// Lets the window repaint and take input in the middle of a long walk.
using Yield = std::function<void()>;

// True when `path` is a regular file that may be opened for reading; asked
// without opening it, so FIFOs and devices are never touched. Never fails.
bool IsOpenableFile(const std::string& path);
// True when `path` is a folder (following symbolic links). Never fails.
bool IsFolder(const std::string& path);
// True when a folder name holds a control character (a byte below 32, or
// 127), which the walk leaves out with everything below. Any other byte,
// "?" included, is an ordinary part of a name here.
bool HasBadChars(const std::string& name);

// True when `name` matches `pattern` ("*" any run, "?" one character,
// letter case ignored).
bool MatchesWildcard(const std::string& name, const std::string& pattern);

// Names (without folder) of the openable files in `folder` that match
// `pattern`, hidden files included, folders never, in name order (see
// NameBefore). Empty when nothing matches or the folder cannot be read.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern);

// Extends `folders` (paths ending in "/") with every folder below them, level
// by level, each folder's sub-folders in name order (see NameBefore): R with
// sub-folders A (holding A1) and B (holding B1) gives R, A, B, A1, B1. Without `recurse`, only one
// level is added. Entries that cannot be listed (no permission, vanished) are removed silently. A
// folder reached again, through a symbolic link to one already walked or to one above the start, is
// left out, so the walk never loops. Other failures are reported through `trap`; `yield` runs once
// per folder, sub-folder and candidate.
// `jobs` folders are read at once, ahead of their turn (0: WalkJobsFor the
// first folder); the result, the traps' reports and the yields come the same
// with any number, all on the calling thread, except that a wait for a slow
// read also yields (every ReadAhead::kWaitingEveryMs).
void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse,
                           shell::StatementTrap& trap, const Yield& yield = {}, int jobs = 0);

// How many folders a walk reads at once on a network or FUSE file system,
// where each read waits for round trips; on a local disk it reads one at a
// time on the calling thread.
constexpr int kRemoteWalkJobs = 8;
// The most a walk takes when told.
constexpr int kMostWalkJobs = 64;

// The jobs a walk from `folder` takes: kRemoteWalkJobs when it lies on a
// network or FUSE file system, else 1. For the tests, which have no share at
// hand, the environment variable MARLITUNE_WALK_JOBS (a number from 1) sets
// it for every walk of the process.
int WalkJobsFor(const std::string& folder);

// Pairs of slashes become single ones; leading slashes become one.
std::string NormalizePath(const std::string& path);

// Receives the files found in one folder of the walk.
using FilesFound = std::function<void(std::vector<std::string>)>;

// What adding the folder tree of `folder` gives for `pattern` ("*." + the
// extension answer, or "*.*" for a dropped folder): every folder of the walk
// in order, its matching openable files, less names beginning "~" and hidden
// files, each through NormalizePath, handed to `found` folder by folder.
// `routeTrap` is the adding route's trap, `walkTrap` the walk's own; `yield`
// also runs between folders, so the window stays alive while a library is
// listed. Each folder's files go out as soon as the walk reaches it, so what
// is held at once is the widest level of folders, not the tree. `jobs` as
// for GetSubDirectories2016.
void FilesInFolderTree(const std::string& folder, const std::string& pattern,
                       shell::StatementTrap& routeTrap, shell::StatementTrap& walkTrap,
                       const Yield& yield, const FilesFound& found, int jobs = 0);
// The same, all at once.
std::vector<std::string> FilesInFolderTree(const std::string& folder, const std::string& pattern,
                                           shell::StatementTrap& routeTrap,
                                           shell::StatementTrap& walkTrap);

}  // namespace filelist
