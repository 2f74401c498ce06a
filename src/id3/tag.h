#pragma once

#include <string>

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

}  // namespace id3
