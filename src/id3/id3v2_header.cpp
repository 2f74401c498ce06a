/*
 * Parses and writes the 10-byte ID3v2 header and footer, which share one layout and differ only in
 * their three-byte mark, and measures the tag at a file's start. TagSpaceAtStart builds on
 * ParseHeader, then rejects a declared size that reaches past the file or into a trailing ID3v1
 * block.
 */
#include "id3/id3v2_header.h"

#include <cstring>

#include "disk/file.h"
#include "id3/bytes.h"
#include "id3/id3v1.h"

namespace id3 {

namespace {

bool HasMark(const uint8_t* bytes, size_t count, const char* mark) {
    // The count check comes first, so a buffer shorter than the mark is never compared.
    return count >= 3 && std::memcmp(bytes, mark, 3) == 0;
}

// Header and footer share their layout: mark, version, revision, flags,
// sync-safe size.
std::optional<ID3v2Header> Parse(const uint8_t* bytes, size_t count, const char* mark) {
    if (count < kID3v2HeaderSize || !HasMark(bytes, count, mark)) return std::nullopt;
    const std::optional<uint32_t> size = ReadStrictSyncSafe32(bytes + 6);
    if (!size) return std::nullopt;
    return ID3v2Header{bytes[3], bytes[5], *size};
}

}  // namespace

bool HasHeaderMark(const uint8_t* bytes, size_t count) {
    return HasMark(bytes, count, "ID3");
}

std::optional<ID3v2Header> ParseHeader(const uint8_t* bytes, size_t count) {
    return Parse(bytes, count, "ID3");
}

std::optional<ID3v2Header> ParseFooter(const uint8_t* bytes, size_t count) {
    return Parse(bytes, count, "3DI");
}

void PutHeader(const ID3v2Header& header, uint8_t* dest) {
    std::memcpy(dest, "ID3", 3);
    dest[3] = static_cast<uint8_t>(header.version);
    dest[4] = 0;
    dest[5] = header.flags;
    WriteSize32(static_cast<uint32_t>(header.bodySize), true, dest + 6);
}

int64_t TagSpaceAtStart(disk::File& file) {
    uint8_t bytes[kID3v2HeaderSize];
    size_t got = 0;
    // A failed read counts as no tag; a file under 10 bytes gives `got` below 10, which
    // ParseHeader rejects.
    if (!file.ReadAt(0, bytes, sizeof bytes, &got)) return 0;
    return TagSpaceAtStart(file, bytes, got);
}

int64_t TagSpaceAtStart(disk::File& file, const uint8_t* head, size_t count) {
    const std::optional<ID3v2Header> header = ParseHeader(head, count);
    if (!header) return 0;
    const int64_t size = header->TagSize();
    if (size > file.Size()) return 0;
    // Example: in a 1000-byte file ending in an ID3v1 block, a 900-byte tag exceeds 1000 - 128 =
    // 872 and gives 0.
    if (size > file.Size() - kID3v1Size && EndsInID3v1Block(file)) return 0;
    return size;
}

}  // namespace id3
