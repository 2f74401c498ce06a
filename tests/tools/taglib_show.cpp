// taglib_show FILE...: what TagLib reads from each file, one JSON line per
// file, in the shape of tests/tools/mutagen_show.py, so tests and
// tests/tools/oracle-table can set the two readers side by side.
//
//   {"path": ..., "v2": {"version": "2.3", "title": ..., "artist": ...,
//    "album": ..., "year": ..., "track": ..., "genre": ..., "comment": ...,
//    "tcon": [...], "comments": [{"lang": ..., "desc": ..., "text": ...}]} | null,
//    "v1": {"title": ..., ..., "genre": ...} | null}
//
// The values are TagLib's ID3v2 API (MPEG::File::ID3v2Tag()) as it stands:
// year and track are numbers there, shown as text and "" for 0; "tcon" is the
// genre frame's fields after TagLib's own reading of "(n)" references.

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cstdio>
#include <string>

namespace {

std::string Quote(const TagLib::String& value) {
    std::string out = "\"";
    for (const unsigned char c : value.to8Bit(true)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Number(unsigned int n) {
    return Quote(n ? TagLib::String::number(static_cast<int>(n)) : "");
}

// The seven fields every tag has, as "key": value pairs.
std::string CommonFields(const TagLib::Tag& tag) {
    return "\"title\": " + Quote(tag.title()) + ", \"artist\": " + Quote(tag.artist()) +
           ", \"album\": " + Quote(tag.album()) + ", \"year\": " + Number(tag.year()) +
           ", \"track\": " + Number(tag.track()) + ", \"genre\": " + Quote(tag.genre()) +
           ", \"comment\": " + Quote(tag.comment());
}

std::string V2(TagLib::ID3v2::Tag& tag) {
    std::string tcon;
    for (const auto* frame : tag.frameList("TCON"))
        if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame))
            for (const TagLib::String& field : text->fieldList())
                tcon += (tcon.empty() ? "" : ", ") + Quote(field);
    std::string comments;
    for (const auto* frame : tag.frameList("COMM"))
        if (const auto* comm = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame))
            comments +=
                std::string(comments.empty() ? "" : ", ") +
                "{\"lang\": " + Quote(TagLib::String(comm->language(), TagLib::String::Latin1)) +
                ", \"desc\": " + Quote(comm->description()) + ", \"text\": " + Quote(comm->text()) +
                "}";
    const std::string version = "2." + std::to_string(tag.header()->majorVersion());
    return "{\"version\": \"" + version + "\", " + CommonFields(tag) + ", \"tcon\": [" + tcon +
           "], \"comments\": [" + comments + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        TagLib::MPEG::File file(argv[i], false);
        std::string line = "{\"path\": " + Quote(TagLib::String(argv[i], TagLib::String::UTF8));
        if (!file.isValid()) {
            line += ", \"error\": \"TagLib cannot open the file\"";
            status = 1;
        } else {
            line += ", \"v2\": " + (file.hasID3v2Tag() ? V2(*file.ID3v2Tag()) : "null");
            line += ", \"v1\": " +
                    (file.hasID3v1Tag() ? "{" + CommonFields(*file.ID3v1Tag()) + "}" : "null");
        }
        std::printf("%s}\n", line.c_str());
    }
    return status;
}
