#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace id3 {

// The values carried between the window, the batch run and the engine. Text is
// UTF-8; an empty field means absent (reading) or not to be written (writing).
// ID3v1 uses the first seven fields.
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

// One field of the record: its name (as the command line and its JSON spell
// it), its member, the frames that hold it in ID3v2.3 and ID3v2.2, whether
// ID3v1 holds it, and whether the command line sets it.
struct TagField {
    std::string_view name;
    std::string ID3Tag::*member;
    std::string_view frame;
    std::string_view frame22;
    bool inID3v1;
    bool onCommandLine;
};

// Every field, in the record's order, which is also the order of the frames
// in a tag we write. A field is one row here and its member in ID3Tag.
inline constexpr auto kTagFields = std::to_array<TagField>({
    // name, member, ID3v2.3 frame, ID3v2.2 frame, in ID3v1, on the command line
    {"Artist", &ID3Tag::Artist, "TPE1", "TP1", true, true},
    {"Album", &ID3Tag::Album, "TALB", "TAL", true, true},
    {"Title", &ID3Tag::Title, "TIT2", "TT2", true, true},
    {"Year", &ID3Tag::Year, "TYER", "TYE", true, true},
    {"Genre", &ID3Tag::Genre, "TCON", "TCO", true, true},
    {"Comment", &ID3Tag::Comment, "COMM", "COM", true, true},
    {"Track", &ID3Tag::Track, "TRCK", "TRK", true, true},
    {"EncodedBy", &ID3Tag::EncodedBy, "TENC", "TEN", false, false},
    {"URL", &ID3Tag::URL, "WXXX", "WXX", false, false},
    {"Copyright", &ID3Tag::Copyright, "TCOP", "TCR", false, false},
    {"Composer", &ID3Tag::Composer, "TCOM", "TCM", false, false},
    {"OriginalArtist", &ID3Tag::OriginalArtist, "TOPE", "TOA", false, false},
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

constexpr bool OnCommandLine(const TagField& field) {
    return field.onCommandLine;
}
// The fields the command line sets (`apply` has options for them).
inline constexpr auto kCommandLineFields = FieldsWhere<OnCommandLine>();

// The field named `name` (letter case ignored), or nullptr.
const TagField* FieldNamed(std::string_view name);
// The field an ID3v2.3 frame holds, or nullptr.
const TagField* FieldOfFrame(std::string_view frame);

}  // namespace id3
