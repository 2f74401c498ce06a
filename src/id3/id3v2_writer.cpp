#include "id3/id3v2_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "disk/file.h"
#include "disk/replace.h"
#include "id3/bytes.h"
#include "id3/genres.h"
#include "id3/id3v2_header.h"

namespace id3 {

using disk::CommitMayRelieve;
using disk::File;
using disk::Outcome;
using disk::ReplaceBatch;
using disk::ReplaceFileHead;
using disk::UndoFailed;

namespace {

constexpr int kFrameHeaderSize = 10;
// The version of the tags we write: ID3v2.3, which every player reads.
constexpr int kWrittenVersion = 3;
// New tags are sized on this grid with at least 1025 bytes of padding, so
// that later rewrites usually fit in place and never move the audio.
constexpr int64_t kPaddingGrid = 2048;
// Read with the header, so the old tag is at hand to restore a failed
// in-place write without another call for most tags.
constexpr size_t kFirstRead = 4096;

constexpr uint8_t kBom[] = {0xFF, 0xFE};  // UTF-16 little-endian

bool IsBlank(std::string_view text) {
    return TrimSpaces(text).empty();
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    for (char32_t c : DecodeUtf8(text)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A URL frame holds ISO-8859-1 only (ID3v2.3 section 4.3); other characters
// are written the way URLs carry them, as percent-escaped UTF-8.
std::string UrlText(std::string_view text) {
    if (IsLatin1(text)) return std::string(text);
    std::string out;
    for (char32_t c : DecodeUtf8(text)) {
        if (c <= 0xFF) {
            AppendUtf8(out, c);
            continue;
        }
        std::string utf8;
        AppendUtf8(utf8, c);
        for (unsigned char b : utf8) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

enum class Body { Text, Comment, Url, None };

Body BodyOf(std::string_view id) {
    if (id.substr(0, 1) == "T") return Body::Text;
    if (id == "COMM") return Body::Comment;
    if (id == "WXXX") return Body::Url;
    return Body::None;
}

// Body bytes: ISO-8859-1 (encoding 0) when every character allows it, else
// UTF-16 with a byte-order mark (encoding 1), so no typed character is lost.
int64_t BodyLength(Body body, std::string_view text) {
    if (body == Body::Url) return static_cast<int64_t>(CharCount(UrlText(text))) + 3;
    const bool latin1 = IsLatin1(text);
    const int64_t textBytes = latin1 ? static_cast<int64_t>(CharCount(text)) + 1
                                     : 2 * static_cast<int64_t>(ToUtf16(text).size()) + 4;
    switch (body) {
        case Body::Text:
            return 1 + textBytes;
        case Body::Comment:
            return 4 + (latin1 ? 1 : 4) + textBytes;  // + empty description
        default:
            return 0;
    }
}

uint8_t* PutUtf16(uint8_t* p, std::string_view text) {
    std::memcpy(p, kBom, 2);
    p += 2;
    for (char16_t u : ToUtf16(text)) {
        *p++ = static_cast<uint8_t>(u & 0xFF);
        *p++ = static_cast<uint8_t>(u >> 8);
    }
    *p++ = 0;
    *p++ = 0;
    return p;
}

void PutBody(uint8_t* p, Body body, std::string_view text) {
    if (body == Body::Url) {
        *p++ = kLatin1;
        *p++ = 0;  // empty description
        TextToBytes(UrlText(text), 0, p, true);
        return;
    }
    const bool latin1 = IsLatin1(text);
    *p++ = latin1 ? kLatin1 : kUtf16Bom;
    if (body == Body::Comment) {
        std::memcpy(p, "eng", 3);
        p += 3;
        if (latin1)
            *p++ = 0;  // empty description
        else
            p = PutUtf16(p, "");
    }
    if (latin1)
        TextToBytes(text, 0, p, true);
    else
        PutUtf16(p, text);
}

}  // namespace

int64_t FrameLength(std::string_view id, std::string_view text, bool withHeader) {
    const Body body = BodyOf(id);
    if (IsBlank(text) || body == Body::None) return 0;
    return (withHeader ? kFrameHeaderSize : 0) + BodyLength(body, text);
}

int64_t WriteTextFrame(uint8_t* dest, std::string_view id, std::string_view text) {
    const int64_t n = FrameLength(id, text, false);
    if (n == 0) return 0;
    std::memset(dest, 0, kFrameHeaderSize);
    std::memcpy(dest, id.data(), std::min<size_t>(id.size(), 4));
    WriteSize32(static_cast<uint32_t>(n), false, dest + 4);
    PutBody(dest + kFrameHeaderSize, BodyOf(id), text);
    return n + kFrameHeaderSize;
}

int64_t NewTagSize(int64_t framesLength) {
    const int64_t q = framesLength / kPaddingGrid;
    const int64_t r = framesLength % kPaddingGrid;
    return q * kPaddingGrid + (r < kPaddingGrid / 2 ? kPaddingGrid : 2 * kPaddingGrid) +
           kID3v2HeaderSize;
}

ID3v2Writer::ID3v2Writer(const ID3Tag& tag) {
    ID3Tag record = tag;
    record.Genre = EncodeGenre(record.Genre);
    int64_t length = 0;
    for (const TagField& field : kTagFields)
        length += FrameLength(field.frame, record.*field.member, true);
    frames_.resize(static_cast<size_t>(length));
    uint8_t* p = frames_.data();
    for (const TagField& field : kTagFields)
        p += WriteTextFrame(p, field.frame, record.*field.member);
}

Outcome ID3v2Writer::TagFor(int64_t oldSpace, std::vector<uint8_t>* tag) const {
    tag->clear();
    const int64_t framesLength = static_cast<int64_t>(frames_.size());
    // Nothing to write and no tag to clear: a tag of padding alone would only
    // cost a rewrite of the whole file.
    if (framesLength == 0 && oldSpace == 0) return {};

    const int64_t total =
        oldSpace >= framesLength + kID3v2HeaderSize ? oldSpace : NewTagSize(framesLength);
    const int64_t body = total - kID3v2HeaderSize;
    if (body > kMaxTagBody) return Outcome::Failure("the tag would be too large");
    tag->assign(static_cast<size_t>(total), 0);
    PutHeader({kWrittenVersion, 0, body}, tag->data());
    std::copy(frames_.begin(), frames_.end(), tag->begin() + kID3v2HeaderSize);
    return {};
}

Outcome ID3v2Writer::Write(const std::string& path, ReplaceBatch* batch) const {
    Outcome done = WriteOnce(path, batch);
    if (!done && batch && !batch->Empty() && CommitMayRelieve(done)) {
        batch->Commit();
        done = WriteOnce(path, batch);
    }
    return done;
}

Outcome ID3v2Writer::WriteOnce(const std::string& path, ReplaceBatch* batch) const {
    File file;  // opening to write clears a read-only attribute
    if (Outcome opened = file.Open(path, File::Access::ReadWrite); !opened) return opened;
    // The same file twice in a batch (a path named twice, a link and its
    // target, two hard links): write it again once the first write is done.
    if (batch && batch->Holds(file.Opened())) {
        batch->Commit();
        if (Outcome opened = file.Open(path, File::Access::ReadWrite); !opened) return opened;
    }
    const int64_t fileSize = file.Size();

    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(fileSize, kFirstRead)));
    if (Outcome read = file.ReadAt(0, head.data(), head.size()); !read) return read;
    const int64_t old = TagSpaceAtStart(file, head.data(), head.size());

    std::vector<uint8_t> buf;
    if (Outcome planned = TagFor(old, &buf); !planned) return planned;
    if (buf.empty()) return {};
    const int64_t total = static_cast<int64_t>(buf.size());

    if (total > old) return ReplaceFileHead(file, path, buf.data(), buf.size(), old, batch);

    // In place: keep the old tag's bytes so a failed write can be undone.
    if (head.size() < static_cast<size_t>(old)) {
        head.resize(static_cast<size_t>(old));
        if (Outcome read = file.ReadAt(0, head.data(), head.size()); !read) return read;
    }
    if (Outcome written = file.WriteAt(0, buf.data(), buf.size()); !written) {
        if (Outcome undone = file.WriteAt(0, head.data(), static_cast<size_t>(old)); !undone)
            return UndoFailed(written, undone);
        return written;
    }
    return file.Close();
}

Outcome WriteID3v2(const std::string& path, const ID3Tag& tag) {
    return ID3v2Writer(tag).Write(path);
}

}  // namespace id3
