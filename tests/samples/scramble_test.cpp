// The scrambling of the stored sample list: exact bytes at the wrap-around
// edges and at the key's end, and round trips of every code and of texts far
// longer than any fixed-width counter would allow.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "samples/sample_list.h"

namespace {

using samples::kScrambleKey;
using samples::ScrambleText;
using samples::UnscrambleText;

std::string Bytes(std::initializer_list<int> codes) {
    std::string out;
    for (int code : codes) out.push_back(static_cast<char>(code));
    return out;
}

// Codes 1 to 255, `times` over. 255 and 8 share no factor, so from the
// second pass on every code meets every position of the 8-byte key.
std::string EveryCode(int times) {
    std::string out;
    for (int t = 0; t < times; ++t)
        for (int code = 1; code <= 255; ++code) out.push_back(static_cast<char>(code));
    return out;
}

struct Pair {
    const char* what;
    std::string plain;
    std::string key;
    std::string scrambled;
};

TEST(ScrambleText, GivesExactBytesAtTheEdgesAndCyclesTheKey) {
    // 'q' is 113: the first key byte meets the first text byte.
    const Pair pairs[] = {
        {"sum 114 stays", Bytes({1}), "q", Bytes({114})},
        {"sum exactly 255 stays", Bytes({142}), "q", Bytes({255})},
        {"sum 256 wraps to 1", Bytes({143}), "q", Bytes({1})},
        {"sum 368 wraps to 113", Bytes({255}), "q", Bytes({113})},
        {"empty text", "", std::string(kScrambleKey), ""},
        // q u i l l f e n = 113 117 105 108 108 102 101 110; the ninth
        // byte takes the first key byte again.
        {"key wraps after its 8th byte", "AAAAAAAAAA", std::string(kScrambleKey),
         Bytes({178, 182, 170, 173, 173, 167, 166, 175, 178, 182})},
        {"a short key wraps as soon", "AAA", "ab", Bytes({162, 163, 162})},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(ScrambleText(p.plain, p.key), p.scrambled) << p.what;
        // Backwards the same pairs meet the other edges: 255 - 113 stays,
        // 113 - 113 = 0 takes 255 back, 1 - 113 does too.
        EXPECT_EQ(UnscrambleText(p.scrambled, p.key), p.plain) << p.what;
    }
}

TEST(ScrambleText, EveryCodeAtEveryKeyPositionRoundTripsAndNeverBecomesZero) {
    const std::string plain = EveryCode(9);
    const std::string scrambled = ScrambleText(plain, kScrambleKey);
    ASSERT_EQ(scrambled.size(), plain.size());
    // A zero byte is the one code the settings file could not keep.
    EXPECT_EQ(scrambled.find('\0'), std::string::npos);
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(UnscrambleText(scrambled, kScrambleKey), plain);
}

TEST(ScrambleText, TextsFarBeyond32767BytesRoundTripAndYieldAsTheyGo) {
    const std::string plain = EveryCode(1000);  // 255,000 bytes
    int scrambleYields = 0;
    int unscrambleYields = 0;
    const std::string scrambled = ScrambleText(plain, kScrambleKey, [&] { ++scrambleYields; });
    const std::string back = UnscrambleText(scrambled, kScrambleKey, [&] { ++unscrambleYields; });
    EXPECT_TRUE(back == plain) << "the long text did not come back unchanged";
    // Some yielding, but not once per byte.
    for (int yields : {scrambleYields, unscrambleYields}) {
        EXPECT_GT(yields, 0);
        EXPECT_LT(yields, static_cast<int>(plain.size() / 1000));
    }
    // The key keeps cycling far into the text: byte 100,000 is at position 0.
    EXPECT_EQ(static_cast<unsigned char>(scrambled[100000]),
              (static_cast<unsigned char>(plain[100000]) + 113 - 1) % 255 + 1);
}

TEST(ScrambleText, EmptyKeyIsRefused) {
    EXPECT_THROW(ScrambleText("a", ""), std::invalid_argument);
    EXPECT_THROW(UnscrambleText("a", ""), std::invalid_argument);
}

}  // namespace
