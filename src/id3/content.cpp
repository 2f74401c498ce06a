#include "id3/content.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace id3 {

namespace {

// A mark that begins a format's files, `at` bytes in; a container's kind of
// content (`form`) follows its size, 8 bytes in.
struct Signature {
    size_t at;
    std::string_view mark;
    std::string_view what;
    std::string_view form = {};
};

using namespace std::string_view_literals;

// Marks of formats that a file named *.mp3 turns out to be. None begins like
// an MPEG audio frame (11 set bits, then a layer of I-III): those that begin
// with FF are a JPEG's marker (FF D8) and ADTS AAC, whose layer bits are 00.
constexpr auto kSignatures = std::to_array<Signature>({
    // Images.
    {0, "\xFF\xD8\xFF"sv, "a JPEG image"},
    {0, "\x89PNG\r\n\x1A\n"sv, "a PNG image"},
    {0, "GIF87a"sv, "a GIF image"},
    {0, "GIF89a"sv, "a GIF image"},
    {0, "II*\0"sv, "a TIFF image"},
    {0, "MM\0*"sv, "a TIFF image"},
    {0, "8BPS"sv, "a Photoshop image"},
    {0, "RIFF"sv, "a WebP image", "WEBP"},
    // Audio and video of other formats.
    {0, "fLaC"sv, "FLAC audio"},
    {0, "OggS"sv, "Ogg audio"},
    {0, "RIFF"sv, "WAV audio", "WAVE"},
    {0, "RIFF"sv, "an AVI video", "AVI "},
    {0, "RIFF"sv, "a RIFF file"},
    {0, "RIFX"sv, "a RIFF file"},
    {0, "RF64"sv, "WAV audio"},
    {0, "FORM"sv, "AIFF audio", "AIFF"},
    {0, "FORM"sv, "AIFF audio", "AIFC"},
    {0, "FORM"sv, "an IFF file"},
    {0, "0&\xB2u\x8E\x66\xCF\x11"sv, "Windows Media audio"},
    {4, "ftyp"sv, "an MP4 file"},
    {4, "moov"sv, "a QuickTime file"},
    {0, "\x1A\x45\xDF\xA3"sv, "a Matroska or WebM file"},
    {0, "MAC "sv, "Monkey's Audio"},
    {0, "wvpk"sv, "WavPack audio"},
    {0, "MPCK"sv, "Musepack audio"},
    {0, "MP+"sv, "Musepack audio"},
    {0, "DSD "sv, "DSF audio"},
    {0, "FRM8"sv, "DSDIFF audio"},
    {0, "TTA1"sv, "TTA audio"},
    {0, "caff"sv, "CAF audio"},
    {0, "#!AMR"sv, "AMR audio"},
    {0, ".snd"sv, "AU audio"},
    {0, "MThd"sv, "a MIDI file"},
    {0, "\x0B\x77"sv, "AC-3 audio"},
    {0, "\x7F\xFE\x80\x01"sv, "DTS audio"},
    {0, "FLV\x01"sv, "a Flash video"},
    {0, "\0\0\x01\xBA"sv, "an MPEG video"},
    {0, "\0\0\x01\xB3"sv, "an MPEG video"},
    // Documents, archives and programs.
    {0, "%PDF-"sv, "a PDF document"},
    {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "an Office document"},
    {0, "PK\x03\x04"sv, "a ZIP archive"},
    {0, "PK\x05\x06"sv, "a ZIP archive"},
    {0, "\x1F\x8B"sv, "a gzip archive"},
    {0, "\xFD\x37zXZ\0"sv, "an xz archive"},
    {0, "7z\xBC\xAF\x27\x1C"sv, "a 7-Zip archive"},
    {0, "Rar!\x1A\x07"sv, "a RAR archive"},
    {0, "\x28\xB5\x2F\xFD"sv, "a Zstandard archive"},
    {257, "ustar"sv, "a tar archive"},
    {0, "SQLite format 3\0"sv, "an SQLite database"},
    {0, "\x7F\x45LF"sv, "a program"},
});

bool HasAt(const uint8_t* bytes, size_t count, size_t at, std::string_view mark) {
    return count >= at + mark.size() && std::memcmp(bytes + at, mark.data(), mark.size()) == 0;
}

bool HasMark(const uint8_t* bytes, size_t count, const Signature& s) {
    return HasAt(bytes, count, s.at, s.mark) && (s.form.empty() || HasAt(bytes, count, 8, s.form));
}

// Below this many bytes, text may be anything: a file of a few bytes is
// written as any other.
constexpr size_t kLeastText = 16;

bool IsTextByte(uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || b == '\f';
}

// ASCII or UTF-8 text without control characters; a character that the
// window cuts at its end still counts.
bool IsUtf8Text(const uint8_t* bytes, size_t count) {
    if (count < kLeastText) return false;
    for (size_t i = 0; i < count;) {
        const uint8_t b = bytes[i];
        if (b < 0x80) {
            if (!IsTextByte(b)) return false;
            ++i;
            continue;
        }
        const size_t more = b >= 0xC2 && b <= 0xDF   ? 1
                            : b >= 0xE0 && b <= 0xEF ? 2
                            : b >= 0xF0 && b <= 0xF4 ? 3
                                                     : 0;
        if (more == 0) return false;
        for (size_t k = 1; k <= more && i + k < count; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// UTF-16 text with its byte-order mark, mostly ASCII: FF FE also begins an
// MPEG-1 layer I frame header, whose data never has half its units below 0x80.
bool IsUtf16Text(const uint8_t* bytes, size_t count) {
    if (count < 2 + kLeastText) return false;
    const bool little = bytes[0] == 0xFF && bytes[1] == 0xFE;
    if (!little && !(bytes[0] == 0xFE && bytes[1] == 0xFF)) return false;
    size_t units = 0, ascii = 0;
    for (size_t i = 2; i + 1 < count; i += 2, ++units) {
        const unsigned unit = little ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1];
        if (unit < 0x80 && !IsTextByte(static_cast<uint8_t>(unit))) return false;
        ascii += unit < 0x80;
    }
    return ascii * 2 >= units;
}

// A BMP file: "BM", its size, and 4 reserved bytes that are zero.
bool IsBmp(const uint8_t* bytes, size_t count) {
    static constexpr uint8_t kReserved[4] = {};
    return count >= 14 && bytes[0] == 'B' && bytes[1] == 'M' &&
           std::memcmp(bytes + 6, kReserved, sizeof kReserved) == 0;
}

// ADTS, the frames of AAC streams: a 12-bit sync like MPEG audio's, and
// layer bits 00, which MPEG audio layers I-III never have.
bool IsAdts(const uint8_t* bytes, size_t count) {
    return count >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0;
}

// 11 set bits, then a layer of I-III (layer bits 00 are reserved, or ADTS).
bool IsMpegFrameStart(const uint8_t* bytes, size_t count) {
    return count >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x06) != 0;
}

}  // namespace

std::string_view OtherContent(const uint8_t* bytes, size_t count) {
    count = std::min(count, kContentBytes);
    if (IsAdts(bytes, count)) return "ADTS AAC audio";
    // What begins like an MPEG audio frame is taken as one, whatever its data
    // holds (a mark at offset 4 included); only UTF-16 text begins so too.
    if (IsMpegFrameStart(bytes, count))
        return IsUtf16Text(bytes, count) ? "plain text" : std::string_view{};
    if (IsBmp(bytes, count)) return "a BMP image";
    for (const Signature& signature : kSignatures)
        if (HasMark(bytes, count, signature)) return signature.what;
    if (IsUtf16Text(bytes, count) || IsUtf8Text(bytes, count)) return "plain text";
    return {};
}

std::string_view OtherContentAfterTag(const uint8_t* head, size_t count, int64_t tagSpace) {
    if (tagSpace < 0 || static_cast<uint64_t>(tagSpace) >= count) return {};
    const size_t at = static_cast<size_t>(tagSpace);
    return OtherContent(head + at, count - at);
}

}  // namespace id3
