#pragma once

// What an old ID3v2 tag holds beside the record's fields: the frames that a
// new tag of the record's fields does not keep, by kind.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace id3 {

// Kinds of frames a new tag leaves out, as bits.
enum DroppedKind : uint8_t {
    kDropsPictures = 1,  // APIC (ID3v2.2: PIC)
    kDropsLyrics = 2,    // USLT, SYLT (ID3v2.2: ULT, SLT)
    kDropsOther = 4,     // any other: comments with a description, TXXX, PRIV, ...
};

// The kinds of frames the tag whose whole space is the `length` bytes at
// `tag` (header first) holds beside the record's fields. A field's frame
// (kTagFields, ID3v2.4's TDRC, a comment without description) is not one:
// the new tag holds that field's value from the boxes. Nothing for no tag,
// a tag of a version the reader does not know, and from where damage
// begins.
uint8_t FramesBesideFields(const uint8_t* tag, size_t length);

// The kind of the frame `id` (an ID3v2.3 or 2.4 identifier, or an ID3v2.2
// one of 3 characters) whose content is `body`; 0 for a field's frame, which
// a new tag writes itself.
uint8_t FrameKind(std::string_view id, const uint8_t* body, size_t length);

}  // namespace id3
