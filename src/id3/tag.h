#pragma once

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
// it), its member, and the frames that hold it in ID3v2.3 and ID3v2.2.
struct TagField {
    std::string_view name;
    std::string ID3Tag::*member;
    std::string_view frame;
    std::string_view frame22;
    bool inID3v1;
};

// Every field, in the record's order, which is also the order of the frames
// in a tag we write.
inline constexpr std::array<TagField, 12> kTagFields{{
    {"Artist", &ID3Tag::Artist, "TPE1", "TP1", true},
    {"Album", &ID3Tag::Album, "TALB", "TAL", true},
    {"Title", &ID3Tag::Title, "TIT2", "TT2", true},
    {"Year", &ID3Tag::Year, "TYER", "TYE", true},
    {"Genre", &ID3Tag::Genre, "TCON", "TCO", true},
    {"Comment", &ID3Tag::Comment, "COMM", "COM", true},
    {"Track", &ID3Tag::Track, "TRCK", "TRK", true},
    {"EncodedBy", &ID3Tag::EncodedBy, "TENC", "TEN", false},
    {"URL", &ID3Tag::URL, "WXXX", "WXX", false},
    {"Copyright", &ID3Tag::Copyright, "TCOP", "TCR", false},
    {"Composer", &ID3Tag::Composer, "TCOM", "TCM", false},
    {"OriginalArtist", &ID3Tag::OriginalArtist, "TOPE", "TOA", false},
}};

// The field named `name` (letter case ignored), or nullptr.
const TagField* FieldNamed(std::string_view name);
// The field an ID3v2.3 frame holds, or nullptr.
const TagField* FieldOfFrame(std::string_view frame);

}  // namespace id3
