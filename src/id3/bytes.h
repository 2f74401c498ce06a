#pragma once

// Byte, size and text conversions shared by the ID3v1 and ID3v2 code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace id3 {

// ID3v2 text encodings (ID3v2.4 main structure, section 4).
enum Encoding : int { kLatin1 = 0, kUtf16Bom = 1, kUtf16BE = 2, kUtf8 = 3 };

// The 4 bytes at `bytes` as a size. Sync-safe sizes use 7 bits a byte; one that
// breaks that rule (a byte with its top bit set) is read as a plain number, as
// many writers stored plain sizes in sync-safe fields. The result may be as
// large as 0xFFFFFFFF: callers reject what does not fit their data.
uint32_t ReadSize32(const uint8_t* bytes, bool syncSafe);
// The 4 bytes at `bytes` as a sync-safe size, or none when a byte has its
// top bit set. The size in a tag's header or footer is read so: there such a
// byte is damage, not a plain number.
std::optional<uint32_t> ReadStrictSyncSafe32(const uint8_t* bytes);
void WriteSize32(uint32_t value, bool syncSafe, uint8_t* dest);

// Decodes `count` bytes of ID3v2 text in `encoding` to UTF-8. A carriage
// return is dropped and a line feed becomes CR LF. With `stopAtNul` the text
// ends at the first terminator (one zero byte, or one zero UTF-16 unit).
// An unknown encoding gives the empty text.
std::string BytesToText(const uint8_t* data, int64_t count, int encoding, bool stopAtNul);

// Bytes taken by the terminated string at `data`, terminator included, or
// none when there is no terminator in its `count` bytes: one zero byte, or
// in UTF-16 one zero unit.
std::optional<int64_t> TerminatedLength(const uint8_t* data, int64_t count, int encoding);

// Stores the first `maxLen` characters of `text` (0: all) as ISO-8859-1 bytes
// at `dest`; a character outside ISO-8859-1 becomes "?". With `addNul` a zero
// byte follows. Returns the number of bytes stored.
size_t TextToBytes(std::string_view text, size_t maxLen, uint8_t* dest, bool addNul);

// UTF-8 helpers. Bytes that are not valid UTF-8 count as ISO-8859-1
// characters, so that any input decodes to something and nothing is lost.
std::u32string DecodeUtf8(std::string_view text);
// Appends `chars` as UTF-16 little-endian after a byte-order mark (the
// encoding ID3v2.3 calls 1), without a terminator.
void AppendUtf16(std::vector<uint8_t>& out, std::u32string_view chars);
void AppendUtf8(std::string& out, char32_t c);
size_t CharCount(std::string_view text);
// The first `n` characters of `text`.
std::string FirstChars(std::string_view text, size_t n);

// `text` without leading and trailing blanks (" " only, as ID3v1 pads with it).
std::string_view TrimSpaces(std::string_view text);

}  // namespace id3
