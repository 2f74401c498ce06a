/*
 * Implements the reversible key shift as one loop, ShiftBytes, which walks the text while cycling
 * through the key. ScrambleText and UnscrambleText only supply the add or subtract rule. Both
 * rules wrap at 255, so values stay within 1 to 255.
 */
#include "samples/scramble.h"

#include <stdexcept>

namespace samples {

namespace {

// Often enough for a responsive window, rarely enough to cost nothing.
constexpr std::size_t kBytesPerYield = 4096;

// Codes run 1 to 255 rather than 0 to 255, so a shift of 255 is a full turn.
constexpr int kCodeTurn = 255;

template <typename Shift>
std::string ShiftBytes(std::string_view text, std::string_view key,
                       const std::function<void()>& yield, Shift shift) {
    // An empty key would make the modulo below divide by zero.
    if (key.empty()) throw std::invalid_argument("The scrambling key is empty");
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int c = static_cast<unsigned char>(text[i]);
        const int q = static_cast<unsigned char>(key[position]);
        // The key repeats: with a 3-byte key the positions run 0, 1, 2, 0, 1, …
        position = (position + 1) % key.size();
        out.push_back(static_cast<char>(static_cast<unsigned char>(shift(c, q))));
        // Runs after every 4096th byte, never before the first.
        if (yield && (i + 1) % kBytesPerYield == 0) yield();
    }
    return out;
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key,
                         const std::function<void()>& yield) {
    return ShiftBytes(text, key, yield, [](int c, int q) {
        const int v = c + q;
        // Example: c 200 and q 100 give 300, wrapped to 45; unscrambling gives 45 - 100 = -55,
        // plus 255 = 200.
        return v > kCodeTurn ? v - kCodeTurn : v;
    });
}

std::string UnscrambleText(std::string_view text, std::string_view key,
                           const std::function<void()>& yield) {
    return ShiftBytes(text, key, yield, [](int c, int q) {
        const int v = c - q;
        return v < 1 ? v + kCodeTurn : v;
    });
}

}  // namespace samples
