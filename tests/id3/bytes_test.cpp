// Size codings and text conversions shared by the ID3v1 and ID3v2 code.

#include "id3/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

using testfiles::B;
using testfiles::Bytes;

// One row of the size tables: four bytes, most significant first, and whether they are read or
// written with 7 bits per byte or with all 8.
struct SizeCase {
    Bytes bytes;
    bool syncSafe;
    uint32_t value;
};

// Names the parameter in test output, so a failing row shows as, for example, "257 sync-safe"
// rather than as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.value << (c.syncSafe ? " sync-safe" : " plain");
}

class ReadSize32Test : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ReadSize32Test, Decodes) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(id3::ReadSize32(c.bytes.data(), c.syncSafe), c.value);
}

// With 7-bit coding, 00 00 02 01 gives 2*128+1 = 257, while plain coding gives 2*256+1 = 513.
// Likewise 00 00 10 00 gives 16*128 = 2048, and four 0x7F bytes give 0x0FFFFFFF, the 28-bit
// maximum.
INSTANTIATE_TEST_SUITE_P(Table, ReadSize32Test,
                         ::testing::Values(SizeCase{B({0x00, 0x00, 0x02, 0x01}), true, 257},
                                           SizeCase{B({0x00, 0x00, 0x02, 0x01}), false, 513},
                                           SizeCase{B({0x00, 0x00, 0x10, 0x00}), true, 2048},
                                           SizeCase{B({0x7F, 0x7F, 0x7F, 0x7F}), true, 0x0FFFFFFF},
                                           // A top bit anywhere breaks the 7-bit rule: read plain.
                                           SizeCase{B({0x00, 0x00, 0x00, 0xFF}), true, 255},
                                           SizeCase{B({0x80, 0x00, 0x00, 0x01}), true, 0x80000001},
                                           SizeCase{B({0xFF, 0xFF, 0xFF, 0xFF}), true, 0xFFFFFFFF},
                                           SizeCase{B({0xFF, 0xFF, 0xFF, 0xFF}), false,
                                                    0xFFFFFFFF}));

// Where a tag's header states its size: a byte at or above 0x80 is no size.
TEST(ReadStrictSyncSafe32, RefusesATopBit) {
    // Unlike ReadSize32, this has no plain fallback: the same 00 00 02 01 decodes to 257.
    EXPECT_EQ(id3::ReadStrictSyncSafe32(B({0x00, 0x00, 0x02, 0x01}).data()), 257u);
    EXPECT_EQ(id3::ReadStrictSyncSafe32(B({0x7F, 0x7F, 0x7F, 0x7F}).data()), 0x0FFFFFFFu);
    // A set top bit in the first byte, the last byte or every byte yields nullopt instead of a
    // plain reading.
    for (const Bytes& bytes : {B({0x80, 0, 0, 0}), B({0, 0, 0, 0x80}), B({0xFF, 0xFF, 0xFF, 0xF0})})
        EXPECT_EQ(id3::ReadStrictSyncSafe32(bytes.data()), std::nullopt);
}

class WriteSize32Test : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WriteSize32Test, EncodesAndReadsBack) {
    const SizeCase& c = GetParam();
    // The buffer starts as 0xAA, so a byte the writer leaves unset shows up as a mismatch.
    Bytes out(4, 0xAA);
    id3::WriteSize32(c.value, c.syncSafe, out.data());
    EXPECT_EQ(out, c.bytes);
    // Reading the written bytes back must restore the value, which ties WriteSize32 to ReadSize32
    // for every row.
    EXPECT_EQ(id3::ReadSize32(out.data(), c.syncSafe), c.value);
}

// In the 4086 row, 0x1F*128 + 0x76 = 3968 + 118. No sync-safe row holds a value above 0x0FFFFFFF.
INSTANTIATE_TEST_SUITE_P(Table, WriteSize32Test,
                         ::testing::Values(SizeCase{B({0x00, 0x00, 0x02, 0x01}), true, 257},
                                           SizeCase{B({0x00, 0x00, 0x01, 0x01}), false, 257},
                                           SizeCase{B({0x00, 0x00, 0x10, 0x00}), true, 2048},
                                           SizeCase{B({0x00, 0x00, 0x1F, 0x76}), true, 4086},
                                           SizeCase{B({0x7F, 0x7F, 0x7F, 0x7F}), true, 0x0FFFFFFF},
                                           SizeCase{B({0x12, 0x34, 0x56, 0x78}), false, 0x12345678},
                                           SizeCase{B({0xFF, 0xFF, 0xFF, 0xFE}), false,
                                                    0xFFFFFFFE}));

// In these rows, encoding 0 is ISO-8859-1, 1 is UTF-16 with an optional byte order mark, 2 is
// big-endian UTF-16 and 3 is UTF-8. Encoding 4 yields an empty string.
struct TextCase {
    const char* name;
    Bytes bytes;
    int encoding;
    // When true, the text ends at the first NUL. When false, the NUL is kept in the output.
    bool stopAtNul;
    std::string text;  // UTF-8
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class BytesToTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(BytesToTextTest, Decodes) {
    const TextCase& c = GetParam();
    // The count is signed, so the negative counts in NonPositiveCountIsEmpty reach the function
    // unchanged.
    EXPECT_EQ(id3::BytesToText(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.encoding,
                               c.stopAtNul),
              c.text);
}

// In the surrogate row, 0x10000 + (0x3C << 10) + (0xDFB5 - 0xDC00) = 0x1F3B5. Without a byte order
// mark, UTF-16 is read little-endian, and a trailing lone byte is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, BytesToTextTest,
    ::testing::Values(
        // CR is dropped, LF becomes CR LF, in every encoding.
        TextCase{"Latin1LineBreaks", B({0x41, 0x0D, 0x0A, 0x42}), 0, true, "A\r\nB"},
        TextCase{"Utf16LineBreaks", B({0xFF, 0xFE, 0x41, 0, 0x0D, 0, 0x0A, 0, 0x42, 0}), 1, true,
                 "A\r\nB"},
        TextCase{"Latin1StopsAtNul", B({0x41, 0x00, 0x42}), 0, true, "A"},
        TextCase{"Latin1KeepsNul", B({0x41, 0x00, 0x42}), 0, false, std::string("A\0B", 3)},
        TextCase{"Latin1HighByte", B({0xE9, 0xFF}), 0, true, "\xC3\xA9\xC3\xBF"},
        TextCase{"Utf8", B({0x41, 0xC3, 0xA9, 0xE6, 0x9D, 0xB1, 0x00, 0x42}), 3, true,
                 "A\xC3\xA9\xE6\x9D\xB1"},
        // A byte that is not valid UTF-8 still shows, as ISO-8859-1.
        TextCase{"Utf8Malformed", B({0x41, 0xE9, 0x42}), 3, true,
                 "A\xC3\xA9"
                 "B"},
        // UTF-16 with a little-endian mark: "AB", terminator, "C".
        TextCase{"Utf16LeBom", B({0xFF, 0xFE, 0x41, 0, 0x42, 0, 0, 0, 0x43, 0}), 1, true, "AB"},
        TextCase{"Utf16LeBomKeepsNul", B({0xFF, 0xFE, 0x41, 0, 0, 0, 0x43, 0}), 1, false,
                 std::string("A\0C", 3)},
        TextCase{"Utf16BeBom", B({0xFE, 0xFF, 0, 0x41, 0, 0x42}), 1, true, "AB"},
        // U+00E9 and U+6771 little-endian.
        TextCase{"Utf16NonLatin1", B({0xFF, 0xFE, 0xE9, 0x00, 0x71, 0x67}), 1, true,
                 "\xC3\xA9\xE6\x9D\xB1"},
        // U+1F3B5 as the surrogate pair D83C DFB5.
        TextCase{"Utf16SurrogatePair", B({0xFF, 0xFE, 0x3C, 0xD8, 0xB5, 0xDF}), 1, true,
                 "\xF0\x9F\x8E\xB5"},
        TextCase{"Utf16NoBomIsLittleEndian", B({0x41, 0x00, 0x42, 0x00}), 1, true, "AB"},
        TextCase{"Utf16OddByteIgnored", B({0xFF, 0xFE, 0x41, 0x00, 0x42}), 1, true, "A"},
        TextCase{"Utf16BE", B({0x00, 0x41, 0x67, 0x71, 0x00, 0x00, 0x00, 0x42}), 2, true,
                 "A\xE6\x9D\xB1"},
        TextCase{"UnknownEncoding", B({0x41, 0x42}), 4, true, ""},
        TextCase{"Empty", B({}), 0, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero or negative count gives an empty string even though the buffer holds a byte.
TEST(BytesToText, NonPositiveCountIsEmpty) {
    const uint8_t data[] = {0x41};
    EXPECT_EQ(id3::BytesToText(data, 0, 0, true), "");
    EXPECT_EQ(id3::BytesToText(data, -5, 0, true), "");
}

struct ToBytesCase {
    const char* name;
    std::string text;
    // A limit of 0 stores the whole text, as the rows with 0 show. Any other limit caps the number
    // of characters stored.
    size_t maxLen;
    // When true, a single 0 byte follows the stored characters and is counted in the returned
    // length: "ABCDE" cut to 3 returns 4.
    bool addNul;
    Bytes stored;
};

void PrintTo(const ToBytesCase& c, std::ostream* os) {
    *os << c.name;
}

class TextToBytesTest : public ::testing::TestWithParam<ToBytesCase> {};

TEST_P(TextToBytesTest, StoresAndLeavesTheRest) {
    const ToBytesCase& c = GetParam();
    // The buffer is 16 bytes of 0xAA, so every row must store fewer than 16 bytes for dest[n] to
    // stay in range.
    Bytes dest(16, 0xAA);
    const size_t n = id3::TextToBytes(c.text, c.maxLen, dest.data(), c.addNul);
    ASSERT_EQ(n, c.stored.size());
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + static_cast<long>(n)), c.stored);
    // Nothing is padded beyond what is stored.
    EXPECT_EQ(dest[n], 0xAA);
}

// Each character in ISO-8859-1 becomes one byte, so the two-byte "é" becomes 0xE9. Characters
// outside ISO-8859-1 become 0x3F. CR and LF pass through unchanged, unlike BytesToText, which
// drops CR and expands LF.
INSTANTIATE_TEST_SUITE_P(
    Table, TextToBytesTest,
    ::testing::Values(
        ToBytesCase{"CutWithNul", "ABCDE", 3, true, B({0x41, 0x42, 0x43, 0x00})},
        ToBytesCase{"EmptyText", "", 0, false, B({})},
        ToBytesCase{"LimitAboveLength", "ABC", 5, false, B({0x41, 0x42, 0x43})},
        // The limit counts characters, not UTF-8 bytes.
        ToBytesCase{"Latin1Characters", "\xC3\xA9\xC3\xA9x", 2, false, B({0xE9, 0xE9})},
        ToBytesCase{"OutsideLatin1IsQuestionMark",
                    "\xE6\x9D\xB1"
                    "A",
                    0, true, B({0x3F, 0x41, 0x00})},
        ToBytesCase{"LineBreakBytesAsHeld", "a\r\nb", 0, false, B({0x61, 0x0D, 0x0A, 0x62})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
