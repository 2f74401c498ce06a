#pragma once

// Values of each file's own, beside those every file gets: a track number
// from the file's place in the list, and fields taken from its path with a
// pattern such as "%artist%/%album%/%track% - %title%". Nothing here reads a
// file; the path is only text.
//
// How a pattern reads and matches:
//  - "%name%" is a field of kTagFields (letter case ignored), "%%" a "%";
//    everything else is literal text, matched exactly (letter case counts,
//    as in names).
//  - Each "/" stands for one "/" of the path: a pattern of k parts matches
//    the path's last k parts, the last one being the file name without its
//    extension (the text from its last "."). Folders above them do not
//    matter, and a field never spans a "/".
//  - Within a part, the literals are found from the left, each at its first
//    place after the field before it: a field takes the shortest text it can
//    (at least one character), and a field that ends a part takes the rest.
//    So "%track% - %title%" reads "01 - Intro - Live" as track "01", title
//    "Intro - Live".
//  - A pattern names at least one field and each field once, has a literal
//    between two fields (else their boundary could be anywhere), and does
//    not end with "/".
//  - A part "." or ".." of the path matches nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/request.h"
#include "id3/tag.h"

namespace batch {

// A pattern as read: one list of pieces per part of the path it matches.
struct NamePattern {
    // Literal text, or a field (`field` set, `literal` empty). Two literals
    // never follow each other, nor do two fields.
    struct Piece {
        const id3::TagField* field = nullptr;
        std::string literal;
    };
    std::vector<std::vector<Piece>> parts;
};

// The pattern `text` reads as; none, with why in `error`, when it breaks a
// rule above.
std::optional<NamePattern> ParseNamePattern(std::string_view text, std::string* error);

// The values a pattern takes from a path, in the pattern's order.
using NameValues = std::vector<std::pair<const id3::TagField*, std::string>>;
// What `pattern` takes from `path`; none when the path does not match it.
std::optional<NameValues> MatchName(const NamePattern& pattern, std::string_view path);

// The track of the entry at `index` (from 0) of `count`: "3/12" (Slash),
// "3" (Plain), "" (None).
std::string TrackNumber(size_t index, size_t count, Numbering style);

// One file's tags, or why it gets none.
struct EntryTags {
    id3::ID3Tag v1;
    id3::ID3Tag v2;
    std::string failure;  // "" when the tags are good to write
};

// Every entry's tags for a request: the values every file gets, with the
// ones of the file's own over them.
class FileValues {
  public:
    // Reads the request's pattern once; Error() says when it cannot.
    explicit FileValues(const BatchRequest& request);

    // Why the request's own values cannot be made (a pattern that breaks a
    // rule, a track both numbered and named); "" when they can.
    const std::string& Error() const { return error_; }
    // Whether the files' values differ: numbered, or from their names.
    bool PerFile() const { return request_.number != Numbering::None || pattern_.has_value(); }

    // The tags of the entry at `index` of `count`, whose path is `path`.
    // A numbered ID3v1 block holds only the number (it has one byte for it);
    // the ID3v2 tag holds "n/N" or "n" as asked. A path the pattern does not
    // match gets no tags, and why.
    EntryTags For(size_t index, size_t count, std::string_view path) const;

  private:
    BatchRequest request_;
    std::optional<NamePattern> pattern_;
    std::string error_;
};

}  // namespace batch
