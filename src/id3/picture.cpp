#include "id3/picture.h"

#include <array>
#include <cctype>

#include "id3/bytes.h"

namespace id3 {

namespace {

// What ID3v2.2 gives instead of a MIME type: a 3-character image format.
constexpr int kImageFormatSize = 3;

// An image format of ID3v2.2 as a MIME type: "JPG" is "image/jpeg", any
// other "image/" and the format in small letters ("PNG": "image/png").
std::string MimeTypeOfFormat(const uint8_t* format) {
    std::string name(reinterpret_cast<const char*>(format), kImageFormatSize);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "image/" + std::string(name == "jpg" ? "jpeg" : name);
}

}  // namespace

std::optional<Picture> ParsePicture(const uint8_t* body, int64_t length, bool v22) {
    // Encoding, MIME type (or image format), picture type, description, data.
    if (length < 1 || body[0] > kUtf8) return std::nullopt;
    const int encoding = body[0];
    int64_t at = 1;
    Picture picture;
    if (v22) {
        if (length < at + kImageFormatSize) return std::nullopt;
        picture.mimeType = MimeTypeOfFormat(body + at);
        at += kImageFormatSize;
    } else {
        // The MIME type is ISO-8859-1 and ends in one zero byte.
        const std::optional<int64_t> mime = TerminatedLength(body + at, length - at, kLatin1);
        if (!mime) return std::nullopt;
        picture.mimeType = BytesToText(body + at, *mime, kLatin1, true);
        at += *mime;
    }
    if (picture.mimeType == "-->" || picture.mimeType == "image/-->") return std::nullopt;
    if (length < at + 1) return std::nullopt;
    picture.type = body[at++];
    const std::optional<int64_t> description = TerminatedLength(body + at, length - at, encoding);
    if (!description) return std::nullopt;
    at += *description;
    if (at >= length) return std::nullopt;
    picture.data.assign(body + at, body + length);
    return picture;
}

std::string_view PictureTypeName(int type) {
    // The picture types of ID3v2.3 section 4.15, in their order.
    static constexpr auto kNames = std::to_array<std::string_view>({
        "Other picture",
        "File icon",
        "Other file icon",
        "Front cover",
        "Back cover",
        "Leaflet page",
        "Media",
        "Lead artist",
        "Artist",
        "Conductor",
        "Band",
        "Composer",
        "Lyricist",
        "Recording location",
        "Picture during recording",
        "Picture during performance",
        "Screen capture",
        "Bright coloured fish",
        "Illustration",
        "Band logo",
        "Publisher logo",
    });
    if (type < 0 || static_cast<size_t>(type) >= kNames.size()) return "Picture";
    return kNames[static_cast<size_t>(type)];
}

}  // namespace id3
