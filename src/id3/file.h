#pragma once

// The engine's file layer: POSIX calls with every outcome checked, 64-bit
// offsets, and only regular files ever opened.

#include <cstddef>
#include <cstdint>
#include <string>

namespace id3 {

class File {
public:
    enum class Access { Read, ReadWrite };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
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

// Replaces the file at `path`, open in `original`, by `head` followed by the
// original's bytes from `keepFrom` to its end. The new file is written beside
// the real file (beside a symbolic link's target, so the link stays a link),
// with its permissions and owner, flushed to disk, then renamed over it: a
// crash leaves the old file or the new one, never a mix. Memory use does not
// depend on the file's size. On failure the file is unchanged and `why` says
// what went wrong.
bool ReplaceFileHead(File& original, const std::string& path, const uint8_t* head,
                     size_t headLen, int64_t keepFrom, std::string* why);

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
