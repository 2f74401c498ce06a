#pragma once

// Reads the record's values from ID3v2.2, 2.3 and 2.4 tags.

#include <cstdint>
#include <string>
#include <string_view>

#include "id3/tag.h"

namespace id3 {

class File;

// True when a tag was found at the start of the file (or, following SEEK
// frames, after it) or through an ID3v2.4 footer at its end; the record then
// holds the tag's values. With no tag, or when the file cannot be read, the
// record is left as it was.
bool ReadID3v2(const std::string& path, ID3Tag& tag);

// Parses the tag whose header is at `offset` into `tag`. Returns the offset
// of the next tag when the tag holds a SEEK frame, else -1.
int64_t ParseTagAt(File& file, int64_t offset, ID3Tag& tag);

// The value of one frame body of `length` bytes; `id` is the frame's ID3v2.3
// or 2.4 identifier (ID3v2.2 ones are turned into those where they are read).
std::string DecodeFrameText(const uint8_t* data, std::string_view id, int64_t length);

// True when all 4 bytes are A-Z, 0-9 or 0 (padding).
bool IsValidFrameId(const uint8_t* id);

// Undoes unsynchronisation (FF 00 -> FF) in place; returns the bytes removed.
int64_t RemoveUnsync(uint8_t* data, int64_t length);

}  // namespace id3
