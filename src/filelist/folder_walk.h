#pragma once

// The file-system side of adding folders: listing a folder's files by
// wildcard and gathering a folder tree. No user interface.

#include <string>
#include <vector>

namespace filelist {

// True when `path` is a regular file that can be opened for reading; never
// blocks (FIFOs and devices are refused without being opened).
bool IsOpenableFile(const std::string& path);
bool IsFolder(const std::string& path);

// True when `name` matches `pattern` ("*" any run, "?" one character,
// letter case ignored).
bool MatchesWildcard(const std::string& name, const std::string& pattern);

// Names of the openable files in `folder` that match `pattern`, hidden files
// included, folders never, in the order the file system lists them.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern);

// `root` and every folder below it, level by level: a folder with sub-folders
// A (holding A1) and B (holding B1) gives root, A, B, A1, B1. Folders that
// cannot be read are left out; a folder reached again through a symbolic
// link is not walked twice.
std::vector<std::string> WalkFolders(const std::string& root);

// The files the add-folder route adds for `root` and a pattern: every folder
// of the walk in order, its matching files, less names beginning "~" and
// hidden files.
std::vector<std::string> FilesInTree(const std::string& root, const std::string& pattern);

}  // namespace filelist
