// Damaged and hostile tags: every one is read without a crash or a hang, keeps
// what could be read before the damage, and can be overwritten by a good tag.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "id3/id3v2_writer.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

const Bytes kGood23 = Frame23("TPE1", Latin1Text("Good"));
const Bytes kGood24 = Frame24("TPE1", Latin1Text("Good"));

struct HostileCase {
    const char* name;
    Bytes bytes;         // the start of the file; audio follows
    bool found;          // what ReadID3v2 returns
    std::string artist;  // what it reads
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileTagTest : public ::testing::TestWithParam<HostileCase> {
  protected:
    TempDir dir;
    std::string path = dir.File("song.mp3");
};

TEST_P(HostileTagTest, ReadsWhatItCanThenTakesANewTag) {
    const HostileCase& c = GetParam();
    WriteAll(path, Cat({c.bytes, Audio(500)}));
    alarm(20);  // a hang fails the run instead of blocking it
    id3::ID3Tag tag;
    EXPECT_EQ(id3::ReadID3v2(path, tag), c.found);
    EXPECT_EQ(tag.Artist, c.artist);
    alarm(0);

    id3::ID3Tag fresh;
    fresh.Artist = "Fresh";
    fresh.Comment = "New";
    const id3::Outcome v2 = id3::WriteID3v2(path, fresh);
    ASSERT_TRUE(v2) << v2.Reason();
    const id3::Outcome v1 = id3::WriteID3v1(path, fresh);
    ASSERT_TRUE(v1) << v1.Reason();
    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v2(path, back));
    EXPECT_EQ(back, fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileTagTest,
    ::testing::Values(
        // Tag size FF FF FF FF breaks the 7-bit rule: a plain 4 GiB, far past the end.
        HostileCase{"TagSizeTopBits",
                    Cat({S("ID3"), B({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), kGood23}), true, "Good"},
        HostileCase{"TagSizePastEnd", Cat({Header(3, 0, 0x0FFFFFFF), kGood23}), true, "Good"},
        HostileCase{"ZeroSizeTag", Header(3, 0, 0), true, ""},
        HostileCase{"ZeroSizeTagWithFooterFlag", Header(4, 0x10, 0), true, ""},
        // Extended header sizes far beyond the tag.
        HostileCase{"ExtHeaderHuge23",
                    Cat({Header(3, 0x40, 40), B({0xFF, 0xFF, 0xFF, 0xFF}), kGood23, Zeros(10)}),
                    true, ""},
        HostileCase{
            "ExtHeaderHuge24",
            Cat({Header(4, 0x40, 40), B({0x7F, 0x7F, 0x7F, 0x7F, 1, 0x40}), kGood24, Zeros(10)}),
            true, ""},
        HostileCase{"ExtHeaderInEmptyTag", Header(4, 0x40, 0), true, ""},
        // Frame sizes of FF FF FF FF after a good frame.
        HostileCase{
            "FrameSizeAllOnes23",
            Tag(3, Cat({kGood23, S("TIT2"), B({0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), Latin1Text("x")})),
            true, "Good"},
        HostileCase{"FrameSizeAllOnes24",
                    Tag(4, Cat({kGood24, S("TIT2"), B({0xFF, 0xFF, 0xFF, 0xFF, 0, 0x03}),
                                Latin1Text("x")})),
                    true, "Good"},
        // A frame shorter than its grouping byte and data-length indicator.
        HostileCase{"PrefixLongerThanFrame",
                    Tag(4, Cat({kGood24, S("TIT2"), SyncSafe32(2), B({0, 0x43}), B({0xFF, 0x00})})),
                    true, "Good"},
        // Comment and URL frames too short for their own fields.
        HostileCase{
            "ShortCommentAndUrl",
            Tag(3, Cat({kGood23, Frame23("COMM", B({1})), Frame23("COMM", B({1, 'e', 'n'})),
                        Frame23("COMM", B({1, 'e', 'n', 'g', 0xFF})), Frame23("WXXX", B({1})),
                        Frame23("WXXX", B({1, 0xFF, 0xFE, 'a'}))})),
            true, "Good"},
        // UTF-16 with an odd byte count and lone surrogates.
        HostileCase{
            "BrokenUtf16",
            Tag(3, Cat({Frame23("TIT2", B({1, 0xFF, 0xFE, 0x00, 0xD8, 0x41})),
                        Frame23("TALB", B({1, 0xFF, 0xFE, 0x00, 0xDC, 0x00, 0xD8})), kGood23})),
            true, "Good"},
        // Whole-tag unsynchronisation over a tag that claims 4 GiB.
        HostileCase{"UnsyncHugeTag",
                    Cat({S("ID3"), B({3, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}), kGood23,
                         B({0xFF, 0x00, 0xFF})}),
                    true, "Good"},
        // ID3v2.2 frames cut short or running past the tag.
        HostileCase{"V22HeaderCut",
                    Tag(2, Cat({Frame22("TP1", Latin1Text("Good")), S("TT2"), B({0})})), true,
                    "Good"},
        HostileCase{"V22FramePastTag",
                    Tag(2, Cat({Frame22("TP1", Latin1Text("Good")), S("TT2"), B({0xFF, 0xFF, 0xFF}),
                                B({0})})),
                    true, "Good"},
        HostileCase{"V22TagCutByEndOfFile",
                    Cat({Header(2, 0, 5000), Frame22("TP1", Latin1Text("Good")), S("TT")}), true,
                    "Good"},
        // SEEK far past the end of the file, and a SEEK too short to hold a value.
        HostileCase{"SeekPastEnd",
                    Tag(4, Cat({kGood24, Frame24("SEEK", B({0xFF, 0xFF, 0xFF, 0xFF}))})), true,
                    "Good"},
        HostileCase{"SeekTooShort", Tag(4, Cat({kGood24, Frame24("SEEK", B({0, 1}))})), true,
                    "Good"},
        // "ID3" and nothing else.
        HostileCase{"OnlyTheMark", S("ID3"), true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A footer at the end that claims more than the file holds, or points at
// bytes that are no tag.
TEST(HostileFooter, EndsQuietly) {
    TempDir dir;
    const std::string path = dir.File("song.mp3");
    id3::ID3Tag tag;
    tag.Artist = "untouched";

    WriteAll(path, Cat({Audio(300), S("3DI"), B({4, 0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF})}));
    EXPECT_FALSE(id3::ReadID3v2(path, tag));
    EXPECT_EQ(tag.Artist, "untouched");

    // A 20-byte tag claimed before the footer, where there is only audio.
    WriteAll(path, Cat({Audio(300), S("3DI"), B({4, 0, 0x10}), SyncSafe32(20)}));
    id3::ReadID3v2(path, tag);
    EXPECT_EQ(tag.Artist, "untouched");
}

}  // namespace
