#pragma once

// What a run writes: the versions chosen and the values of each, and the
// same as the pairs of key and value its journal keeps, so that a run taken
// back can be applied again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "id3/tag.h"

namespace batch {

// How each file's track number comes from its place in the list.
enum class Numbering : uint8_t {
    None,   // it does not: the track is the one given, if any
    Slash,  // "3/12"
    Plain,  // "3"
};

// The numbering a name gives ("slash", "plain"), or none.
std::optional<Numbering> NumberingNamed(std::string_view name);

struct BatchRequest {
    bool writeV1 = true;
    bool writeV2 = true;
    // Every file written gets back the access and modification times it had
    // before the run, after its last write (for a file that grew, after its
    // new file is renamed over it).
    bool keepTimes = false;
    // The new ID3v2 tag keeps the old one's frames beside the fields
    // (pictures, lyrics, other comments, user text, ...; id3::KeepFrames).
    bool keepFrames = false;
    // Only the fields given are written: the others keep each file's old
    // values (its ID3v2 tag's, else its ID3v1 block's). The bits of the given
    // fields by their place in id3::kTagFields; an empty value given empties
    // its field.
    bool keepFields = false;
    uint32_t givenV1 = 0;
    uint32_t givenV2 = 0;
    id3::ID3Tag v1;
    id3::ID3Tag v2;
    // Values of each file's own (file_values.h): its track from its place in
    // the list, and fields taken from its path with this pattern ("": none).
    Numbering number = Numbering::None;
    std::string fromName;
};

// The bit of `field` in BatchRequest::givenV1 and givenV2.
uint32_t GivenBit(const id3::TagField& field);

// `given` where its `mask` (GivenBit) names the field, else `old`.
id3::ID3Tag Merged(const id3::ID3Tag& given, uint32_t mask, const id3::ID3Tag& old);

// What a run writes, as the pairs of key and value its journal keeps
// ("versions" "v1 v2", "v1.Title" "T", "keep times" "1", "number" "slash",
// "from name" "%track% - %title%", "keep frames" "1", "given" "v1.Title
// v2.Title"), so that it can be applied again.
using RequestPairs = std::vector<std::pair<std::string, std::string>>;
RequestPairs PairsOf(const BatchRequest& request);
// The request that `pairs` keep; none when they keep none, or keep a choice
// this version does not know.
std::optional<BatchRequest> RequestOf(const RequestPairs& pairs);

}  // namespace batch
