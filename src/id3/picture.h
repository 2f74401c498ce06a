#pragma once

// Attached pictures: the APIC frame of ID3v2.3 and 2.4 (ID3v2.3 section
// 4.15) and the PIC frame of ID3v2.2 (ID3v2.2 section 4.15). Only the bytes
// and what the frame says of them are taken here; whether they are an image
// is for whoever decodes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace id3 {

// The picture type of a front cover.
inline constexpr int kFrontCover = 3;

// A picture frame whose body is larger than this is passed over unread: no
// cover needs more, and the window must not hold a huge one in memory.
inline constexpr int64_t kMaxPictureBytes = int64_t{4} << 20;

struct Picture {
    // The MIME type as the frame gives it ("image/jpeg"); an ID3v2.2 image
    // format ("JPG") is turned into one.
    std::string mimeType;
    int type = 0;  // the picture type byte
    std::vector<uint8_t> data;

    bool operator==(const Picture&) const = default;
};

// The picture in a frame body of `length` bytes at `body`, or none when the
// body is no such thing: too short for its header, an unknown text encoding
// of its description, a description without its terminator, no image bytes,
// or a link ("-->") instead of the image. `v22` reads the ID3v2.2 layout.
std::optional<Picture> ParsePicture(const uint8_t* body, int64_t length, bool v22);

// What a picture of `type` shows, as a short phrase ("Front cover"); types
// the format does not define are "Picture".
std::string_view PictureTypeName(int type);

}  // namespace id3
