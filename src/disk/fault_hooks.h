#pragma once

// Test hooks: a way to make the engine's system calls fail at a chosen
// moment. The calls that change files go through src/id3/sys.h, which asks
// the hook, so a test fails the very path that production takes.

#include <cstdint>

namespace disk::faults {

enum class Point { Write, Truncate, Sync, Rename, Unnamed, Link, Lock };

// Asked before each write or copy (with the bytes written so far through the
// hook's lifetime plus this call's length), before each change of a file's
// size, before each flush, before each rename, before each creation of a file
// without a name (Unnamed) and before each naming of one (Link). Returning
// true makes that call fail with EIO; a write or copy then fails after
// storing part of its bytes, as a full disk does. A creation without a name
// fails with EOPNOTSUPP instead, as on a file system that has no such files,
// so a test takes the path of those file systems. A file's lock (Lock)
// fails with ENOLCK, as on a file system that keeps no locks.
using Hook = bool (*)(Point point, int64_t bytesAfter);
void SetHook(Hook hook);

// For src/id3/sys.cpp: whether the call at `point` fails. For a write of
// `n` bytes, `*allowed` receives the bytes that may still go through.
bool Injected(Point point);
bool InjectedWrite(int64_t n, int64_t* allowed);

}  // namespace disk::faults
