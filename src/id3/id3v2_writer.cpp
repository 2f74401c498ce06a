#include "id3/id3v2_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "disk/file.h"
#include "disk/replace.h"
#include "id3/bytes.h"
#include "id3/dropped_frames.h"
#include "id3/id3v2_header.h"
#include "id3/kept_frames.h"

namespace id3 {

using disk::CommitMayRelieve;
using disk::File;
using disk::Outcome;
using disk::ReplaceBatch;
using disk::ReplaceFileHead;
using disk::UndoFailed;

namespace {

// The version of the tags we write: ID3v2.3, which every player reads.
constexpr int kWrittenVersion = 3;
// New tags are sized on this grid with at least 1025 bytes of padding, so
// that later rewrites usually fit in place and never move the audio.
constexpr int64_t kPaddingGrid = 2048;

bool IsBlank(std::string_view text) {
    return TrimSpaces(text).empty();
}

enum class Body { Text, Comment, Url, None };

Body BodyOf(std::string_view id) {
    if (id.substr(0, 1) == "T") return Body::Text;
    if (id == "COMM") return Body::Comment;
    if (id == "WXXX") return Body::Url;
    return Body::None;
}

using Chars = std::u32string;

bool AllLatin1(const Chars& chars) {
    return std::ranges::all_of(chars, [](char32_t c) { return c <= 0xFF; });
}

// ISO-8859-1, then the terminator.
void PutLatin1(std::vector<uint8_t>& out, const Chars& chars) {
    for (char32_t c : chars) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
}

// UTF-16 with a byte-order mark, then the terminator.
void PutUtf16(std::vector<uint8_t>& out, const Chars& chars) {
    AppendUtf16(out, chars);
    out.push_back(0);
    out.push_back(0);
}

// A URL frame holds ISO-8859-1 only (ID3v2.3 section 4.3); other characters
// are written the way URLs carry them, as percent-escaped UTF-8.
void PutUrl(std::vector<uint8_t>& out, const Chars& chars) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char32_t c : chars) {
        if (c <= 0xFF) {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        std::string utf8;
        AppendUtf8(utf8, c);
        for (unsigned char b : utf8) {
            out.push_back('%');
            out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
            out.push_back(static_cast<uint8_t>(kHex[b & 0xF]));
        }
    }
    out.push_back(0);
}

// Body bytes: ISO-8859-1 (encoding 0) when every character allows it, else
// UTF-16 with a byte-order mark (encoding 1), so no typed character is lost.
void PutBody(std::vector<uint8_t>& out, Body body, const Chars& chars) {
    if (body == Body::Url) {
        out.push_back(kLatin1);
        out.push_back(0);  // empty description
        PutUrl(out, chars);
        return;
    }
    const bool latin1 = AllLatin1(chars);
    out.push_back(latin1 ? kLatin1 : kUtf16Bom);
    if (body == Body::Comment) {
        out.insert(out.end(), {'e', 'n', 'g'});
        if (latin1)
            out.push_back(0);  // empty description
        else
            PutUtf16(out, {});
    }
    if (latin1)
        PutLatin1(out, chars);
    else
        PutUtf16(out, chars);
}

}  // namespace

std::vector<uint8_t> FrameBytes(std::string_view id, std::string_view text) {
    const Body body = BodyOf(id);
    if (IsBlank(text) || body == Body::None) return {};
    std::vector<uint8_t> frame(kFrameHeaderSize, 0);
    std::memcpy(frame.data(), id.data(), std::min<size_t>(id.size(), 4));
    // The text is decoded once; its size is that of the bytes it gave.
    PutBody(frame, body, DecodeUtf8(text));
    WriteSize32(static_cast<uint32_t>(frame.size() - kFrameHeaderSize), false, frame.data() + 4);
    return frame;
}

int64_t NewTagSize(int64_t framesLength) {
    const int64_t q = framesLength / kPaddingGrid;
    const int64_t r = framesLength % kPaddingGrid;
    return q * kPaddingGrid + (r < kPaddingGrid / 2 ? kPaddingGrid : 2 * kPaddingGrid) +
           kID3v2HeaderSize;
}

ID3v2Writer::ID3v2Writer(const ID3Tag& tag) {
    for (const TagField& field : kTagFields) {
        const std::vector<uint8_t> frame =
            FrameBytes(field.frame, field.ToFrameText(tag.*field.member));
        frames_.insert(frames_.end(), frame.begin(), frame.end());
    }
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
    if (Outcome locked = file.Lock(); !locked) return locked;
    // The same file twice in a batch (a path named twice, a link and its
    // target, two hard links): write it again once the first write is done.
    if (batch && batch->Holds(file.Opened())) {
        batch->Commit();
        if (Outcome opened = file.Open(path, File::Access::ReadWrite); !opened) return opened;
        if (Outcome locked = file.Lock(); !locked) return locked;
    }
    const int64_t fileSize = file.Size();

    // Read with the header, the old tag is at hand to restore a failed
    // in-place write without another call for most tags.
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

bool ID3v2Writer::Grows(int64_t oldSpace) const {
    const int64_t framesLength = static_cast<int64_t>(frames_.size());
    if (framesLength == 0 && oldSpace == 0) return false;
    return oldSpace < framesLength + kID3v2HeaderSize;
}

Outcome ID3v2Writer::WriteOpen(File& file, const std::string& path, int64_t oldSpace,
                               ReplaceBatch* batch) const {
    std::vector<uint8_t> buf;
    if (Outcome planned = TagFor(oldSpace, &buf); !planned) return planned;
    if (buf.empty()) return {};
    if (static_cast<int64_t>(buf.size()) > oldSpace)
        return ReplaceFileHead(file, path, buf.data(), buf.size(), oldSpace, batch);
    return file.WriteAt(0, buf.data(), buf.size());
}

uint8_t ID3v2Writer::Drops(const uint8_t* oldTag, size_t length) const {
    return keeping_ ? leftKinds_ : FramesBesideFields(oldTag, length);
}

ID3v2Writer ID3v2Writer::Keeping(const uint8_t* oldTag, size_t length) const {
    ID3v2Writer writer(*this);
    KeptFrames kept = KeepFrames(oldTag, length);
    writer.frames_.insert(writer.frames_.end(), kept.bytes.begin(), kept.bytes.end());
    writer.keeping_ = true;
    writer.leftKinds_ = kept.leftKinds;
    writer.left_ = std::move(kept.left);
    return writer;
}

Outcome WriteID3v2(const std::string& path, const ID3Tag& tag) {
    return ID3v2Writer(tag).Write(path);
}

}  // namespace id3
