/*
 * Looks up rows of kTagFields by record member, by name ignoring letter case, or by ID3v2.3 frame
 * id, each by a linear scan in table order; ClearTag empties every field.
 */
#include "id3/tag.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace id3 {

void ClearTag(ID3Tag& tag) {
    tag = ID3Tag{};
}

const TagField& FieldOf(std::string ID3Tag::*member) {
    const auto it = std::ranges::find(kTagFields, member, &TagField::member);
    // Every member has its row: the table's tests see to it.
    if (it == kTagFields.end()) throw std::logic_error("a field of the record without its row");
    return *it;
}

const TagField* FieldNamed(std::string_view name) {
    const auto same = [&](const TagField& field) {
        // Lengths must match too, so "artist" finds Artist but "Art" finds nothing; the unsigned
        // char cast keeps non-ASCII UTF-8 bytes out of tolower's undefined range.
        return std::ranges::equal(field.name, name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    };
    const auto it = std::ranges::find_if(kTagFields, same);
    return it == kTagFields.end() ? nullptr : &*it;
}

const TagField* FieldOfFrame(std::string_view frame) {
    // Exact, case-sensitive match on the ID3v2.3 id only, so the ID3v2.2 id "TP1" yields nullptr.
    const auto it = std::ranges::find(kTagFields, frame, &TagField::frame);
    return it == kTagFields.end() ? nullptr : &*it;
}

}  // namespace id3
