#include "batch/request.h"

#include <string_view>

namespace batch {

namespace {

constexpr std::string_view kVersions = "versions";
constexpr std::string_view kKeepTimes = "keep times";
constexpr std::string_view kNumber = "number";
constexpr std::string_view kFromName = "from name";

constexpr std::pair<Numbering, std::string_view> kNumberings[] = {
    {Numbering::Slash, "slash"},
    {Numbering::Plain, "plain"},
};

}  // namespace

std::optional<Numbering> NumberingNamed(std::string_view name) {
    for (const auto& [number, known] : kNumberings)
        if (name == known) return number;
    return std::nullopt;
}

RequestPairs PairsOf(const BatchRequest& request) {
    std::string versions = request.writeV1 ? "v1" : "";
    if (request.writeV2) versions += versions.empty() ? "v2" : " v2";
    RequestPairs pairs{{std::string(kVersions), versions},
                       {std::string(kKeepTimes), request.keepTimes ? "1" : "0"}};
    for (const auto& [prefix, tag] : {std::pair{"v1.", &request.v1}, {"v2.", &request.v2}})
        for (const id3::TagField& field : id3::kTagFields)
            if (const std::string& value = tag->*field.member; !value.empty())
                pairs.emplace_back(prefix + std::string(field.name), value);
    for (const auto& [number, name] : kNumberings)
        if (request.number == number) pairs.emplace_back(kNumber, name);
    if (!request.fromName.empty()) pairs.emplace_back(kFromName, request.fromName);
    return pairs;
}

std::optional<BatchRequest> RequestOf(const RequestPairs& pairs) {
    BatchRequest request;
    bool versions = false;
    for (const auto& [key, value] : pairs) {
        if (key == kVersions) {
            versions = true;
            request.writeV1 = value.find("v1") != std::string::npos;
            request.writeV2 = value.find("v2") != std::string::npos;
        } else if (key == kKeepTimes) {
            request.keepTimes = value == "1";
        } else if (key == kNumber) {
            const std::optional<Numbering> number = NumberingNamed(value);
            // A numbering this version does not know: applied again, each
            // file would get another track.
            if (!number) return std::nullopt;
            request.number = *number;
        } else if (key == kFromName) {
            request.fromName = value;
        } else if (key.size() > 3 && (key.starts_with("v1.") || key.starts_with("v2."))) {
            const id3::TagField* field = id3::FieldNamed(std::string_view(key).substr(3));
            if (!field) return std::nullopt;  // a field this version does not know
            (key[1] == '1' ? request.v1 : request.v2).*field->member = value;
        }
    }
    if (!versions) return std::nullopt;
    return request;
}

}  // namespace batch
