// The ID3v2 tag header and footer: what is taken where their bytes enter,
// and how much of a file a tag takes.

#include "id3/id3v2_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_files.h"

namespace {

using namespace testfiles;

struct ParseCase {
    const char* name;
    Bytes bytes;
    std::optional<id3::ID3v2Header> header;  // none: not taken
    bool readable = true;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseHeaderTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHeaderTest, TakesWhatIsWellFormed) {
    const ParseCase& c = GetParam();
    const std::optional<id3::ID3v2Header> header = id3::ParseHeader(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(header.has_value(), c.header.has_value());
    if (!header) return;
    EXPECT_EQ(header->version, c.header->version);
    EXPECT_EQ(header->flags, c.header->flags);
    EXPECT_EQ(header->bodySize, c.header->bodySize);
    EXPECT_EQ(header->Readable(), c.readable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHeaderTest,
    ::testing::Values(
        ParseCase{"Version22", Header(2, 0, 100), id3::ID3v2Header{2, 0, 100}},
        ParseCase{"Version23Flags", Header(3, 0xC0, 0x0FFFFFFF),
                  id3::ID3v2Header{3, 0xC0, 0x0FFFFFFF}},
        // "ID3", 4.0, footer flag, sync-safe 01 02 03 04
        ParseCase{"Version24", Cat({S("ID3"), B({4, 0, 0x10, 1, 2, 3, 4})}),
                  id3::ID3v2Header{4, 0x10, (1 << 21) | (2 << 14) | (3 << 7) | 4}},
        // A version the frames of which no reader knows has a size still.
        ParseCase{"Version5", Header(5, 0, 16), id3::ID3v2Header{5, 0, 16}, false},
        ParseCase{"Version1", Header(1, 0, 16), id3::ID3v2Header{1, 0, 16}, false},
        // A size byte at or above 0x80 is damage, not a plain number.
        ParseCase{"SizeTopBit", Cat({S("ID3"), B({3, 0, 0, 0, 0, 0, 0x8A})}), std::nullopt},
        ParseCase{"Short", Cat({S("ID3"), B({3, 0, 0, 0, 0, 0})}), std::nullopt},  // 9 bytes
        ParseCase{"FooterMark", Cat({S("3DI"), B({4, 0, 0x10}), SyncSafe32(16)}), std::nullopt},
        ParseCase{"LowerCaseMark", Cat({S("id3"), B({3, 0, 0}), SyncSafe32(16)}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFooter, TakesTheFooterMarkOnly) {
    const Bytes footer = Cat({S("3DI"), B({4, 0, 0x10}), SyncSafe32(300)});
    const std::optional<id3::ID3v2Header> parsed = id3::ParseFooter(footer.data(), footer.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->version, 4);
    EXPECT_EQ(parsed->bodySize, 300);
    const Bytes header = Header(4, 0x10, 300);
    EXPECT_FALSE(id3::ParseFooter(header.data(), header.size()));
}

TEST(HasHeaderMark, ThreeBytesAreEnough) {
    EXPECT_TRUE(id3::HasHeaderMark(S("ID3").data(), 3));
    EXPECT_FALSE(id3::HasHeaderMark(S("ID3").data(), 2));
    EXPECT_FALSE(id3::HasHeaderMark(S("TAG").data(), 3));
}

// Footers exist in ID3v2.4 only (ID3v2.4 main structure, section 3.4); the
// flag in another version's header claims no bytes.
TEST(ID3v2Header, FooterCountsInVersion24Only) {
    struct Case {
        int version;
        uint8_t flags;
        int64_t tagSize;
    };
    const Case cases[] = {{4, 0x10, 120}, {4, 0x00, 110}, {4, 0xEF, 110},
                          {2, 0x10, 110}, {3, 0x10, 110}, {5, 0x10, 110}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " flags " << int{c.flags});
        const id3::ID3v2Header header{c.version, c.flags, 100};
        EXPECT_EQ(header.TagSize(), c.tagSize);
        EXPECT_EQ(header.FooterSize(), c.tagSize - 110);
    }
}

TEST(PutHeader, WritesWhatParseHeaderTakes) {
    Bytes bytes(10, 0xAA);
    id3::PutHeader({3, 0, 2048}, bytes.data());
    EXPECT_EQ(bytes, Cat({S("ID3"), B({3, 0, 0}), B({0, 0, 0x10, 0})}));  // 2048 sync-safe
    const std::optional<id3::ID3v2Header> back = id3::ParseHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bodySize, 2048);
}

}  // namespace
