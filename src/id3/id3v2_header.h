#pragma once

// The 10-byte header of an ID3v2 tag and its footer (ID3v2.4 main structure,
// sections 3.1 and 3.4), checked where their bytes enter, and the space a tag
// takes in a file. The reader, the writer and the run all ask here, so that
// where a tag ends is decided once.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace disk {
class File;
}  // namespace disk

namespace id3 {

inline constexpr int kID3v2HeaderSize = 10;
inline constexpr int kID3v2FooterSize = 10;
// A frame's header in ID3v2.3 and 2.4 (ID3v2.3 section 3.3), and in ID3v2.2.
inline constexpr int kFrameHeaderSize = 10;
inline constexpr int kFrameHeaderSize22 = 6;
// Bytes read at once at the start of a file to find its tag: the header, and
// most tags whole, so that one read serves a tag that is rewritten in place.
inline constexpr size_t kFirstRead = 4096;
// The largest body a sync-safe size can state (28 bits).
inline constexpr int64_t kMaxTagBody = (int64_t{1} << 28) - 1;

// Header flags (ID3v2.4 main structure, section 3.1).
inline constexpr uint8_t kUnsyncFlag = 0x80;
inline constexpr uint8_t kExtendedHeaderFlag = 0x40;
inline constexpr uint8_t kFooterFlag = 0x10;

struct ID3v2Header {
    int version = 0;  // the major version
    uint8_t flags = 0;
    int64_t bodySize = 0;  // bytes after the header, a footer not counted

    // Versions 2 to 4, whose frames the reader knows. A tag of another
    // version still has a size, and so a place in the file.
    bool Readable() const { return version >= 2 && version <= 4; }
    // Tag-wide unsynchronisation of ID3v2.2 and 2.3; in ID3v2.4 the flag
    // means that every frame is unsynchronised on its own.
    bool UnsyncBody() const { return version < 4 && (flags & kUnsyncFlag); }
    bool UnsyncFrames() const { return version == 4 && (flags & kUnsyncFlag); }
    // ID3v2.2 used this flag for compression (and no reader knew how).
    bool Extended() const { return version >= 3 && (flags & kExtendedHeaderFlag); }
    // Footers exist in ID3v2.4 only: the flag in another version's header
    // claims no bytes, which may be audio.
    int64_t FooterSize() const {
        return version == 4 && (flags & kFooterFlag) ? kID3v2FooterSize : 0;
    }
    // Header, body and footer.
    int64_t TagSize() const { return kID3v2HeaderSize + bodySize + FooterSize(); }
};

// True when the `count` bytes at `bytes` begin with the mark of a header
// ("ID3"): a tag is there, readable or not.
bool HasHeaderMark(const uint8_t* bytes, size_t count);

// The header whose bytes, `count` of them, are at `bytes`; none when they are
// fewer than 10, do not begin with "ID3", or state a size with a byte at or
// above 0x80 (a sync-safe size never has one: the tag is damaged beyond
// reading). Any version is taken; Readable() tells those the reader knows.
std::optional<ID3v2Header> ParseHeader(const uint8_t* bytes, size_t count);
// The same of a footer, which begins with "3DI" instead.
std::optional<ID3v2Header> ParseFooter(const uint8_t* bytes, size_t count);

// The 10 bytes of `header` (revision 0) at `dest`.
void PutHeader(const ID3v2Header& header, uint8_t* dest);

// The bytes the tag at the start of `file` takes (header, body, footer), or
// 0 when there is none or its declared size is damage: it runs past the end
// of the file, or into the ID3v1 block at its end. Such a "tag" is no space
// a new tag may take: overwriting it would destroy the audio or that block.
// So a size that ran past the end before a run stays damage after its ID3v1
// pass appended a block.
int64_t TagSpaceAtStart(disk::File& file);
// The same, where the first `count` bytes of the file are read already: `head`.
int64_t TagSpaceAtStart(disk::File& file, const uint8_t* head, size_t count);

}  // namespace id3
