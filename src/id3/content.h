#pragma once

// What a file holds where its audio should begin (at its start, or right
// after its ID3v2 tag): MPEG audio as far as its first bytes tell, or plainly
// something else (an image, an archive, a document, another audio format,
// plain text), which must not get a tag: the tag would break it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace id3 {

// Bytes looked at where the audio should begin: the longest signature (a tar
// header's mark at 257) and a run of text long enough to call text.
inline constexpr size_t kContentBytes = 512;

// What the `count` bytes at `bytes`, where a file's audio should begin,
// plainly are when not MPEG audio: "a JPEG image", "FLAC audio", "plain
// text"; empty when they may be MPEG audio, or are too few or too unusual
// to tell (junk before the first frame, a file of a few bytes).
std::string_view OtherContent(const uint8_t* bytes, size_t count);

// The same for a file whose first `count` bytes are `head` and whose ID3v2
// tag takes its first `tagSpace` bytes (0: none): what follows the tag, as
// far as `head` holds it.
std::string_view OtherContentAfterTag(const uint8_t* head, size_t count, int64_t tagSpace);

}  // namespace id3
