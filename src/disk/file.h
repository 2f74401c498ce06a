#pragma once

// The engine's file layer: POSIX calls with every outcome checked, 64-bit
// offsets, and only regular files ever opened.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "disk/outcome.h"

namespace disk {

// What tells, without reading it, whether a file has changed: which file it
// is, its size and its modification and change times.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;  // type and permissions
    uid_t owner = 0;
    gid_t group = 0;
    bool viaLink = false;  // opened through a symbolic link

    static FileStamp Of(const struct stat& st);
    bool SameFileAs(const FileStamp& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator==(const FileStamp& other) const;
};

class File {
  public:
    // ReadWriteIfAllowed: to write when its owner may (no change of mode),
    // else to read.
    enum class Access { Read, ReadWrite, ReadWriteIfAllowed };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens an existing regular file. Never blocks: a FIFO, device or folder
    // is refused without being opened for I/O. For writing, a file that its
    // owner may not write is made writable first (ClearReadOnly), from the
    // same status call.
    Outcome Open(const std::string& path, Access access);

    bool IsOpen() const { return fd_ >= 0; }
    bool Writable() const { return writable_; }
    int Descriptor() const { return fd_; }

    // The size in bytes: taken when the file was opened, kept up to date by
    // this object's own writes.
    int64_t Size() const { return size_; }
    // The file as it was when it was opened.
    const FileStamp& Opened() const { return opened_; }
    // Reads up to `n` bytes at `offset`; what lies past the end of the file
    // is zero-filled. `got` receives the bytes actually read.
    Outcome ReadAt(int64_t offset, uint8_t* buf, size_t n, size_t* got = nullptr);
    // Writes all `n` bytes at `offset`, or fails.
    Outcome WriteAt(int64_t offset, const uint8_t* buf, size_t n);
    Outcome Truncate(int64_t size);
    // Takes the file as it is now for the one it was opened as: after writes
    // of the caller's own (through another descriptor too), so that a later
    // check against it sees only what others changed.
    Outcome Refresh();
    // Takes the file's exclusive advisory lock (flock), waiting while another
    // process holds it, so that two runs never write one file at once. On a
    // file system that keeps no locks (NFS without its lock daemon, some
    // FUSE file systems), the file is locked as one byte of this machine's
    // table of such locks (kLocalLocks), so the runs of this machine still
    // take turns; without that table, the file stays unlocked. With
    // `waiting`, it is asked about ten times a second while another holds
    // the lock (a window keeps painting), and returning false gives up.
    Outcome Lock(const std::function<bool()>& waiting = {});
    // Closes the file; fails when the system reports an error (a deferred
    // write error shows here).
    Outcome Close();

  private:
    Outcome LockLocally(const std::function<bool()>& waiting);

    int fd_ = -1;
    int localLock_ = -1;  // the table of local locks, while it holds this file's
    bool writable_ = false;
    int64_t size_ = -1;
    FileStamp opened_;
};

// The machine's table of the locks of files whose file system keeps none:
// in /run/lock (or /tmp where there is none), open to every user.
std::string LocalLocksPath();

// Gives the owner write permission when the file lacks it (the read-only
// attribute of other systems). Follows symbolic links. Reports nothing.
void ClearReadOnly(const std::string& path);

}  // namespace disk
