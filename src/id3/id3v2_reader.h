#pragma once

// Reads the record's values from ID3v2.2, 2.3 and 2.4 tags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "id3/picture.h"
#include "id3/tag.h"

namespace disk {
class File;
}  // namespace disk

namespace id3 {

// True when a tag was found at the start of the file (or, following SEEK
// frames, after it) or through an ID3v2.4 footer at its end; the record then
// holds the tag's values. A tag whose header cannot be read (an unknown
// version, a size byte at or above 0x80) counts as found and leaves the
// record as it was, as no tag does, or a file that cannot be read.
// Of repeated frames the last wins; of comment frames, the last one without
// description (the user's), else the last. A frame that cannot be decoded
// (compressed, encrypted, an unknown text encoding, a comment too short for
// its header) is passed over: it gives no value, not the empty one.
bool ReadID3v2(const std::string& path, ID3Tag& tag);
// The same, and `cover` receives the tag's cover, read in the same pass: the
// first picture of type front cover, else the first picture (APIC, or PIC of
// ID3v2.2); none when there is no tag or no picture. A picture frame that
// cannot be parsed (ParsePicture), is compressed or encrypted, or is larger
// than kMaxPictureBytes is passed over, the last unread.
bool ReadID3v2(const std::string& path, ID3Tag& tag, std::optional<Picture>& cover);
// The same through `file`, open already.
bool ReadID3v2(disk::File& file, ID3Tag& tag);

// A value is read from at most this many bytes of its frame, the rest passed
// over: a legal tag (up to 256 MiB) may hold a frame of nearly that size, and
// no box needs it, nor the memory it would take.
inline constexpr int64_t kMaxValueBytes = int64_t{16} << 20;

// The value of one frame body of `length` bytes; `id` is the frame's ID3v2.3
// or 2.4 identifier (ID3v2.2 ones are turned into those where they are read).
std::string DecodeFrameText(const uint8_t* data, std::string_view id, int64_t length);

// True when all 4 bytes are A-Z, 0-9 or 0 (padding).
bool IsValidFrameId(const uint8_t* id);

// Undoes unsynchronisation (FF 00 -> FF) in place; returns the bytes removed.
int64_t RemoveUnsync(uint8_t* data, int64_t length);

}  // namespace id3
