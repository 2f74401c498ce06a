#include "id3/id3v1.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "disk/file.h"
#include "id3/bytes.h"
#include "id3/genres.h"

namespace id3 {

using disk::File;
using disk::Outcome;
using disk::UndoFailed;

namespace {

// ID3v1.1 took the last two bytes of the ID3v1.0 comment for a zero byte and
// the track byte; the fields' places (kTagFields) are those of ID3v1.1.
constexpr int kTrackMarkBytes = 2;

std::string Field(const uint8_t* block, int at, int width) {
    return std::string(TrimSpaces(BytesToText(block + at, width, kLatin1, true)));
}

bool HasBlockMark(const uint8_t* block) {
    return std::memcmp(block, "TAG", 3) == 0;
}

// A decimal number in the usual notations ("7", "07", "7.5", "1e2"). Read
// with from_chars: strtod follows the process locale, which a desktop
// program takes from the user, and would not see "7.5" where "," is the
// decimal mark.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c == '\0' || !std::strchr("0123456789+-.eE", c)) return false;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes no "+"
    const char* last = digits.data() + digits.size();
    const auto [end, err] = std::from_chars(digits.data(), last, value);
    return err == std::errc{} && end == last && std::isfinite(value);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Version 1.1 marks its track byte with a zero before it; a block without
// that mark, or with track 0, is version 1.0.
bool HasTrackByte(const uint8_t* block) {
    for (const TagField* field : kID3v1Fields)
        if (field->inBlock.codec == ID3v1Codec::Track)
            return block[field->inBlock.at - 1] == 0 && block[field->inBlock.at] != 0;
    return false;
}

std::string ReadValue(const uint8_t* block, const ID3v1Place& place, bool hasTrackByte) {
    switch (place.codec) {
        case ID3v1Codec::Text:
            return Field(block, place.at, place.width);
        case ID3v1Codec::Comment:
            return Field(block, place.at, place.width + (hasTrackByte ? 0 : kTrackMarkBytes));
        case ID3v1Codec::Track:
            return hasTrackByte ? std::to_string(block[place.at]) : std::string();
        case ID3v1Codec::Genre:
            return GenreName(block[place.at]);
        case ID3v1Codec::None:
            break;
    }
    return {};
}

void PutValue(uint8_t* block, const ID3v1Place& place, const std::string& value) {
    uint8_t* at = block + place.at;
    switch (place.codec) {
        case ID3v1Codec::Text:
            TextToBytes(value, static_cast<size_t>(place.width), at, false);
            break;
        case ID3v1Codec::Comment: {
            std::string comment = value;
            Replace(comment, "\r\n", " ");
            TextToBytes(comment, static_cast<size_t>(place.width), at, false);
            break;
        }
        case ID3v1Codec::Track:
            at[-1] = 0;  // the mark of version 1.1
            *at = static_cast<uint8_t>(TrackByte(value));
            break;
        case ID3v1Codec::Genre:
            *at = static_cast<uint8_t>(ListedGenre(value));
            break;
        case ID3v1Codec::None:
            break;
    }
}

}  // namespace

int TrackByte(const std::string& track) {
    const std::string trimmed(TrimSpaces(track));
    double number;
    if (CharCount(trimmed) > 3 || !ParseNumber(trimmed, number)) return 0;
    const double rounded = std::nearbyint(number);  // halves go to the even neighbour
    return rounded >= 1 && rounded <= 255 ? static_cast<int>(rounded) : 0;
}

bool ReadID3v1(const std::string& path, ID3Tag& tag) {
    File file;
    if (!file.Open(path, File::Access::Read)) return false;
    const int64_t size = file.Size();
    if (size < kID3v1Size) return false;
    uint8_t block[kID3v1Size];
    size_t got = 0;
    if (!file.ReadAt(size - kID3v1Size, block, sizeof block, &got) || got != sizeof block)
        return false;
    if (!HasBlockMark(block)) return false;
    ID3v1Block whole;
    std::copy(std::begin(block), std::end(block), whole.begin());
    ReadID3v1Block(whole, tag);
    return true;
}

void ReadID3v1Block(const ID3v1Block& block, ID3Tag& tag) {
    ClearTag(tag);
    const bool hasTrackByte = HasTrackByte(block.data());
    for (const TagField* field : kID3v1Fields)
        tag.*field->member = ReadValue(block.data(), field->inBlock, hasTrackByte);
}

bool EndsInID3v1Block(File& file) {
    uint8_t mark[3];
    size_t got = 0;
    return file.Size() >= kID3v1Size &&
           file.ReadAt(file.Size() - kID3v1Size, mark, sizeof mark, &got) && got == sizeof mark &&
           HasBlockMark(mark);
}

Outcome ReadEndBlock(File& file, std::optional<ID3v1Block>* block) {
    block->reset();
    if (file.Size() < kID3v1Size) return {};
    ID3v1Block last{};
    size_t got = 0;
    if (Outcome read = file.ReadAt(file.Size() - kID3v1Size, last.data(), last.size(), &got); !read)
        return read;
    if (got != last.size()) return Outcome::Failure("cannot read: the file became shorter");
    if (HasBlockMark(last.data())) *block = last;
    return {};
}

ID3v1Writer::ID3v1Writer(const ID3Tag& tag) {
    block_.fill(0);
    std::memcpy(block_.data(), "TAG", 3);
    for (const TagField* field : kID3v1Fields)
        PutValue(block_.data(), field->inBlock, tag.*field->member);
}

Outcome ID3v1Writer::Write(const std::string& path) const {
    File file;  // opening to write clears a read-only attribute
    if (Outcome opened = file.Open(path, File::Access::ReadWrite); !opened) return opened;
    if (Outcome locked = file.Lock(); !locked) return locked;
    return WriteTo(file);
}

Outcome ID3v1Writer::WriteTo(File& file) const {
    std::optional<ID3v1Block> end;
    if (Outcome read = ReadEndBlock(file, &end); !read) return read;
    return WriteTo(file, end);
}

Outcome ID3v1Writer::WriteTo(File& file, const std::optional<ID3v1Block>& end) const {
    // Overwrite a block that is there, else append one.
    const int64_t size = file.Size();
    const int64_t at = end ? size - kID3v1Size : size;
    if (Outcome written = file.WriteAt(at, block_.data(), block_.size()); !written) {
        // Put back what was there so that a failed write changes nothing.
        const Outcome undone =
            end ? file.WriteAt(at, end->data(), end->size()) : file.Truncate(size);
        return undone ? written : UndoFailed(written, undone);
    }
    return file.Close();
}

Outcome ID3v1Writer::WriteOpen(File& file, const std::optional<ID3v1Block>& end) const {
    const int64_t size = file.Size();
    return file.WriteAt(end ? size - kID3v1Size : size, block_.data(), block_.size());
}

std::vector<ID3v1Loss> ID3v1Losses(const ID3Tag& tag) {
    // The block itself says what became of the one-byte fields, so that
    // what is told follows what is written.
    const ID3v1Block block = ID3v1Writer(tag).Block();
    std::vector<ID3v1Loss> losses;
    for (const TagField* field : kID3v1Fields) {
        std::string value = tag.*field->member;
        if (TrimSpaces(value).empty()) continue;
        const ID3v1Place& place = field->inBlock;
        ID3v1Fit fit = ID3v1Fit::Whole;
        switch (place.codec) {
            case ID3v1Codec::Comment:
                Replace(value, "\r\n", " ");
                [[fallthrough]];
            case ID3v1Codec::Text:
                // Blanks at its end are not read back: cutting them loses nothing.
                value.erase(value.find_last_not_of(' ') + 1);
                if (CharCount(value) > static_cast<size_t>(place.width)) fit = ID3v1Fit::Shortened;
                break;
            case ID3v1Codec::Track:
                if (block[static_cast<size_t>(place.at)] == 0) fit = ID3v1Fit::LeftOut;
                break;
            case ID3v1Codec::Genre:
                if (block[static_cast<size_t>(place.at)] == kNoGenre) fit = ID3v1Fit::LeftOut;
                break;
            case ID3v1Codec::None:
                break;
        }
        if (fit != ID3v1Fit::Whole) losses.push_back({field, fit});
    }
    return losses;
}

Outcome WriteID3v1(const std::string& path, const ID3Tag& tag) {
    return ID3v1Writer(tag).Write(path);
}

}  // namespace id3
