#pragma once

// What a run writes: the versions chosen and the values of each, and the
// same as the pairs of key and value its journal keeps, so that a run taken
// back can be applied again.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "id3/tag.h"

namespace batch {

struct BatchRequest {
    bool writeV1 = true;
    bool writeV2 = true;
    // Every file written gets back the access and modification times it had
    // before the run, after its last write (for a file that grew, after its
    // new file is renamed over it).
    bool keepTimes = false;
    id3::ID3Tag v1;
    id3::ID3Tag v2;
};

// What a run writes, as the pairs of key and value its journal keeps
// ("versions" "v1 v2", "v1.Title" "T", "keep times" "1"), so that it can be
// applied again.
using RequestPairs = std::vector<std::pair<std::string, std::string>>;
RequestPairs PairsOf(const BatchRequest& request);
// The request that `pairs` keep; none when they keep none.
std::optional<BatchRequest> RequestOf(const RequestPairs& pairs);

}  // namespace batch
