// The ID3v2 tag header and footer: what is taken where their bytes enter,
// and how much of a file a tag takes.

#include "id3/id3v2_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "disk/file.h"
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

// The space a new tag may take: the whole old tag, unless its size is damage.
struct SpaceCase {
    const char* name;
    Bytes bytes;
    int64_t space;
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
    *os << c.name;
}

class TagSpaceTest : public ::testing::TestWithParam<SpaceCase> {
  protected:
    TempDir dir;
    std::string path = dir.File("song.mp3");
};

TEST_P(TagSpaceTest, IsTheOldTagUnlessItsSizeIsDamage) {
    const SpaceCase& c = GetParam();
    WriteAll(path, c.bytes);
    disk::File file;
    ASSERT_TRUE(file.Open(path, disk::File::Access::Read));
    EXPECT_EQ(id3::TagSpaceAtStart(file), c.space);
    // The same from the first bytes, read already.
    const Bytes head(c.bytes.begin(), c.bytes.begin() + std::min<size_t>(c.bytes.size(), 4096));
    EXPECT_EQ(id3::TagSpaceAtStart(file, head.data(), head.size()), c.space);
}

const Bytes kID3v1 = Cat({S("TAG"), Zeros(125)});

INSTANTIATE_TEST_SUITE_P(
    Table, TagSpaceTest,
    ::testing::Values(
        SpaceCase{"NoTag", Audio(100), 0},
        SpaceCase{"Version23", Cat({Header(3, 0, 40), Zeros(40), Audio(10)}), 50},
        // the footer flag counts in 2.4 only
        SpaceCase{"Version24Footer", Cat({Header(4, 0x10, 40), Zeros(50), Audio(10)}), 60},
        SpaceCase{"Version23FooterFlag", Cat({Header(3, 0x10, 40), Zeros(50)}), 50},
        SpaceCase{"Version5FooterFlag", Cat({Header(5, 0x10, 40), Zeros(50)}), 50},
        SpaceCase{"PastTheEnd", Cat({Header(3, 0, 400), Zeros(40)}), 0},
        SpaceCase{"FooterPastTheEnd", Cat({Header(4, 0x10, 40), Zeros(45)}), 0},
        SpaceCase{"SizeTopBit", Cat({S("ID3"), B({3, 0, 0, 0, 0, 0, 0x8A}), Zeros(200)}), 0},
        SpaceCase{"UpToTheID3v1Block", Cat({Header(3, 0, 40), Zeros(40), kID3v1}), 50},
        SpaceCase{"IntoTheID3v1Block", Cat({Header(3, 0, 41), Zeros(40), kID3v1}), 0},
        // without an ID3v1 block, the last 128 bytes may be the tag's
        SpaceCase{"IntoTheLast128Bytes", Cat({Header(3, 0, 200), Zeros(200)}), 210},
        SpaceCase{"ShortFile", S("ID3"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
