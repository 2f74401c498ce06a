#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "id3/genres.h"

namespace id3 {

// The values carried between the window, the batch run and the engine. Text is
// UTF-8; an empty field means absent (reading) or not to be written (writing).
// kTagFields says where each version holds each field.
struct ID3Tag {
    std::string Artist;
    std::string Album;
    std::string Title;
    std::string Year;
    std::string Genre;
    std::string Comment;
    std::string Track;
    std::string EncodedBy;
    std::string URL;
    std::string Copyright;
    std::string Composer;
    std::string OriginalArtist;

    bool operator==(const ID3Tag&) const = default;
};

void ClearTag(ID3Tag& tag);

// How an ID3v1 block holds a field.
enum class ID3v1Codec : uint8_t {
    None,     // not at all
    Text,     // ISO-8859-1 ("?" for other characters) filled with zero bytes;
              // read without the blanks around it
    Comment,  // text, a line break written as a blank; in ID3v1.0, which has
              // no track, it takes the track's two bytes too
    Track,    // one byte, 1-255 (TrackByte), after the zero byte that marks
              // ID3v1.1
    Genre,    // one byte: the index in the genre list, 255 for none
};

// Where the 128-byte ID3v1.1 block, which begins "TAG", holds a field.
struct ID3v1Place {
    ID3v1Codec codec = ID3v1Codec::None;
    int at = 0;     // offset in the block
    int width = 0;  // bytes
};

// How the text of a field's ID3v2 frame becomes the record's value and back;
// without one the text is the value as it stands.
struct FrameTextCodec {
    std::string (*decode)(std::string_view frameText) = nullptr;
    std::string (*encode)(std::string_view value) = nullptr;
};

// The genre's references ("(17)Rock"), numbers and "((" escape (genres.h).
inline constexpr FrameTextCodec kGenreText{&DecodeGenre, &EncodeGenre};

// One field of the record: its name (as the command line and its JSON spell
// it), its member, the frames that hold it in ID3v2.3 and ID3v2.2, where
// ID3v1 holds it, whether the command line sets it, and how its frame's text
// holds it.
struct TagField {
    std::string_view name;
    std::string ID3Tag::*member;
    std::string_view frame;
    std::string_view frame22;
    ID3v1Place inBlock;  // its place in the ID3v1 block
    bool onCommandLine;
    FrameTextCodec frameText{};

    // The value for the text read from the field's frame.
    std::string FromFrameText(std::string text) const {
        return frameText.decode ? frameText.decode(text) : text;
    }
    // The text of the field's frame for `value`.
    std::string ToFrameText(std::string_view value) const {
        return frameText.encode ? frameText.encode(value) : std::string(value);
    }
};

// Every field, in the record's order, which is also the order of the frames
// in a tag we write. A field is one row here and its member in ID3Tag.
inline constexpr auto kTagFields = std::to_array<TagField>({
    // name, member, ID3v2.3 frame, ID3v2.2 frame, ID3v1 place, on the command
    // line, frame text
    {"Artist", &ID3Tag::Artist, "TPE1", "TP1", {ID3v1Codec::Text, 33, 30}, true},
    {"Album", &ID3Tag::Album, "TALB", "TAL", {ID3v1Codec::Text, 63, 30}, true},
    {"Title", &ID3Tag::Title, "TIT2", "TT2", {ID3v1Codec::Text, 3, 30}, true},
    {"Year", &ID3Tag::Year, "TYER", "TYE", {ID3v1Codec::Text, 93, 4}, true},
    {"Genre", &ID3Tag::Genre, "TCON", "TCO", {ID3v1Codec::Genre, 127, 1}, true, kGenreText},
    {"Comment", &ID3Tag::Comment, "COMM", "COM", {ID3v1Codec::Comment, 97, 28}, true},
    {"Track", &ID3Tag::Track, "TRCK", "TRK", {ID3v1Codec::Track, 126, 1}, true},
    {"EncodedBy", &ID3Tag::EncodedBy, "TENC", "TEN", {}, true},
    {"URL", &ID3Tag::URL, "WXXX", "WXX", {}, true},
    {"Copyright", &ID3Tag::Copyright, "TCOP", "TCR", {}, true},
    {"Composer", &ID3Tag::Composer, "TCOM", "TCM", {}, true},
    {"OriginalArtist", &ID3Tag::OriginalArtist, "TOPE", "TOA", {}, true},
});

// The rows of kTagFields that `Keep` admits, in the table's order.
template <bool (*Keep)(const TagField&)>
constexpr auto FieldsWhere() {
    constexpr auto count =
        static_cast<size_t>(std::count_if(kTagFields.begin(), kTagFields.end(), Keep));
    std::array<const TagField*, count> fields{};
    auto next = fields.begin();
    for (const TagField& field : kTagFields)
        if (Keep(field)) *next++ = &field;
    return fields;
}

constexpr bool InID3v1(const TagField& field) {
    return field.inBlock.codec != ID3v1Codec::None;
}
constexpr bool OnCommandLine(const TagField& field) {
    return field.onCommandLine;
}
// The fields an ID3v1 block holds.
inline constexpr auto kID3v1Fields = FieldsWhere<InID3v1>();
// The fields the command line sets (`apply` has options for them).
inline constexpr auto kCommandLineFields = FieldsWhere<OnCommandLine>();

// The row of the record's `member`.
const TagField& FieldOf(std::string ID3Tag::*member);
// The field named `name` (letter case ignored), or nullptr.
const TagField* FieldNamed(std::string_view name);
// The field an ID3v2.3 frame holds, or nullptr.
const TagField* FieldOfFrame(std::string_view frame);

}  // namespace id3
