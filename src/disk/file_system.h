#pragma once

// What kind of file system holds a path: on a network or FUSE file system
// every call may wait for another machine (or for a process of this one), so
// the callers keep several calls in flight there.

#include <string>

namespace disk {

// True when `path` lies on a network or FUSE file system (NFS, CIFS/SMB,
// sshfs and other FUSE mounts, 9p, Ceph, AFS, ...). False on a local disk,
// and when the path cannot be asked about.
bool OnRemoteFileSystem(const std::string& path);

// The folder that holds `path`: "." for a bare name, "/" for one in the root.
std::string FolderOf(const std::string& path);

}  // namespace disk
