#pragma once

// What an old ID3v2 tag holds beside the record's fields: the frames that a
// new tag of the record's fields does not keep, by kind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "id3/id3v2_header.h"

namespace id3 {

// Kinds of frames a new tag leaves out, as bits.
enum DroppedKind : uint8_t {
    kDropsPictures = 1,  // APIC (ID3v2.2: PIC)
    kDropsLyrics = 2,    // USLT, SYLT (ID3v2.2: ULT, SLT)
    kDropsOther = 4,     // any other: comments with a description, TXXX, PRIV, ...
};

// One frame of an old tag space, as WalkFrames finds it.
struct WalkedFrame {
    const uint8_t* header;  // its header: 6 bytes in ID3v2.2, 10 after
    const uint8_t* body;    // its content, `size` bytes; null when `runsPast`
    size_t size;
    bool runsPast;  // its size runs past the tag: damage, and the walk ends
};

// Walks the frames of the tag whose whole space is the `length` bytes at
// `tag` (header first): without the tag-wide unsynchronisation, past an
// extended header, up to padding, an invalid frame identifier or damage
// (the frame that runs past the tag is handed over, marked so). An ID3v2.4
// frame size written plain, as many writers did, is taken when the
// sync-safe reading lands elsewhere than on a frame. The tag's header, or
// none when there is no tag or one of a version the reader does not know.
std::optional<ID3v2Header> WalkFrames(const uint8_t* tag, size_t length,
                                      const std::function<void(const WalkedFrame&)>& frame);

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
