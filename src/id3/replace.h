#pragma once

// Safe replacement of a file whose head must grow: the new file is written
// beside the real one with its owner, permissions, extended attributes and
// access lists, flushed to disk, then renamed over it, so a crash leaves the
// old file or the new one, never a mix. A file that another program changed
// meanwhile is not replaced: what it wrote would be lost.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "id3/file.h"
#include "id3/outcome.h"

namespace id3 {

class ReplaceBatch;
Outcome ReplaceFile(File& original, const std::string& path, const uint8_t* head, size_t headLen,
                    int64_t keepFrom, int64_t keepTo, const uint8_t* tail, size_t tailLen,
                    ReplaceBatch* batch = nullptr, std::optional<mode_t> mode = std::nullopt);

// Replaces the file at `path`, open in `original`, by `head` followed by the
// original's bytes from `keepFrom` to its end. The new file is written beside
// the real file (beside a symbolic link's target, so the link stays a link).
// Memory use does not depend on the file's size. On failure the file is
// unchanged; it fails "changed while it was being written" when the file is
// no longer as it was opened. With a `batch`, the flush, that check and the
// rename wait for the batch's commit, which reports the failures they meet.
Outcome ReplaceFileHead(File& original, const std::string& path, const uint8_t* head,
                        size_t headLen, int64_t keepFrom, ReplaceBatch* batch = nullptr);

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
        FileStamp original;  // the real file as it was opened
        int64_t bytes = 0;   // the new file's size
    };
    struct Failure {
        std::string path;
        std::string reason;
    };

    ReplaceBatch();
    ReplaceBatch(const ReplaceBatch&) = delete;
    ReplaceBatch& operator=(const ReplaceBatch&) = delete;
    ~ReplaceBatch();

    bool Empty() const { return pending_.empty(); }
    // Whether a new file waits to replace `file`. Writing it again before the
    // commit would change or copy the file that the waiting one replaces.
    bool Holds(const FileStamp& file) const;
    void Add(Pending pending);
    // Flushes and renames every waiting file.
    void Commit();
    // The files that could not be replaced since the last call.
    std::vector<Failure> TakeFailures();

  private:
    // Bounds on open files and on data not yet on disk.
    static constexpr size_t kMaxFiles = 128;
    static constexpr int64_t kMaxBytes = int64_t{128} << 20;

    // Files a group holds: kMaxFiles, or fewer when the process may not open
    // that many.
    size_t maxFiles_;
    std::vector<Pending> pending_;
    int64_t pendingBytes_ = 0;
    std::vector<Failure> failures_;
};

// Whether `failure` is a shortage that committing a batch may end: the files
// waiting in it hold descriptors, and disk space that renaming them over the
// files they replace gives back.
bool CommitMayRelieve(const Outcome& failure);

}  // namespace id3
