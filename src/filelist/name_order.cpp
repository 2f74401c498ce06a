#include "filelist/name_order.h"

#include <cstdint>

namespace filelist {

namespace {

// A byte that begins no UTF-8 character stands for itself above every code
// point, so a name of another system's code page still has a fixed place.
constexpr char32_t kStrayByte = 0x110000;

// The lower-case letter of the alphabets whose upper and lower case differ
// by one fixed distance: Latin-1, Greek, Cyrillic.
char32_t Fold(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Decodes the character at `i` of `s` and moves past it.
char32_t Next(std::string_view s, size_t& i) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(s[at]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0                 ? (lead <= 0xEF ? 3 : 0)
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 0;
    if (length == 0 || i + length > s.size()) return kStrayByte + byte(i++);
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return kStrayByte + byte(i++);
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms and surrogates are no characters either.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return kStrayByte + byte(i++);
    i += length;
    return c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Compares the runs of digits that begin at `i` and `j` by value and moves
// past them: less than 0 when a's is smaller.
int CompareNumbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    const size_t startA = i, startB = j;
    while (i < a.size() && IsDigit(a[i])) ++i;
    while (j < b.size() && IsDigit(b[j])) ++j;
    // Without leading zeros, the longer run is the larger number.
    if (i - startA != j - startB) return i - startA < j - startB ? -1 : 1;
    return a.substr(startA, i - startA).compare(b.substr(startB, j - startB));
}

}  // namespace

bool NameBefore(std::string_view a, std::string_view b) {
    // Names of one folder often share a long start ("Track 0"): the bytes
    // they share compare equal, but from the start of the character, and of
    // the run of digits, that the first difference falls in.
    size_t same = 0;
    while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
    while (same > 0 && ((static_cast<uint8_t>(a[same - 1]) & 0x80) || IsDigit(a[same - 1]))) --same;
    size_t i = same, j = same;
    while (i < a.size() && j < b.size()) {
        const auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[j]);
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            if (const int order = CompareNumbers(a, i, b, j); order != 0) return order < 0;
        } else if (x < 0x80 && y < 0x80) {
            const char32_t fx = Fold(x), fy = Fold(y);
            if (fx != fy) return fx < fy;
            ++i, ++j;
        } else {
            const char32_t fx = Fold(Next(a, i)), fy = Fold(Next(b, j));
            if (fx != fy) return fx < fy;
        }
    }
    if (i < a.size() || j < b.size()) return j < b.size();  // a prefix comes first
    return a < b;
}

}  // namespace filelist
