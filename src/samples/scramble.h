#pragma once

// The reversible byte shift that keeps the recorded sample list from being
// plain text in the settings file. Pure byte functions: no Qt.

#include <functional>
#include <string>
#include <string_view>

namespace samples {

// Each byte c of `text` becomes c + q, less 255 when above 255, where q is the
// next byte of `key`, which is used over and over from its first byte. Works
// on bytes, so UTF-8 text of any length is kept whole. `yield` runs once every
// few thousand bytes so a caller can keep its window alive. An empty key
// throws std::invalid_argument.
std::string ScrambleText(std::string_view text, std::string_view key,
                         const std::function<void()>& yield = {});

// The inverse: c - q, plus 255 when below 1. Gives back every text of bytes
// 1 to 255 that ScrambleText was given with the same key.
std::string UnscrambleText(std::string_view text, std::string_view key,
                           const std::function<void()>& yield = {});

}  // namespace samples
