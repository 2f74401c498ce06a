#pragma once

// The frames of an old ID3v2 tag that a new ID3v2.3 tag can keep beside the
// record's fields: ID3v2.3 frames as they stand, ID3v2.2 and 2.4 frames
// converted where ID3v2.3 has the frame.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace id3 {

struct KeptFrames {
    // Whole ID3v2.3 frames, header and body, in the old tag's order.
    std::vector<uint8_t> bytes;
    // The frames left out, by identifier ("RVA2", "CRM"), that ID3v2.3 cannot
    // hold or that are damaged: a frame is kept whole or not at all.
    std::vector<std::string> left;
    // The kinds (DroppedKind) of the frames left out.
    uint8_t leftKinds = 0;
};

// The frames beside the fields (FrameKind) of the tag whose whole space is
// the `length` bytes at `tag`, header first. A frame that asks to be
// discarded when the tag is altered (ID3v2.3 section 3.3.1 a) is dropped
// without a word, as the format says. Nothing for no tag or a tag of an
// unknown version; from where damage begins, nothing more.
KeptFrames KeepFrames(const uint8_t* tag, size_t length);

}  // namespace id3
