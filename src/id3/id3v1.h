#pragma once

// The 128-byte ID3v1 block at the end of a file: read as version 1.0 or 1.1,
// always written as 1.1 (28-byte comment, track byte).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/outcome.h"
#include "id3/tag.h"

namespace disk {
class File;
}  // namespace disk

namespace id3 {

constexpr int kID3v1Size = 128;
using ID3v1Block = std::array<uint8_t, kID3v1Size>;

// True when the file ends in a block beginning "TAG"; the record is then
// cleared and filled. Otherwise the record is left as it was.
bool ReadID3v1(const std::string& path, ID3Tag& tag);
// The same from a block read already.
void ReadID3v1Block(const ID3v1Block& block, ID3Tag& tag);

// True when the last 128 bytes of the open `file` are an ID3v1 block (begin
// with "TAG").
bool EndsInID3v1Block(disk::File& file);

// The ID3v1 block the open `file` ends in, or none when its last 128 bytes
// are not one (or it is shorter). Fails when they cannot be read whole.
disk::Outcome ReadEndBlock(disk::File& file, std::optional<ID3v1Block>* block);

// Overwrites the file's block, or appends one when it has none. Fails, with
// the file as it was, when the file cannot be opened or written; when the
// write fails part-way and what was there cannot be put back either, the
// failure says that the block may be damaged.
disk::Outcome WriteID3v1(const std::string& path, const ID3Tag& tag);

// Writes one record into many files: the block is built once.
class ID3v1Writer {
  public:
    explicit ID3v1Writer(const ID3Tag& tag);
    disk::Outcome Write(const std::string& path) const;
    // The same, through `file`, open to write; it is closed afterwards.
    disk::Outcome WriteTo(disk::File& file) const;
    // The same, where the file's last 128 bytes were read through `file`
    // already: `end` is its ID3v1 block, or none when they are not one.
    disk::Outcome WriteTo(disk::File& file, const std::optional<ID3v1Block>& end) const;
    // The same, leaving `file` open; a failed write is not undone: the
    // caller keeps what was there (a run, in its journal).
    disk::Outcome WriteOpen(disk::File& file, const std::optional<ID3v1Block>& end) const;
    // The block Write puts at the end of a file.
    const ID3v1Block& Block() const { return block_; }

  private:
    ID3v1Block block_;
};

// How a field's value fits the ID3v1 block.
enum class ID3v1Fit {
    Whole,
    Shortened,  // cut to the field's width
    LeftOut,    // a genre outside the list, a track that is not 1-255
};
struct ID3v1Loss {
    const TagField* field;
    ID3v1Fit fit;
};
// The fields of `tag`, in the record's order, that the block ID3v1Writer
// builds of it cannot hold whole.
std::vector<ID3v1Loss> ID3v1Losses(const ID3Tag& tag);

// The track byte for a record's track text: 1-255, or 0 for anything else.
int TrackByte(const std::string& track);

}  // namespace id3
