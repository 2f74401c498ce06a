#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` as a JSON string literal: quotes, backslashes and control characters
// escaped; bytes that are not UTF-8 become U+FFFD so the output stays valid.
std::string JsonString(std::string_view text);

}  // namespace cli
