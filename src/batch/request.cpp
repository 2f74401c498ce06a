/*
 * Turns a BatchRequest into the key and value pairs a journal keeps, and back again, and works out
 * field bits and merged tags for runs that keep fields. PairsOf always writes "versions" and "keep
 * times", then only the choices and non-empty values that differ from the defaults. RequestOf
 * reads the pairs in any order and passes over keys it does not know. It refuses pairs with no
 * "versions" pair, and pairs with a numbering, given name or v1./v2. field it cannot name.
 * GivenBit ties each field to its place in id3::kTagFields, so the masks of GivenNames, PairsOf,
 * RequestOf and Merged all rest on that array's order.
 */
#include "batch/request.h"

#include <algorithm>
#include <string_view>

namespace batch {

namespace {

constexpr std::string_view kVersions = "versions";
constexpr std::string_view kKeepTimes = "keep times";
constexpr std::string_view kNumber = "number";
constexpr std::string_view kFromName = "from name";

// Numbering::None has no name here, so PairsOf writes no "number" pair for it, and RequestOf then
// leaves the default None.
constexpr std::pair<Numbering, std::string_view> kNumberings[] = {
    {Numbering::Slash, "slash"},
    {Numbering::Plain, "plain"},
};

constexpr std::string_view kKeepFrames = "keep frames";
constexpr std::string_view kGiven = "given";

// "v1.Title v2.Album": the fields a keeping run was given.
std::string GivenNames(const BatchRequest& request) {
    // Walks v1 before v2, each in kTagFields order, joining names with single spaces: givenV1 with
    // Title's bit and givenV2 with Album's give "v1.Title v2.Album".
    std::string names;
    for (const auto& [prefix, mask] : {std::pair{"v1.", request.givenV1}, {"v2.", request.givenV2}})
        for (const id3::TagField& field : id3::kTagFields)
            if (mask & GivenBit(field))
                names += (names.empty() ? "" : " ") + std::string(prefix) + std::string(field.name);
    return names;
}

}  // namespace

std::optional<Numbering> NumberingNamed(std::string_view name) {
    for (const auto& [number, known] : kNumberings)
        if (name == known) return number;
    return std::nullopt;
}

uint32_t GivenBit(const id3::TagField& field) {
    // The bit is the field's index in kTagFields, taken from its address, so `field` must be an
    // element of that array itself, not a copy of one.
    return uint32_t{1} << (&field - id3::kTagFields.data());
}

id3::ID3Tag Merged(const id3::ID3Tag& given, uint32_t mask, const id3::ID3Tag& old) {
    // Starting from a copy of `old` lets unnamed fields keep the file's values; a named field
    // takes `given`'s value even when it is empty, which empties it.
    id3::ID3Tag merged = old;
    for (const id3::TagField& field : id3::kTagFields)
        if (mask & GivenBit(field)) merged.*field.member = given.*field.member;
    return merged;
}

RequestPairs PairsOf(const BatchRequest& request) {
    std::string versions = request.writeV1 ? "v1" : "";
    // With neither version chosen the value is "", yet the pair is still written, since RequestOf
    // refuses pairs without it.
    if (request.writeV2) versions += versions.empty() ? "v2" : " v2";
    RequestPairs pairs{{std::string(kVersions), versions},
                       {std::string(kKeepTimes), request.keepTimes ? "1" : "0"}};
    if (request.keepFrames) pairs.emplace_back(kKeepFrames, "1");
    if (request.keepFields) pairs.emplace_back(kGiven, GivenNames(request));
    // Empty values are not written, so RequestOf leaves those fields as a default ID3Tag holds
    // them.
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
            // The value is searched, not split, so "v1 v2" and "v2 v1" both set both versions.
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
        } else if (key == kKeepFrames) {
            request.keepFrames = value == "1";
        } else if (key == kGiven) {
            request.keepFields = true;
            // With no further space, find gives npos and min turns it into the value's end; at =
            // end + 1 then passes the end and stops the loop. Two spaces in a row give an empty
            // name, which returns none.
            for (size_t at = 0; at < value.size();) {
                const size_t end = std::min(value.find(' ', at), value.size());
                const std::string_view name = std::string_view(value).substr(at, end - at);
                const id3::TagField* field =
                    name.size() > 3 ? id3::FieldNamed(name.substr(3)) : nullptr;
                if (!field || !(name.starts_with("v1.") || name.starts_with("v2.")))
                    return std::nullopt;
                (name[1] == '1' ? request.givenV1 : request.givenV2) |= GivenBit(*field);
                at = end + 1;
            }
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
