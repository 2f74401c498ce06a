#include "id3/id3v2_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "disk/file.h"
#include "id3/bytes.h"
#include "id3/id3v1.h"
#include "id3/id3v2_header.h"
#include "id3/picture.h"

namespace id3 {

using disk::File;

namespace {

// SEEK frames may chain tags; a damaged file must not make us follow forever.
constexpr int kMaxLinkedTags = 64;
// The tag body is read from the file in pieces of this size, so memory stays
// small whatever size a tag declares.
constexpr size_t kPiece = 64 * 1024;

constexpr uint8_t kUpdateFlag = 0x40;  // extended header flag byte, ID3v2.4 3.2

bool IsZeros(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (data[i] != 0) return false;
    return true;
}

// Four characters A-Z or 0-9: the identifier of a frame, not padding.
bool IsFrameId(const uint8_t* id) {
    return !IsZeros(id, 4) && IsValidFrameId(id);
}

// The bytes of one tag after its header, read from the file as the frames
// need them and never all at once. With tag-wide unsynchronisation the zero
// byte after each FF is dropped as the bytes are read (ID3v2.3 section 5).
class TagBody {
  public:
    TagBody(File& file, int64_t begin, int64_t end, bool unsync)
        : file_(file), next_(begin), end_(end), unsync_(unsync) {}

    // Copies the next `n` bytes to `out`, or passes over them when `out` is
    // null. False when the body ends first or the file cannot be read; the
    // body then has nothing more to give.
    bool Read(uint8_t* out, int64_t n) {
        const bool done = unsync_ ? ReadUnsync(out, n) : ReadPlain(out, n);
        if (!done) next_ = end_;
        return done;
    }
    bool Skip(int64_t n) { return Read(nullptr, n); }

    // The `n` bytes that begin `ahead` bytes after the next one, without
    // moving on.
    bool Peek(int64_t ahead, uint8_t* out, int64_t n) {
        const int64_t next = next_;
        const bool afterFF = afterFF_;
        const bool got = Skip(ahead) && Read(out, n);
        next_ = next, afterFF_ = afterFF;
        return got;
    }

    // At most this many bytes are left (fewer where FF 00 pairs are undone).
    int64_t MostLeft() const { return end_ - next_; }
    bool Failed() const { return failed_; }

  private:
    bool ReadPlain(uint8_t* out, int64_t n) {
        if (n > MostLeft()) return false;
        if (out && n > 0 && !Copy(next_, out, n)) return false;
        next_ += n;
        return true;
    }

    bool ReadUnsync(uint8_t* out, int64_t n) {
        if (n > MostLeft()) return false;
        while (n > 0) {
            if (next_ == end_ || !Load(next_)) return false;
            const uint8_t b = piece_[static_cast<size_t>(next_++ - pieceAt_)];
            if (afterFF_ && b == 0) {
                afterFF_ = false;
                continue;
            }
            afterFF_ = b == 0xFF;
            if (out) *out++ = b;
            --n;
        }
        return true;
    }

    // Copies the `n` file bytes at `at`; a run longer than a piece goes
    // straight to `out`.
    bool Copy(int64_t at, uint8_t* out, int64_t n) {
        if (!Holds(at, n)) {
            if (n > static_cast<int64_t>(kPiece)) return Fetch(at, out, static_cast<size_t>(n));
            if (!LoadFrom(at)) return false;
        }
        std::memcpy(out, piece_.data() + (at - pieceAt_), static_cast<size_t>(n));
        return true;
    }

    // Makes the piece in memory hold the file byte at `at`.
    bool Load(int64_t at) { return Holds(at, 1) || LoadFrom(at); }

    bool Holds(int64_t at, int64_t n) const {
        return at >= pieceAt_ && at + n <= pieceAt_ + static_cast<int64_t>(piece_.size());
    }

    // Reads the piece that begins at `at` (shorter at the end of the body).
    bool LoadFrom(int64_t at) {
        piece_.resize(static_cast<size_t>(std::min<int64_t>(kPiece, end_ - at)));
        pieceAt_ = at;
        if (Fetch(at, piece_.data(), piece_.size())) return true;
        piece_.clear();
        return false;
    }

    bool Fetch(int64_t at, uint8_t* out, size_t n) {
        if (!file_.ReadAt(at, out, n)) failed_ = true;
        return !failed_;
    }

    File& file_;
    int64_t next_;  // the file offset of the next byte
    int64_t end_;
    bool unsync_;
    bool afterFF_ = false;
    bool failed_ = false;
    std::vector<uint8_t> piece_;
    int64_t pieceAt_ = 0;
};

// What the frames of a tag, and of the tags linked to it, build up.
struct Reading {
    ID3Tag tag;
    // A comment frame without description was read. Players add machine
    // comments ("iTunNORM", with a description) after the user's own; only
    // a comment without description replaces the user's.
    bool userComment = false;
    int64_t seek = -1;  // the value of a SEEK frame
    // The caller asks for the cover: the first front cover, else the first
    // picture.
    bool wantCover = false;
    std::optional<Picture> cover{};

    // Whether a picture frame may still give the cover: once a front cover
    // is found, later pictures are passed over unread.
    bool WantsPicture() const { return wantCover && !(cover && cover->type == kFrontCover); }
    void OfferPicture(const uint8_t* data, int64_t length, bool v22) {
        std::optional<Picture> picture = ParsePicture(data, length, v22);
        if (picture && (!cover || picture->type == kFrontCover)) cover = std::move(picture);
    }
};

// Whether a picture frame of `n` bytes is read for the cover.
bool TakesPicture(const Reading& r, int64_t n) {
    return r.WantsPicture() && n <= kMaxPictureBytes;
}

bool HasBom(const uint8_t* data, int64_t count) {
    return count >= 2 &&
           ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

struct Comment {
    std::string description;
    std::string text;
};

// A COMM body: encoding, 3-byte language, terminated description, then the
// text (ID3v2.3 section 4.11). None when the body is no such thing: an
// unknown encoding, or too short to end its description.
std::optional<Comment> SplitComment(const uint8_t* data, int64_t length) {
    if (length < 4 || data[0] > kUtf8) return std::nullopt;
    const int encoding = data[0];
    const std::optional<int64_t> described = TerminatedLength(data + 4, length - 4, encoding);
    if (!described) return std::nullopt;
    const int64_t k = 4 + *described;
    return Comment{BytesToText(data + 4, k - 4, encoding, true),
                   BytesToText(data + k, length - k, encoding, true)};
}

// Whether a frame's body can be read as its value. One that cannot (an
// unknown text encoding, a comment too short for its header) is no value at
// all, so it must not stand in for an empty one: it would blank the value
// of an earlier frame or tag.
bool Decodable(std::string_view id, const uint8_t* data, int64_t length) {
    if (id == "COMM") return SplitComment(data, length).has_value();
    const bool encoded = id.substr(0, 1) == "T" || id == "WXXX";
    return !encoded || length <= 0 || data[0] <= kUtf8;
}

// Copies one frame's value into the record by its ID3v2.3 or 2.4
// identifier; a SEEK frame sets `seek` instead. A frame that cannot be
// decoded is passed over.
void Store(Reading& r, std::string_view id, const uint8_t* data, int64_t length) {
    if (!Decodable(id, data, length)) return;
    if (id == "COMM") {
        const Comment comment = *SplitComment(data, length);
        if (comment.description.empty() || !r.userComment) r.tag.Comment = comment.text;
        r.userComment = r.userComment || comment.description.empty();
        return;
    }
    std::string value = DecodeFrameText(data, id, length);
    if (id == "TDRC") {  // ID3v2.4 recording time: its year
        r.tag.Year = FirstChars(value, 4);
    } else if (id == "SEEK") {
        if (!value.empty()) r.seek = std::stoll(value);
    } else if (const TagField* field = FieldOfFrame(id)) {
        r.tag.*field->member = field->FromFrameText(std::move(value));
    }
}

// Whether Store takes anything from a frame: frames it ignores are passed
// over unread.
bool IsStored(std::string_view id) {
    return id == "TDRC" || id == "SEEK" || FieldOfFrame(id) != nullptr;
}

// Reads a frame body of `n` bytes, keeping at most kMaxValueBytes of it.
// False when the frame runs past the end of the tag.
bool ReadFrameBody(TagBody& body, int64_t n, std::vector<uint8_t>& data) {
    if (n > body.MostLeft()) return false;
    data.resize(static_cast<size_t>(std::clamp<int64_t>(n, 0, kMaxValueBytes)));
    return body.Read(data.data(), static_cast<int64_t>(data.size())) &&
           body.Skip(n - static_cast<int64_t>(data.size()));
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
void ReadFrames22(TagBody& body, Reading& r) {
    uint8_t h[kFrameHeaderSize22];
    std::vector<uint8_t> data;
    while (body.Read(h, sizeof h)) {
        if (IsZeros(h, 3)) break;  // padding
        const int64_t n = (int64_t{h[3]} << 16) | (int64_t{h[4]} << 8) | h[5];
        if (FrameId(h, 3) == "PIC" && TakesPicture(r, n)) {
            if (!ReadFrameBody(body, n, data)) break;
            r.OfferPicture(data.data(), static_cast<int64_t>(data.size()), true);
            continue;
        }
        const std::string_view id = FrameIdFrom22(FrameId(h, 3));
        if (id.empty()) {
            if (!body.Skip(n)) break;
            continue;
        }
        if (!ReadFrameBody(body, n, data)) break;
        Store(r, id, data.data(), static_cast<int64_t>(data.size()));
    }
}

// The size of the frame whose header is `h`. Many 2.4 writers stored plain
// sizes: when the sync-safe reading does not land on another frame, the
// plain one is taken.
int64_t FrameSize(TagBody& body, const uint8_t* h, int version) {
    const int64_t n = ReadSize32(h + 4, version == 4);
    uint8_t next[4];
    if (version == 4 && body.Peek(n, next, sizeof next) && !IsValidFrameId(next))
        return ReadSize32(h + 4, false);
    return n;
}

// Bytes before a frame's content: the grouping identity (1 byte), and in
// ID3v2.4 the data-length indicator (4 bytes).
int64_t PrefixLength(uint8_t format, bool v3) {
    if (v3) return format & 0x20 ? 1 : 0;
    return (format & 0x40 ? 1 : 0) + (format & 0x01 ? 4 : 0);
}

// Frame loop of ID3v2.3 and 2.4 (frame header: ID3v2.3 section 3.3,
// ID3v2.4 frames section 4.1).
void ReadFrames(TagBody& body, const ID3v2Header& header, Reading& r) {
    const bool v3 = header.version == 3;
    uint8_t h[kFrameHeaderSize];
    std::vector<uint8_t> data;
    while (body.Read(h, sizeof h)) {
        if (IsZeros(h, 4)) break;  // padding
        const int64_t n = FrameSize(body, h, header.version);
        std::string_view id = FrameId(h, 4);
        if (id == "COM ") id = "COMM";  // a 2.2 identifier padded to four characters
        const uint8_t format = h[9];
        // Compressed or encrypted: not readable as text, so passed over.
        const bool unreadable = format & (v3 ? 0xC0 : 0x0C);
        const bool picture = id == "APIC" && TakesPicture(r, n);
        if (!(IsStored(id) || picture) || unreadable) {
            if (!body.Skip(n)) break;
            continue;
        }
        if (!ReadFrameBody(body, n, data)) break;
        int64_t length = static_cast<int64_t>(data.size());
        if (!v3 && ((format & 0x02) || header.UnsyncFrames()))
            length -= RemoveUnsync(data.data(), length);
        const int64_t prefix = std::min(length, PrefixLength(format, v3));
        if (picture)
            r.OfferPicture(data.data() + prefix, length - prefix, false);
        else
            Store(r, id, data.data() + prefix, length - prefix);
    }
}

// Where the frames begin in a tag whose header has the extended-header flag,
// and whether its extended header marks an update (ID3v2.4 section 3.2).
// The extended header's size says where, as the tag's version lays it out
// (2.3: plain, not counting its own 4 bytes; 2.4: sync-safe, counting them).
// Writers got this wrong both ways: some set the flag with no extended
// header, some wrote the other version's layout. So when no frame begins
// where the size says, the frames begin where one does: after the other
// version's layout, or right after the tag header.
struct FramesStart {
    int64_t at = 0;
    bool update = false;
};

FramesStart FindFrames(TagBody& body, int version) {
    uint8_t ext[6];
    if (!body.Peek(0, ext, sizeof ext)) return {};
    const int64_t as23 = 4 + int64_t{ReadSize32(ext, false)};
    const int64_t as24 = ReadSize32(ext, true);
    const FramesStart own{version == 3 ? as23 : as24, version == 4 && (ext[5] & kUpdateFlag)};
    for (int64_t at : {own.at, version == 3 ? as24 : as23, int64_t{0}}) {
        uint8_t id[4];
        if (body.Peek(at, id, sizeof id) && IsFrameId(id))
            return at == own.at ? own : FramesStart{at};
    }
    return own;
}

// Reads the tag at `offset` with `header` into `r`; `next` receives the
// offset of the tag a SEEK frame links to, or -1. False when the file could
// not be read.
bool ReadTag(File& file, int64_t offset, const ID3v2Header& header, Reading& r, int64_t& next) {
    const int64_t begin = offset + kID3v2HeaderSize;
    // Never trust a size beyond the end of the file.
    const int64_t end = begin + std::clamp<int64_t>(file.Size() - begin, 0, header.bodySize);
    TagBody body(file, begin, end, header.UnsyncBody());
    const FramesStart start = header.Extended() ? FindFrames(body, header.version) : FramesStart{};
    // An update tag lays its values over those of the tags before it.
    if (!start.update) {
        const bool wantCover = r.wantCover;
        r = Reading{};
        r.wantCover = wantCover;
    }
    r.seek = -1;
    if (body.Skip(start.at)) {
        if (header.version == 2)
            ReadFrames22(body, r);
        else
            ReadFrames(body, header, r);
    }
    // SEEK counts from the end of this tag (ID3v2.4 frames section 4.29).
    next = r.seek >= 0 ? r.seek + offset + header.TagSize() : -1;
    return !body.Failed();
}

// Reads the tag at `offset` and the tags SEEK frames link to it into `r`;
// `found` is set when there is a tag at `offset`, readable or not. False
// when the file could not be read.
bool ReadLinkedTags(File& file, int64_t offset, Reading& r, bool& found) {
    std::set<int64_t> visited;
    while (offset >= 0 && offset < file.Size()) {
        if (!visited.insert(offset).second || visited.size() > kMaxLinkedTags) break;
        uint8_t bytes[kID3v2HeaderSize];
        size_t got = 0;
        if (!file.ReadAt(offset, bytes, sizeof bytes, &got)) return false;
        if (!HasHeaderMark(bytes, got)) break;
        // A tag we cannot read still counts as found; nothing of it is read.
        found = true;
        const std::optional<ID3v2Header> header = ParseHeader(bytes, got);
        if (!header || !header->Readable()) break;
        if (!ReadTag(file, offset, *header, r, offset)) return false;
    }
    return true;
}

// The offset of the ID3v2.4 tag at the end of the file, found through its
// footer "3DI" (ID3v2.4 main structure, section 3.4) before any ID3v1
// block, or -1; false when the file could not be read.
bool FindAppendedTag(File& file, int64_t& offset) {
    offset = -1;
    const int64_t fileSize = file.Size();
    int64_t end = fileSize;
    if (fileSize >= kID3v1Size) {
        uint8_t mark[3];
        if (!file.ReadAt(fileSize - kID3v1Size, mark, sizeof mark)) return false;
        if (std::memcmp(mark, "TAG", 3) == 0) end = fileSize - kID3v1Size;
    }
    if (end < kID3v2FooterSize) return true;
    uint8_t bytes[kID3v2FooterSize];
    if (!file.ReadAt(end - kID3v2FooterSize, bytes, sizeof bytes)) return false;
    const std::optional<ID3v2Header> footer = ParseFooter(bytes, sizeof bytes);
    if (footer && footer->Readable())
        offset =
            std::max<int64_t>(-1, end - kID3v2FooterSize - footer->bodySize - kID3v2HeaderSize);
    return true;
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
        const std::optional<Comment> comment = SplitComment(data, length);
        return comment ? comment->text : std::string();
    }
    if (id == "WXXX") {
        // Encoding, terminated description, then the URL. The URL is
        // ISO-8859-1 by the standard; some writers used the frame's UTF-16
        // for it too, which its byte-order mark shows.
        const int64_t k = 1 + TerminatedLength(data + 1, length - 1, encoding).value_or(length - 1);
        const bool utf16 = encoding == kUtf16Bom || encoding == kUtf16BE;
        const int urlEncoding = utf16 && !HasBom(data + k, length - k) ? kLatin1 : encoding;
        return BytesToText(data + k, length - k, urlEncoding, true);
    }
    if (id == "SEEK" && length >= 4) return std::to_string(ReadSize32(data, false));
    return {};
}

namespace {

// ReadID3v2 through `file`, with the cover into `cover` when it is not null.
bool ReadOpen(File& file, ID3Tag& tag, std::optional<Picture>* cover) {
    // Work on a copy: a reader that fails leaves the caller's record alone.
    Reading work{tag};
    work.wantCover = cover != nullptr;
    bool found = false;
    if (!ReadLinkedTags(file, 0, work, found)) return false;
    if (!found) {
        int64_t appended = -1;
        if (!FindAppendedTag(file, appended)) return false;
        if (appended >= 0 && !ReadLinkedTags(file, appended, work, found)) return false;
    }
    if (found) tag = std::move(work.tag);
    if (found && cover) *cover = std::move(work.cover);
    return found;
}

bool ReadTags(const std::string& path, ID3Tag& tag, std::optional<Picture>* cover) {
    File file;
    if (cover) cover->reset();
    if (!file.Open(path, File::Access::Read)) return false;
    return ReadOpen(file, tag, cover);
}

}  // namespace

bool ReadID3v2(File& file, ID3Tag& tag) {
    return ReadOpen(file, tag, nullptr);
}

bool ReadID3v2(const std::string& path, ID3Tag& tag) {
    return ReadTags(path, tag, nullptr);
}

bool ReadID3v2(const std::string& path, ID3Tag& tag, std::optional<Picture>& cover) {
    return ReadTags(path, tag, &cover);
}

}  // namespace id3
