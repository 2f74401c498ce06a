#pragma once

// The JSON that `show` prints, written by nlohmann-json in the layout the
// command has always used: one object per line, ", " between members and
// ": " after names.

#include <string>
#include <string_view>

#include "id3/tag.h"

namespace cli {

// One file's line, without its line feed: {"path": ..., "v1": TAG, "v2": TAG},
// TAG being every field of the record (kTagFields) in its order, or null for
// a tag the file does not have (nullptr).
std::string ShowJson(std::string_view path, const id3::ID3Tag* v1, const id3::ID3Tag* v2);

// `text` as a JSON string: control characters escaped, bytes that are not
// UTF-8 replaced by U+FFFD, so the output is always valid.
std::string JsonString(std::string_view text);

}  // namespace cli
