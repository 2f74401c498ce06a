/*
 * Converts between raw ID3 tag bytes and text: 32-bit sizes in plain or sync-safe form, ID3v2 text
 * in ISO-8859-1, UTF-8 or UTF-16 turned into UTF-8, and UTF-8 turned back into ISO-8859-1 bytes or
 * UTF-16. All UTF-8 decoding goes through DecodeOne, which never fails: a malformed byte becomes
 * the ISO-8859-1 character of the same value. Because of that, DecodeUtf8, CharCount, FirstChars
 * and TextToBytes all count characters the same way. Every character decoded from tag bytes passes
 * through Put, which applies the terminator and line-ending rules before AppendUtf8 writes it.
 */
#include "id3/bytes.h"

#include <cstring>

namespace id3 {

uint32_t ReadSize32(const uint8_t* bytes, bool syncSafe) {
    // The sync-safe reading is taken only when all four top bits are clear. For example, 00 00 02
    // 01 reads as 2*128+1 = 257, while 00 00 02 81 falls back to the plain value 0x281 = 641.
    const bool sevenBit = ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) == 0;
    if (syncSafe && sevenBit) {
        return (uint32_t{bytes[0]} << 21) | (uint32_t{bytes[1]} << 14) | (uint32_t{bytes[2]} << 7) |
               uint32_t{bytes[3]};
    }
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

std::optional<uint32_t> ReadStrictSyncSafe32(const uint8_t* bytes) {
    // Checks the top bits here, so the call below always takes the sync-safe branch.
    if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) return std::nullopt;
    return ReadSize32(bytes, true);
}

void WriteSize32(uint32_t value, bool syncSafe, uint8_t* dest) {
    if (syncSafe) {
        // Each byte keeps 7 bits, so only the low 28 bits of value are stored; 257 becomes 00 00
        // 02 01.
        dest[0] = (value >> 21) & 0x7F;
        dest[1] = (value >> 14) & 0x7F;
        dest[2] = (value >> 7) & 0x7F;
        dest[3] = value & 0x7F;
    } else {
        dest[0] = (value >> 24) & 0xFF;
        dest[1] = (value >> 16) & 0xFF;
        dest[2] = (value >> 8) & 0xFF;
        dest[3] = value & 0xFF;
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    // Values past U+10FFFF and lone surrogates are written as U+FFFD, so the output is always
    // well-formed UTF-8.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Decodes one UTF-8 sequence at data[i]; a malformed one yields its first byte
// as an ISO-8859-1 character. Returns the number of bytes taken.
size_t DecodeOne(const uint8_t* data, size_t size, size_t i, char32_t& out) {
    const uint8_t b = data[i];
    size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
        out = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, c = b & 0x07, min = 0x10000;
    }
    // Lead bytes 80-BF and F8-FF leave len at 0. A sequence cut off by the end of the data also
    // falls back to taking one byte.
    if (len == 0 || i + len > size) {
        out = b;
        return 1;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((data[i + k] & 0xC0) != 0x80) {
            out = b;
            return 1;
        }
        c = (c << 6) | (data[i + k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, which is below min 0x80), values past U+10FFFF
    // and encoded surrogates.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out = b;
        return 1;
    }
    out = c;
    return len;
}

// Appends one decoded character under the ID3 text rules; false at a
// terminator that ends the text.
bool Put(std::string& out, char32_t c, bool stopAtNul) {
    if (c == 0 && stopAtNul) return false;
    // Dropping CR and expanding LF means that both LF and CR LF input come out as one CR LF.
    if (c == '\r') return true;
    if (c == '\n') {
        out += "\r\n";
        return true;
    }
    AppendUtf8(out, c);
    return true;
}

std::string Utf16ToText(const uint8_t* data, size_t count, bool bigEndian, bool stopAtNul) {
    std::string out;
    // An odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < count; i += 2) {
        char32_t u = bigEndian ? (char32_t{data[i]} << 8) | data[i + 1]
                               : (char32_t{data[i + 1]} << 8) | data[i];
        // A high surrogate is joined with a following low one; an unpaired surrogate passes
        // through, and AppendUtf8 turns it into U+FFFD. For example, D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < count) {
            const char32_t lo = bigEndian ? (char32_t{data[i + 2]} << 8) | data[i + 3]
                                          : (char32_t{data[i + 3]} << 8) | data[i + 2];
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (!Put(out, u, stopAtNul)) break;
    }
    return out;
}

}  // namespace

std::optional<int64_t> TerminatedLength(const uint8_t* data, int64_t count, int encoding) {
    if (encoding == kUtf16Bom || encoding == kUtf16BE) {
        // Only units at even offsets are checked, so a zero high byte followed by the zero low
        // byte of the next unit is not a terminator. The length returned includes the two
        // terminator bytes.
        for (int64_t i = 0; i + 1 < count; i += 2)
            if (data[i] == 0 && data[i + 1] == 0) return i + 2;
        return std::nullopt;
    }
    // memchr is not called when count is zero or negative.
    const void* nul = count > 0 ? std::memchr(data, 0, static_cast<size_t>(count)) : nullptr;
    if (!nul) return std::nullopt;
    return static_cast<const uint8_t*>(nul) - data + 1;
}

std::string BytesToText(const uint8_t* data, int64_t count, int encoding, bool stopAtNul) {
    if (count <= 0) return {};
    const size_t n = static_cast<size_t>(count);
    std::string out;
    switch (encoding) {
        case kLatin1:
            for (size_t i = 0; i < n; ++i)
                if (!Put(out, data[i], stopAtNul)) break;
            return out;
        case kUtf8:
            for (size_t i = 0; i < n;) {
                char32_t c;
                i += DecodeOne(data, n, i, c);
                if (!Put(out, c, stopAtNul)) break;
            }
            return out;
        case kUtf16Bom:
        case kUtf16BE: {
            // The byte-order mark decides; without one, encoding 1 is taken as
            // little-endian (what most writers without a mark meant) and 2 as
            // big-endian, as ID3v2.4 defines it.
            bool bigEndian = encoding == kUtf16BE;
            size_t start = 0;
            if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
                bigEndian = false, start = 2;
            } else if (n >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
                bigEndian = true, start = 2;
            }
            // A byte-order mark, when present, is skipped and not decoded as a character.
            return Utf16ToText(data + start, n - start, bigEndian, stopAtNul);
        }
        default:
            return {};
    }
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    // One char32_t per byte is the most the decoding can produce.
    out.reserve(text.size());
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        i += DecodeOne(data, text.size(), i, c);
        out += c;
    }
    return out;
}

size_t CharCount(std::string_view text) {
    return DecodeUtf8(text).size();
}

std::string FirstChars(std::string_view text, size_t n) {
    std::string out;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    // n counts characters, not bytes. Malformed bytes are re-encoded as UTF-8, so the result can
    // be longer than the matching prefix of the input.
    for (size_t i = 0; i < text.size() && n > 0; --n) {
        char32_t c;
        i += DecodeOne(data, text.size(), i, c);
        AppendUtf8(out, c);
    }
    return out;
}

size_t TextToBytes(std::string_view text, size_t maxLen, uint8_t* dest, bool addNul) {
    const std::u32string chars = DecodeUtf8(text);
    size_t n = chars.size();
    // A maxLen of 0, or one above the character count, keeps every character. dest must hold n
    // bytes, plus one more when addNul is set.
    if (maxLen > 0 && maxLen <= n) n = maxLen;
    for (size_t i = 0; i < n; ++i)
        dest[i] = chars[i] <= 0xFF ? static_cast<uint8_t>(chars[i]) : '?';
    if (addNul) dest[n++] = 0;
    return n;
}

std::string_view TrimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    // An empty or all-blank text gives an empty view.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void AppendUtf16(std::vector<uint8_t>& out, std::u32string_view chars) {
    // Every output begins with the little-endian byte-order mark FF FE.
    out.push_back(0xFF);
    out.push_back(0xFE);
    const auto unit = [&out](char32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (char32_t c : chars) {
        if (c >= 0x10000) {
            // A character above U+FFFF becomes a surrogate pair; for example, U+1F600 becomes D83D
            // DE00.
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
}

}  // namespace id3
