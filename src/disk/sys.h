#pragma once

// The system calls that change files, each checked, retried where the system
// asks for it, and open to the test hooks (fault_hooks.h). False means
// failed, with errno set.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace disk::sys {

// Writes all `n` bytes at `offset`, or at the current position when `offset`
// is negative.
bool WriteAll(int fd, int64_t offset, const uint8_t* buf, size_t n);
// Copies `length` bytes at `from` in `in` to the current position of `out`:
// by the kernel where it can (no user-space buffer), else by reads and
// writes through a bounded buffer. Fails when `in` ends early.
bool CopyAll(int in, int64_t from, int out, int64_t length);
// ftruncate: the file ends at `size`.
bool Truncate(int fd, int64_t size);
// fdatasync: the file's data on disk.
bool FlushData(int fd);
// syncfs: every file of the file system that holds `fd` on disk.
bool FlushFileSystem(int fd);
bool Rename(const char* from, const char* to);
// open(folder, O_TMPFILE | flags, mode): a new file in `folder` that has no
// name, and vanishes when closed unless Link names it. Returns the
// descriptor, or -1. EOPNOTSUPP, EISDIR or EINVAL: the file system (or the
// kernel) has no such files.
int OpenUnnamed(const char* folder, int flags, mode_t mode);
// Whether Link can work here: it names files through /proc/self/fd.
bool CanLink();
// Gives the file without a name open in `fd` the name `path`, which must not
// exist (EEXIST).
bool Link(int fd, const char* path);

}  // namespace disk::sys
