#include "id3/id3v2_reader.h"

#include <cstring>
#include <set>
#include <vector>

#include "id3/bytes.h"
#include "id3/file.h"
#include "id3/genres.h"

namespace id3 {

namespace {

constexpr int kHeaderSize = 10;
constexpr int kFooterSize = 10;
constexpr int kFrameHeader22 = 6;
constexpr int kFrameHeader = 10;
// SEEK frames may chain tags; a damaged file must not make us follow forever.
constexpr int kMaxLinkedTags = 64;
// Spare zero bytes after a tag body, so fixed-offset peeks never leave it.
constexpr size_t kSlack = 16;

// Header flags (ID3v2.4 main structure, section 3.1).
constexpr uint8_t kUnsyncFlag = 0x80;
constexpr uint8_t kExtendedHeaderFlag = 0x40;
constexpr uint8_t kFooterFlag = 0x10;
constexpr uint8_t kUpdateFlag = 0x40;  // extended header flag byte, ID3v2.4 3.2

bool IsZeros(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (data[i] != 0) return false;
    return true;
}

// Bytes taken by the terminated string at `data`, terminator included, or
// `count` when there is no terminator.
int64_t TerminatedLength(const uint8_t* data, int64_t count, int encoding) {
    if (encoding == kUtf16Bom || encoding == kUtf16BE) {
        for (int64_t i = 0; i + 1 < count; i += 2)
            if (data[i] == 0 && data[i + 1] == 0) return i + 2;
        return count;
    }
    const void* nul = count > 0 ? std::memchr(data, 0, static_cast<size_t>(count)) : nullptr;
    return nul ? static_cast<const uint8_t*>(nul) - data + 1 : count;
}

bool HasBom(const uint8_t* data, int64_t count) {
    return count >= 2 &&
           ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

// Copies one frame's value into the record by its ID3v2.3 or 2.4
// identifier; a SEEK frame sets `seek` instead.
void Store(ID3Tag& tag, std::string_view id, std::string value, int64_t& seek) {
    if (id == "TDRC") {  // ID3v2.4 recording time: its year
        tag.Year = FirstChars(value, 4);
    } else if (id == "SEEK") {
        if (!value.empty()) seek = std::stoll(value);
    } else if (const TagField* field = FieldOfFrame(id)) {
        tag.*field->member =
            field->member == &ID3Tag::Genre ? DecodeGenre(value) : std::move(value);
    }
}

// The ID3v2.3 identifier of an ID3v2.2 frame that holds a field; empty for
// the others.
std::string_view FrameIdFrom22(std::string_view id) {
    for (const TagField& field : kTagFields)
        if (field.frame22 == id) return field.frame;
    return {};
}

std::string_view FrameId(const uint8_t* header, size_t length) {
    return {reinterpret_cast<const char*>(header), length};
}

// Frame loop of ID3v2.2: 3-character identifiers and 3-byte sizes.
void ReadFrames22(const uint8_t* buf, int64_t pos, int64_t limit, ID3Tag& tag, int64_t& seek) {
    while (pos >= 0 && pos <= limit - kFrameHeader22) {
        const uint8_t* h = buf + pos;
        pos += kFrameHeader22;
        if (IsZeros(h, 3)) break;  // padding
        const int64_t n = (int64_t{h[3]} << 16) | (int64_t{h[4]} << 8) | h[5];
        if (pos > limit - n) break;
        const std::string_view id = FrameIdFrom22(FrameId(h, 3));
        if (!id.empty()) Store(tag, id, DecodeFrameText(buf + pos, id, n), seek);
        pos += n;
    }
}

// Frame loop of ID3v2.3 and 2.4 (frame header: ID3v2.3 section 3.3,
// ID3v2.4 frames section 4.1).
void ReadFrames(uint8_t* buf, int64_t pos, int64_t limit, int version, bool tagUnsync, ID3Tag& tag,
                int64_t& seek) {
    while (pos >= 0 && pos <= limit - kFrameHeader) {
        const uint8_t* h = buf + pos;
        pos += kFrameHeader;
        if (IsZeros(h, 4)) break;  // padding
        int64_t n = ReadSize32(h + 4, version == 4);
        if (pos > limit - n) break;
        // Many 2.4 writers stored plain sizes: when the sync-safe reading does
        // not land on another frame, the plain one is taken.
        if (pos <= limit - n - 4 && !IsValidFrameId(buf + pos + n)) {
            n = ReadSize32(h + 4, false);
            if (pos > limit - n) break;
        }
        const uint8_t format = h[9];
        bool skip = false;
        int64_t prefix = 0;
        int64_t removed = 0;
        if (version == 3) {
            skip = (format & 0xC0) != 0;    // compressed, encrypted
            if (format & 0x20) prefix = 1;  // grouping identity
        } else {
            skip = (format & 0x0C) != 0;     // compressed, encrypted
            if (format & 0x40) prefix += 1;  // grouping identity
            if (format & 0x01) prefix += 4;  // data-length indicator
            if (!skip && ((format & 0x02) || tagUnsync)) removed = RemoveUnsync(buf + pos, n);
        }
        std::string_view id = FrameId(h, 4);
        if (id == "COM ") id = "COMM";  // a 2.2 identifier padded to four characters
        std::string value;
        if (!skip) value = DecodeFrameText(buf + pos + prefix, id, n - prefix - removed);
        Store(tag, id, std::move(value), seek);
        pos += n;
    }
}

}  // namespace

bool IsValidFrameId(const uint8_t* id) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == 0)) return false;
    }
    return true;
}

int64_t RemoveUnsync(uint8_t* data, int64_t length) {
    int64_t read = 0, write = 0;
    while (read < length) {
        const uint8_t b = data[read++];
        data[write++] = b;
        if (b == 0xFF && read < length && data[read] == 0x00) ++read;
    }
    return read - write;
}

std::string DecodeFrameText(const uint8_t* data, std::string_view id, int64_t length) {
    if (length <= 0) return {};
    const int encoding = data[0];
    if (id.substr(0, 1) == "T") return BytesToText(data + 1, length - 1, encoding, true);
    if (encoding > kUtf8) return {};
    if (id == "COMM") {
        // Encoding, 3-byte language, terminated description, then the text.
        if (length < 4) return {};
        const int64_t k = 4 + TerminatedLength(data + 4, length - 4, encoding);
        return BytesToText(data + k, length - k, encoding, true);
    }
    if (id == "WXXX") {
        // Encoding, terminated description, then the URL. The URL is
        // ISO-8859-1 by the standard; some writers used the frame's UTF-16
        // for it too, which its byte-order mark shows.
        const int64_t k = 1 + TerminatedLength(data + 1, length - 1, encoding);
        const bool utf16 = encoding == kUtf16Bom || encoding == kUtf16BE;
        const int urlEncoding = utf16 && !HasBom(data + k, length - k) ? kLatin1 : encoding;
        return BytesToText(data + k, length - k, urlEncoding, true);
    }
    if (id == "SEEK" && length >= 4) return std::to_string(ReadSize32(data, false));
    return {};
}

int64_t ParseTagAt(File& file, int64_t offset, ID3Tag& tag) {
    uint8_t header[kHeaderSize];
    size_t got = 0;
    if (!file.ReadAt(offset, header, sizeof header, &got) || got != sizeof header) return -1;
    const int version = header[3];
    if (version < 2 || version > 4) return -1;
    const uint8_t flags = header[5];
    const bool unsync = flags & kUnsyncFlag;
    const int64_t footer = version == 4 && (flags & kFooterFlag) ? kFooterSize : 0;
    const int64_t declared = int64_t{ReadSize32(header + 6, true)} + footer;

    // Never trust a size beyond the end of the file.
    const int64_t fileSize = file.Size();
    const int64_t available = std::max<int64_t>(0, fileSize - offset - kHeaderSize);
    int64_t size = std::min(declared, available);
    std::vector<uint8_t> buf(static_cast<size_t>(size) + kSlack, 0);
    if (!file.ReadAt(offset + kHeaderSize, buf.data(), static_cast<size_t>(size))) return -1;
    if (version < 4 && unsync) size -= RemoveUnsync(buf.data(), size);
    const int64_t limit = std::min(size, declared - footer);

    int64_t pos = 0;
    bool update = false;
    if (version >= 3 && (flags & kExtendedHeaderFlag)) {
        if (version == 3) {
            pos = int64_t{ReadSize32(buf.data(), false)} + 4;
        } else {
            pos = ReadSize32(buf.data(), true);
            update = buf[5] & kUpdateFlag;
        }
    }
    // An update tag lays its values over those of the tags before it.
    if (!update) ClearTag(tag);

    int64_t seek = -1;
    if (version == 2)
        ReadFrames22(buf.data(), pos, limit, tag, seek);
    else
        ReadFrames(buf.data(), pos, limit, version, unsync, tag, seek);
    // SEEK counts from the end of this tag (ID3v2.4 frames section 4.29).
    return seek >= 0 ? seek + offset + kHeaderSize + declared : -1;
}

bool ReadID3v2(const std::string& path, ID3Tag& tag) {
    File file;
    if (!file.Open(path, File::Access::Read)) return false;
    const int64_t fileSize = file.Size();

    // Work on a copy: a reader that fails leaves the caller's record alone.
    ID3Tag work = tag;
    bool found = false;
    std::set<int64_t> visited;
    for (int64_t offset = 0; offset >= 0 && offset < fileSize;) {
        if (!visited.insert(offset).second || visited.size() > kMaxLinkedTags) break;
        uint8_t mark[3];
        size_t got = 0;
        if (!file.ReadAt(offset, mark, sizeof mark, &got)) return false;
        if (got != 3 || std::memcmp(mark, "ID3", 3) != 0) break;
        found = true;
        offset = ParseTagAt(file, offset, work);
    }

    if (!found) {
        // An ID3v2.4 tag may sit at the end, before any ID3v1 block, found
        // through its footer "3DI" (ID3v2.4 main structure, section 3.4).
        int64_t end = fileSize;
        if (fileSize >= 128) {
            uint8_t mark[3];
            if (!file.ReadAt(fileSize - 128, mark, sizeof mark)) return false;
            if (std::memcmp(mark, "TAG", 3) == 0) end = fileSize - 128;
        }
        uint8_t footer[kFooterSize];
        if (!file.ReadAt(std::max<int64_t>(0, end - kFooterSize), footer, sizeof footer))
            return false;
        if (std::memcmp(footer, "3DI", 3) == 0) {
            const int64_t start = end - kFooterSize - ReadSize32(footer + 6, true) - kHeaderSize;
            if (start >= 0) {
                ParseTagAt(file, start, work);
                found = true;
            }
        }
    }
    if (found) tag = std::move(work);
    return found;
}

}  // namespace id3
