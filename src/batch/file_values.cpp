/*
 * Turns a request's name pattern into pieces, matches them against each file's path, and builds
 * every entry's ID3v1 and ID3v2 tags from the request's values, the path's fields and a track
 * number. ParseNamePattern runs once, in the FileValues constructor, which keeps either the parsed
 * pattern or why it failed. For then calls MatchName for each entry; MatchName splits the path
 * with PartsOf, lines the pattern's parts up with the path's last parts, and hands each pair to
 * MatchPart. An error found in the constructor becomes every entry's failure, so no entry is
 * tagged under a bad pattern.
 */
#include "batch/file_values.h"

#include <algorithm>
#include <cctype>

namespace batch {

namespace {

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    // The char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// "title, artist, ...": the names a pattern may use.
std::string FieldNames() {
    std::string names;
    // The names are listed in lower case, the form a pattern is shown to use them in.
    for (const id3::TagField& field : id3::kTagFields)
        names += (names.empty() ? "" : ", ") + LowerCase(field.name);
    return names;
}

// The parts of `path` split at "/", the last without its extension. A
// leading "/" gives an empty first part, as it does in a pattern.
std::vector<std::string_view> PartsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    // Each "/" ends a part, so "a//b" gives an empty middle part and "a/b.mp3" gives "a" and
    // "b.mp3" before the extension is cut.
    for (size_t start = 0;;) {
        const size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            parts.push_back(path.substr(start));
            break;
        }
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // A name that begins with its only "." (".hidden") has no extension.
    std::string_view& name = parts.back();
    // Only the last "." counts, so "x.tar.gz" becomes "x.tar"; dot > 0 keeps ".hidden" whole.
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return parts;
}

// Matches one part of a path against its pieces, adding the fields' values.
bool MatchPart(const std::vector<NamePattern::Piece>& pieces, std::string_view text,
               NameValues* values) {
    if (text == "." || text == "..") return false;
    size_t at = 0;
    const id3::TagField* open = nullptr;  // the field whose end is not yet found
    for (const NamePattern::Piece& piece : pieces) {
        if (piece.field) {
            open = piece.field;
            continue;
        }
        if (!open) {
            // A literal with no open field before it must stand exactly at `at`, as at the start
            // of a part.
            if (text.substr(at, piece.literal.size()) != piece.literal) return false;
            at += piece.literal.size();
            continue;
        }
        // The field takes at least one character, and no more than it must.
        const size_t found = text.find(piece.literal, at + 1);
        if (found == std::string_view::npos) return false;
        values->emplace_back(open, std::string(text.substr(at, found - at)));
        at = found + piece.literal.size();
        open = nullptr;
    }
    // With no field open, the pieces must use up the whole part: "%track% -" fails on "01 - x".
    if (!open) return at == text.size();
    // A field that ends the part still needs at least one character.
    if (at >= text.size()) return false;
    values->emplace_back(open, std::string(text.substr(at)));
    return true;
}

}  // namespace

std::optional<NamePattern> ParseNamePattern(std::string_view text, std::string* error) {
    const auto fail = [&](const std::string& why) {
        *error = "the pattern '" + std::string(text) + "' " + why;
        return std::nullopt;
    };
    NamePattern pattern;
    // The pattern starts with one part and each "/" adds one, so a leading "/" gives an empty
    // first part, as PartsOf does for the path.
    pattern.parts.emplace_back();
    std::vector<const id3::TagField*> named;
    // Characters are gathered into the current literal piece, which keeps two literals from
    // following each other.
    const auto addLiteral = [&](std::string_view literal) {
        auto& pieces = pattern.parts.back();
        if (pieces.empty() || pieces.back().field) pieces.push_back({});
        pieces.back().literal += literal;
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '/') {
            pattern.parts.emplace_back();
            ++i;
        } else if (text[i] != '%') {
            addLiteral(text.substr(i, 1));
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            addLiteral("%");
            i += 2;
        } else {
            // The text[i + 1] != '%' case puts the closing '%' at least two characters on, so the
            // name is never empty.
            const size_t end = text.find('%', i + 1);
            if (end == std::string_view::npos)
                return fail("opens a field at '" + std::string(text.substr(i)) +
                            "' and does not close it with '%' (a '%' of a name is '%%')");
            const std::string_view name = text.substr(i + 1, end - i - 1);
            const id3::TagField* field = id3::FieldNamed(name);
            if (!field)
                return fail("names no field '" + std::string(name) +
                            "'; the fields are: " + FieldNames());
            if (std::ranges::find(named, field) != named.end())
                return fail("names the field '" + std::string(name) + "' twice");
            auto& pieces = pattern.parts.back();
            // Two adjacent fields are refused, since MatchPart would replace the first open field
            // with the second and never give it a value.
            if (!pieces.empty() && pieces.back().field)
                return fail("has two fields with nothing between them ('%" +
                            LowerCase(pieces.back().field->name) + "%%" + std::string(name) +
                            "%'), so where one ends cannot be told");
            named.push_back(field);
            pieces.push_back({field, {}});
            i = end + 1;
        }
    }
    if (named.empty()) return fail("names no field, such as %title%");
    if (pattern.parts.back().empty()) return fail("ends with '/', where the file name belongs");
    // On success the error is cleared, so an empty error means the pattern read.
    error->clear();
    return pattern;
}

std::optional<NameValues> MatchName(const NamePattern& pattern, std::string_view path) {
    const std::vector<std::string_view> parts = PartsOf(path);
    if (parts.size() < pattern.parts.size()) return std::nullopt;
    // The pattern matches the path's last parts: three pattern parts against "/m/a/b/01 - x.mp3"
    // (parts "", "m", "a", "b", "01 - x") start at part 2.
    const size_t first = parts.size() - pattern.parts.size();
    NameValues values;
    for (size_t i = 0; i < pattern.parts.size(); ++i)
        if (!MatchPart(pattern.parts[i], parts[first + i], &values)) return std::nullopt;
    return values;
}

std::string TrackNumber(size_t index, size_t count, Numbering style) {
    switch (style) {
        case Numbering::Slash:
            // The index counts from 0 and the track from 1: index 2 of 12 gives "3/12".
            return std::to_string(index + 1) + "/" + std::to_string(count);
        case Numbering::Plain:
            return std::to_string(index + 1);
        case Numbering::None:
            break;
    }
    return {};
}

FileValues::FileValues(const BatchRequest& request) : request_(request) {
    // Without a pattern only numbering can make the values differ per file.
    if (request.fromName.empty()) return;
    pattern_ = ParseNamePattern(request.fromName, &error_);
    if (!pattern_) return;
    const auto namesTrack = [](const std::vector<NamePattern::Piece>& pieces) {
        return std::ranges::any_of(pieces, [](const NamePattern::Piece& piece) {
            return piece.field == &id3::FieldOf(&id3::ID3Tag::Track);
        });
    };
    // A track taken from the name and also numbered is refused; resetting the pattern means For
    // reports the error for every entry.
    if (request.number != Numbering::None && std::ranges::any_of(pattern_->parts, namesTrack)) {
        error_ = "the track cannot be both numbered and taken from the name";
        pattern_.reset();
    }
}

EntryTags FileValues::For(size_t index, size_t count, std::string_view path) const {
    EntryTags tags{request_.v1, request_.v2, {}};
    if (!error_.empty()) {
        tags.failure = error_;
        return tags;
    }
    if (pattern_) {
        const std::optional<NameValues> values = MatchName(*pattern_, path);
        if (!values) {
            tags.failure = "its name does not match the pattern '" + request_.fromName + "'";
            return tags;
        }
        for (const auto& [field, value] : *values) {
            // A field goes into the ID3v1 block only when that block has room for it; the ID3v2
            // tag gets every field.
            if (id3::InID3v1(*field)) tags.v1.*field->member = value;
            tags.v2.*field->member = value;
        }
    }
    if (request_.number != Numbering::None) {
        // The ID3v1 track is always plain, whatever style the ID3v2 tag asks for.
        tags.v1.Track = TrackNumber(index, count, Numbering::Plain);
        tags.v2.Track = TrackNumber(index, count, request_.number);
    }
    return tags;
}

}  // namespace batch
