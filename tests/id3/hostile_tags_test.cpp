// Damaged and hostile tags: every one is read without a crash or a hang, keeps
// what could be read before the damage, and can be overwritten by a good tag.

#include <fcntl.h>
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
    const disk::Outcome v2 = id3::WriteID3v2(path, fresh);
    ASSERT_TRUE(v2) << v2.Reason();
    const disk::Outcome v1 = id3::WriteID3v1(path, fresh);
    ASSERT_TRUE(v1) << v1.Reason();
    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v2(path, back));
    EXPECT_EQ(back, fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileTagTest,
    ::testing::Values(
        // A tag size with a byte at or above 0x80 is no sync-safe size: the
        // tag is found and nothing of it is read, even where the bytes as a
        // plain number (4 GiB; 138) would have led to its frames.
        HostileCase{"TagSizeTopBits",
                    Cat({S("ID3"), B({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), kGood23}), true, ""},
        HostileCase{"TagSizeOneTopBit", Cat({S("ID3"), B({3, 0, 0, 0, 0, 0, 0x8A}), kGood23}), true,
                    ""},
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
        // Whole-tag unsynchronisation over a tag that claims 256 MiB.
        HostileCase{"UnsyncHugeTag",
                    Cat({S("ID3"), B({3, 0, 0x80, 0x7F, 0x7F, 0x7F, 0x7F}), kGood23,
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

// A file of `size` bytes that holds `pieces` (offset, bytes) and zeros
// elsewhere, sparse: the zeros take no disk.
void WriteSparse(const std::string& path, int64_t size,
                 std::initializer_list<std::pair<int64_t, Bytes>> pieces) {
    WriteAll(path, {});
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const auto& [offset, bytes] : pieces)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A tag size with its top bit set ends the parse at the header: nothing of
// the 4 GiB it would declare as a plain number is read.
TEST(HugeTags, TopBitSizeOnA4GiBFileReadsNothing) {
    TempDir dir;
    const std::string path = dir.File("huge.mp3");
    WriteSparse(path, (int64_t{4} << 30) + 4096,
                {{0, Cat({S("ID3"), B({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0}), kGood23})}});
    alarm(20);  // a hang fails the run instead of blocking it
    id3::ID3Tag tag;
    tag.Artist = "untouched";
    EXPECT_TRUE(id3::ReadID3v2(path, tag));
    EXPECT_EQ(tag.Artist, "untouched");
    alarm(0);
}

// A legal tag of 200 MiB, mostly one picture frame: the frames before and
// after it are read, with and without the tag-wide unsynchronisation of
// ID3v2.3 (which is undone as the bytes stream past).
TEST(HugeTags, FramesAroundAHugeFrameAreRead) {
    TempDir dir;
    const std::string path = dir.File("big.mp3");
    const int64_t tagSize = int64_t{200} << 20;
    const Bytes title = Frame23("TIT2", Latin1Text("Before"));
    const int64_t pictureSize = int64_t{150} << 20;
    const Bytes pictureHeader = Cat({S("APIC"), Plain32(pictureSize), B({0, 0})});
    const int64_t after =
        10 + static_cast<int64_t>(title.size() + pictureHeader.size()) + pictureSize;
    for (int flags : {0x00, 0x80}) {
        SCOPED_TRACE(flags ? "unsynchronised" : "plain");
        WriteSparse(
            path, tagSize + 10 + 4096,
            {{0, Cat({Header(3, flags, static_cast<uint32_t>(tagSize)), title, pictureHeader})},
             {after, Frame23("TPE1", Latin1Text("After"))}});
        id3::ID3Tag tag;
        ASSERT_TRUE(id3::ReadID3v2(path, tag));
        EXPECT_EQ(tag.Title, "Before");
        EXPECT_EQ(tag.Artist, "After");
    }
}

// A text frame longer than kMaxValueBytes gives the value of its first
// kMaxValueBytes bytes; the frames after it are read.
TEST(HugeTags, ValueOfAnOversizedFrameIsCut) {
    TempDir dir;
    const std::string path = dir.File("long.mp3");
    const Bytes frames = Cat({Frame23("TIT2", Cat({B({0}), Bytes(id3::kMaxValueBytes + 100, 'x')})),
                              Frame23("TPE1", Latin1Text("After"))});
    WriteAll(path, Cat({Tag(3, frames), Audio(100)}));
    id3::ID3Tag tag;
    ASSERT_TRUE(id3::ReadID3v2(path, tag));
    EXPECT_EQ(tag.Title, std::string(id3::kMaxValueBytes - 1, 'x'));  // after the encoding byte
    EXPECT_EQ(tag.Artist, "After");
}

}  // namespace
