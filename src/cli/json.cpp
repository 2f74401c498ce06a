#include "cli/json.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// U+FFFD, which nlohmann-json puts in place of bytes that are not UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A string, number or null as JSON. Two characters keep the escapes `show`
// has always written: DEL, which terminals act on, and the replacement
// character, so a name that was not UTF-8 stays visible as such in the text.
std::string Scalar(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x7F') {
            out += "\\u007f";
        } else if (text.compare(i, kReplacement.size(), kReplacement) == 0) {
            out += "\\ufffd";
            i += kReplacement.size() - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `value` on one line, objects with ", " between members and ": " after names.
std::string OneLine(const Json& value) {
    if (!value.is_object()) return Scalar(value);
    std::string out = "{";
    for (const auto& member : value.items()) {
        if (out.size() > 1) out += ", ";
        out += Scalar(member.key()) + ": " + OneLine(member.value());
    }
    return out + "}";
}

Json TagObject(const id3::ID3Tag* tag) {
    if (!tag) return nullptr;
    Json object = Json::object();
    for (const id3::TagField& field : id3::kTagFields)
        object[std::string(field.name)] = tag->*field.member;
    return object;
}

}  // namespace

std::string ShowJson(std::string_view path, const id3::ID3Tag* v1, const id3::ID3Tag* v2) {
    Json line = Json::object();
    line["path"] = std::string(path);
    line["v1"] = TagObject(v1);
    line["v2"] = TagObject(v2);
    return OneLine(line);
}

std::string JsonString(std::string_view text) {
    return Scalar(std::string(text));
}

}  // namespace cli
