#pragma once

// Safe replacement of a file by a new one: the new file is written beside the
// real one with its owner, permissions, extended attributes and access lists,
// flushed to disk, then renamed over it, so a crash leaves the old file or the
// new one, never a mix. A file that another program changed meanwhile is not
// replaced: what it wrote would be lost.
//
// The new file has no name (O_TMPFILE) until just before its rename, so a
// process killed while it writes leaves no copy behind. Where the file system
// has no such files, the new file is the hidden ".NAME.marlitune-XXXXXXXX"
// (".marlitune-XXXXXXXX" when NAME is too long for that), locked (flock) by
// the process that writes it for as long as it exists. The same lock covers
// an unnamed file's moment between its name and its rename. A batch tells
// its owner each name before the name exists (SetNamingHook), so that a run
// can record what a kill may leave and remove it later (RemoveAbandoned).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/file.h"
#include "disk/outcome.h"

namespace disk {

class ReplaceBatch;

// Replaces the file at `path`, open in `original`, by `head`, then the
// original's bytes [keepFrom, keepTo), then `tail`. The new file is written
// beside the real file (beside a symbolic link's target, so the link stays a
// link) and takes its owner, attributes and permissions; with a `mode`, it
// takes those permission bits (07777) instead. Memory use does not depend on
// the file's size. On failure the file is unchanged; it fails "changed while
// it was being written" when the file is no longer as it was opened. With a
// `batch`, the flush, that check and the rename wait for the batch's commit,
// which reports the failures they meet.
Outcome ReplaceFile(File& original, const std::string& path, const uint8_t* head, size_t headLen,
                    int64_t keepFrom, int64_t keepTo, const uint8_t* tail, size_t tailLen,
                    ReplaceBatch* batch = nullptr, std::optional<mode_t> mode = std::nullopt);

// The common case: `head`, then the original from `keepFrom` to its end.
Outcome ReplaceFileHead(File& original, const std::string& path, const uint8_t* head,
                        size_t headLen, int64_t keepFrom, ReplaceBatch* batch = nullptr);

// Removes the new file at `path` that an interrupted replacement left: only
// a regular file with the name of one, that no live process holds (its
// writer holds its lock until the rename or the removal). True when it is
// gone.
bool RemoveAbandoned(const std::string& path);

// New files waiting to be renamed over the files they replace. One flush of
// the file system puts all of them on disk, where a flush of each file would
// wait for the disk once per file. Commits itself when it holds many files or
// much data, and when it ends.
class ReplaceBatch {
  public:
    struct Pending {
        int fd = -1;         // the new file, open to write and locked
        bool named = false;  // whether it has its name `temp` yet
        std::string temp;    // the new file's name (an unnamed one's to be)
        std::string target;  // the real file it replaces
        std::string path;    // the path the caller named
        FileStamp original;  // the real file as it was opened
        int64_t bytes = 0;   // the new file's size
        // Which file the new one is (once it is made; 0 before).
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // Told the names new files are about to take (Pending::temp), before
    // they exist: a named new file before it is made, the waiting unnamed
    // ones (flushed) before the first of them is named. A failure stops
    // those files: they replace nothing, and are reported as failures.
    using NamingHook = std::function<Outcome(const std::vector<const Pending*>& files)>;
    struct Failure {
        std::string path;
        std::string reason;
    };

    ReplaceBatch();
    ReplaceBatch(const ReplaceBatch&) = delete;
    ReplaceBatch& operator=(const ReplaceBatch&) = delete;
    ~ReplaceBatch();

    bool Empty() const { return pending_.empty(); }
    // How many new files wait, and how many were added in all: the files
    // waiting are the last Waiting() added.
    size_t Waiting() const { return pending_.size(); }
    uint64_t Added() const { return added_; }
    // Whether a new file waits to replace `file`. Writing it again before the
    // commit would change or copy the file that the waiting one replaces.
    bool Holds(const FileStamp& file) const;
    void Add(Pending pending);
    void SetNamingHook(NamingHook hook) { namingHook_ = std::move(hook); }
    // Tells the hook of `files`' names; done when there is no hook.
    Outcome BeforeNaming(const std::vector<const Pending*>& files) const;
    bool NamesAreTold() const { return static_cast<bool>(namingHook_); }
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
    uint64_t added_ = 0;
    int64_t pendingBytes_ = 0;
    std::vector<Failure> failures_;
    NamingHook namingHook_;
};

// How many files a group may hold open at once: `wanted`, or fewer when the
// process may not open that many (a margin is left to the rest of it).
size_t FilesOpenAtOnce(size_t wanted);

// Lets the process open as many files as its hard limit allows (at most
// 65536): a run holds each file open across its two passes, and a desktop
// session's usual soft limit of 1024 would make it open most of them twice.
void RaiseOpenFilesLimit();

// Whether `failure` is a shortage that committing a batch may end: the files
// waiting in it hold descriptors, and disk space that renaming them over the
// files they replace gives back.
bool CommitMayRelieve(const Outcome& failure);

}  // namespace disk
