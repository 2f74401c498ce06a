#pragma once

// The engine's file layer: POSIX calls with every outcome checked, 64-bit
// offsets, and only regular files ever opened.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace id3 {

class File {
  public:
    enum class Access { Read, ReadWrite };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens an existing regular file. Never blocks: a FIFO, device or folder
    // is refused without being opened for I/O. For writing, a file that its
    // owner may not write is made writable first (ClearReadOnly), from the
    // same status call.
    bool Open(const std::string& path, Access access);

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Why the last call failed, for the user.
    const std::string& Error() const { return error_; }

    // The size in bytes: taken when the file was opened, kept up to date by
    // this object's own writes.
    int64_t Size() const { return size_; }
    // Reads up to `n` bytes at `offset`; what lies past the end of the file
    // is zero-filled. `got` receives the bytes actually read. False on an I/O
    // error.
    bool ReadAt(int64_t offset, uint8_t* buf, size_t n, size_t* got = nullptr);
    // Writes all `n` bytes at `offset`, or fails.
    bool WriteAt(int64_t offset, const uint8_t* buf, size_t n);
    bool Truncate(int64_t size);
    // Closes the file; false when the system reports an error (a deferred
    // write error shows here).
    bool Close();

    bool Fail(const std::string& what);  // records errno's text; returns false

  private:
    int fd_ = -1;
    int64_t size_ = -1;
    std::string error_;
};

// Gives the owner write permission when the file lacks it (the read-only
// attribute of other systems). Follows symbolic links. Reports nothing.
void ClearReadOnly(const std::string& path);

class ReplaceBatch;

// Replaces the file at `path`, open in `original`, by `head` followed by the
// original's bytes from `keepFrom` to its end. The new file is written beside
// the real file (beside a symbolic link's target, so the link stays a link),
// with its permissions and owner, flushed to disk, then renamed over it: a
// crash leaves the old file or the new one, never a mix. Memory use does not
// depend on the file's size. On failure the file is unchanged and `why` says
// what went wrong. With a `batch`, the flush and the rename wait for the
// batch's commit, which reports the failures they meet.
bool ReplaceFileHead(File& original, const std::string& path, const uint8_t* head, size_t headLen,
                     int64_t keepFrom, std::string* why, ReplaceBatch* batch = nullptr);

// New files waiting to be renamed over the files they replace. One flush of
// the file system puts all of them on disk, where a flush of each file would
// wait for the disk once per file. Commits itself when it holds many files or
// much data, and when it ends.
class ReplaceBatch {
  public:
    struct Pending {
        int fd = -1;
        std::string temp;    // the new file
        std::string target;  // the real file it replaces
        std::string path;    // the path the caller named
        dev_t device = 0;
        int64_t bytes = 0;  // the new file's size
    };
    struct Failure {
        std::string path;
        std::string reason;
    };

    ReplaceBatch() = default;
    ReplaceBatch(const ReplaceBatch&) = delete;
    ReplaceBatch& operator=(const ReplaceBatch&) = delete;
    ~ReplaceBatch();

    void Add(Pending pending);
    // Flushes and renames every waiting file.
    void Commit();
    // The files that could not be replaced since the last call.
    std::vector<Failure> TakeFailures();

  private:
    // Bounds on open files and on data not yet on disk.
    static constexpr size_t kMaxFiles = 128;
    static constexpr int64_t kMaxBytes = int64_t{128} << 20;

    std::vector<Pending> pending_;
    int64_t pendingBytes_ = 0;
    std::vector<Failure> failures_;
};

// Test hooks: a way to make the file layer fail at a chosen moment.
namespace faults {

enum class Point { Write, Sync, Rename };

// Called before each write (with the bytes written so far through the hook's
// lifetime plus this write's length), before each flush and before each
// rename. Returning true makes that call fail with EIO; a write then fails
// after storing part of its bytes, as a full disk does.
using Hook = bool (*)(Point point, int64_t bytesAfter);
void SetHook(Hook hook);

}  // namespace faults

}  // namespace id3
