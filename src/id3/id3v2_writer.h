#pragma once

// Writes a new ID3v2.3 tag at the start of a file: one frame per non-blank
// record field and zero padding, in the old tag's space when it suffices.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disk/outcome.h"
#include "id3/tag.h"

namespace disk {
class File;
class ReplaceBatch;
}  // namespace disk

namespace id3 {

// Replaces the file's ID3v2 tag (nothing of the old one is kept). Fails, with
// the file as it was, when it cannot be opened or written.
disk::Outcome WriteID3v2(const std::string& path, const ID3Tag& tag);

// Writes one record into many files: the frames are built once.
class ID3v2Writer {
  public:
    explicit ID3v2Writer(const ID3Tag& tag);
    // As WriteID3v2. With a `batch`, a file that must grow is replaced when
    // the batch commits, and a failure then is reported by the batch. A
    // write that the batch's waiting files leave short of descriptors or
    // disk space is tried again once after a commit.
    // The tag Write puts at the start of a file whose old tag takes
    // `oldSpace` bytes (TagSpaceAtStart; 0: none): in that space when the frames
    // fit, else a new tag on the padding grid. Empty when there is nothing to
    // write: no frames, and no old tag to clear.
    disk::Outcome TagFor(int64_t oldSpace, std::vector<uint8_t>* tag) const;
    disk::Outcome Write(const std::string& path, disk::ReplaceBatch* batch = nullptr) const;
    // Whether the tag needs more than an old tag of `oldSpace` bytes: the
    // file must grow.
    bool Grows(int64_t oldSpace) const;
    // Writes the tag into `file`, open to write on `path`, whose old tag
    // takes `oldSpace` bytes: in place when it fits, leaving `file` open, else
    // through a new file (`batch` as above). A failed write in place is not
    // undone: the caller keeps what was there (a run, in its journal).
    disk::Outcome WriteOpen(disk::File& file, const std::string& path, int64_t oldSpace,
                            disk::ReplaceBatch* batch) const;
    // The kinds of frames (DroppedKind) of the old tag whose whole space is
    // the `length` bytes at `oldTag` that the tag written in its place does
    // not keep: every frame beside the fields.
    // A writer that keeps them (KeepFrames): the drops are then only the
    // frames it could not convert.
    uint8_t Drops(const uint8_t* oldTag, size_t length) const;

    // The same record with the frames beside the fields of the old tag whose
    // whole space is the `length` bytes at `oldTag` kept after its own
    // (KeepFrames): for one file.
    ID3v2Writer Keeping(const uint8_t* oldTag, size_t length) const;
    // The frames Keeping left out, by identifier.
    const std::vector<std::string>& Left() const { return left_; }

  private:
    disk::Outcome WriteOnce(const std::string& path, disk::ReplaceBatch* batch) const;

    std::vector<uint8_t> frames_;
    bool keeping_ = false;
    uint8_t leftKinds_ = 0;
    std::vector<std::string> left_;
};

// The frame `id` holding `text`, header and body; empty for a blank text or
// an identifier that is not written.
std::vector<uint8_t> FrameBytes(std::string_view id, std::string_view text);

// Size of a new tag whose frames take `framesLength` bytes and that cannot
// reuse an old tag's space.
int64_t NewTagSize(int64_t framesLength);

}  // namespace id3
