#include "id3/dropped_frames.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "id3/bytes.h"
#include "id3/id3v2_header.h"
#include "id3/id3v2_reader.h"
#include "id3/tag.h"

namespace id3 {

namespace {

std::string_view IdOf(const uint8_t* header, size_t length) {
    return {reinterpret_cast<const char*>(header), length};
}

// A comment's description is empty: after the encoding and the language, a
// terminator at once (UTF-16: after its byte-order mark, if any). A comment
// too short to say counts as the user's.
bool HasDescription(const uint8_t* body, size_t length) {
    if (length < 4) return false;
    const int encoding = body[0];
    size_t at = 4;
    if (encoding == kUtf16Bom || encoding == kUtf16BE) {
        if (length >= at + 2 && ((body[at] == 0xFF && body[at + 1] == 0xFE) ||
                                 (body[at] == 0xFE && body[at + 1] == 0xFF)))
            at += 2;
        return length >= at + 2 && (body[at] != 0 || body[at + 1] != 0);
    }
    return length > at && body[at] != 0;
}

}  // namespace

uint8_t FrameKind(std::string_view id, const uint8_t* body, size_t length) {
    if (id == "APIC" || id == "PIC") return kDropsPictures;
    if (id == "USLT" || id == "SYLT" || id == "ULT" || id == "SLT") return kDropsLyrics;
    if (id == "COMM" || id == "COM " || id == "COM")
        return HasDescription(body, length) ? kDropsOther : 0;
    if (id == "TDRC" || id == "SEEK") return 0;  // the year of ID3v2.4; a link to another tag
    const bool field = std::ranges::any_of(kTagFields, [&](const TagField& f) {
        return id.size() == 3 ? f.frame22 == id : f.frame == id;
    });
    return field ? 0 : kDropsOther;
}

namespace {

bool IsFrameStart(const uint8_t* at, const uint8_t* end) {
    return end - at >= 4 && IsValidFrameId(at) && at[0] != 0;
}

// Where the frames begin after an extended header, as the reader finds them
// (id3v2_reader.cpp, FindFrames): as the version lays it out, as the other
// version does, or right after the tag header.
size_t FramesAt(const uint8_t* body, size_t length, int version) {
    if (length < 6) return 0;
    const uint64_t as23 = 4 + uint64_t{ReadSize32(body, false)};
    const uint64_t as24 = ReadSize32(body, true);
    for (uint64_t at : {version == 3 ? as23 : as24, version == 3 ? as24 : as23})
        if (at < length && IsFrameStart(body + at, body + length)) return static_cast<size_t>(at);
    return 0;
}

}  // namespace

std::optional<ID3v2Header> WalkFrames(const uint8_t* tag, size_t length,
                                      const std::function<void(const WalkedFrame&)>& frame) {
    const std::optional<ID3v2Header> header = ParseHeader(tag, length);
    if (!header || !header->Readable()) return std::nullopt;
    const size_t bodyLength = static_cast<size_t>(
        std::clamp<int64_t>(header->bodySize, 0, static_cast<int64_t>(length) - kID3v2HeaderSize));
    const uint8_t* body = tag + kID3v2HeaderSize;
    // Tag-wide unsynchronisation: the frames are read from a copy without it.
    std::vector<uint8_t> plain;
    size_t end = bodyLength;
    if (header->UnsyncBody()) {
        plain.assign(body, body + bodyLength);
        end -= static_cast<size_t>(RemoveUnsync(plain.data(), static_cast<int64_t>(end)));
        body = plain.data();
    }
    const bool v22 = header->version == 2;
    const size_t headerSize = v22 ? kFrameHeaderSize22 : kFrameHeaderSize;
    size_t at = header->Extended() ? FramesAt(body, end, header->version) : 0;
    while (at + headerSize <= end) {
        const uint8_t* h = body + at;
        if (h[0] == 0) break;  // padding
        uint64_t size = 0;
        if (v22) {
            if (!std::all_of(h, h + 3, [](uint8_t c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                }))
                break;
            size = uint64_t{h[3]} << 16 | uint64_t{h[4]} << 8 | h[5];
        } else {
            if (!IsValidFrameId(h)) break;
            size = ReadSize32(h + 4, header->version == 4);
            // Many ID3v2.4 writers stored plain sizes: the sync-safe reading
            // must land on another frame, padding or the end.
            const uint64_t next = at + headerSize + size;
            if (header->version == 4 && next < end && body[next] != 0 &&
                !IsFrameStart(body + next, body + end))
                size = ReadSize32(h + 4, false);
        }
        if (size > end - at - headerSize) {
            frame({h, nullptr, 0, true});
            break;
        }
        frame({h, h + headerSize, static_cast<size_t>(size), false});
        at += headerSize + static_cast<size_t>(size);
    }
    return header;
}

uint8_t FramesBesideFields(const uint8_t* tag, size_t length) {
    const std::optional<ID3v2Header> header = ParseHeader(tag, length);
    if (!header) return 0;
    const int version = header->version;
    uint8_t kinds = 0;
    WalkFrames(tag, length, [&](const WalkedFrame& frame) {
        if (frame.runsPast) return;  // damage: nothing is told from it
        const uint8_t* content = frame.body;
        size_t contentLength = frame.size;
        // ID3v2.4 frames may have a grouping byte and a data-length indicator
        // before their content; ID3v2.3 a grouping byte after its flags.
        if (version != 2) {
            const uint8_t format = frame.header[9];
            const size_t prefix = version == 3 ? (format & 0x20 ? 1 : 0)
                                               : (format & 0x40 ? 1 : 0) + (format & 0x01 ? 4 : 0);
            const size_t skipped = std::min(prefix, contentLength);
            content += skipped;
            contentLength -= skipped;
        }
        kinds |= FrameKind(IdOf(frame.header, version == 2 ? 3 : 4), content, contentLength);
    });
    return kinds;
}

}  // namespace id3
