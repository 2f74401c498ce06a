// Writing ID3v2.3 tags: frame bytes, tag sizes on the padding grid, in-place
// reuse of the old tag's space and growth of the file.

#include "id3/id3v2_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

// Header of a tag as this writer makes it: version 2.3, no flags.
Bytes Header23(uint32_t size) {
    return Header(3, 0, size);
}

class ID3v2WriterTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.File("song.mp3");
};

TEST_F(ID3v2WriterTest, FiveCharacterArtistOnUntaggedFile) {
    const Bytes audio = Audio(1000);
    WriteAll(path, audio);
    id3::ID3Tag tag;
    tag.Artist = "ABCDE";
    ASSERT_TRUE(id3::WriteID3v2(path, tag));

    const Bytes want = Cat({
        S("ID3"), B({0x03, 0x00}), B({0x00}),   // "ID3", version 2.3.0, flags 0
        B({0x00, 0x00, 0x10, 0x00}),            // size 2048, sync-safe
        S("TPE1"), B({0, 0, 0, 7}), B({0, 0}),  // artist frame, plain size 7, flags
        B({0x00}), S("ABCDE"), B({0x00}),       //   ISO-8859-1, text, terminator
        Zeros(2058 - 27),                       // padding up to 2058 bytes
        audio,                                  // the old file, unchanged
    });
    EXPECT_EQ(ReadAll(path), want);
}

TEST(NewTagSize, PaddingGrid) {
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 2058},    {17, 2058},   {1023, 2058}, {1024, 4106},
        {2047, 4106}, {2048, 4106}, {3071, 4106}, {3072, 6154},
    };
    for (const auto& [frames, total] : cases) EXPECT_EQ(id3::NewTagSize(frames), total) << frames;
}

// The same grid through whole writes: an artist frame of L bytes (10 header,
// encoding, text, terminator) on a file without a tag.
TEST_F(ID3v2WriterTest, GrowthFollowsTheGrid) {
    const std::pair<int, int64_t> cases[] = {
        {1023, 2058}, {1024, 4106}, {2048, 4106}, {3072, 6154}};
    const Bytes audio = Audio(700);
    for (const auto& [frames, total] : cases) {
        SCOPED_TRACE(frames);
        WriteAll(path, audio);
        id3::ID3Tag tag;
        tag.Artist = std::string(static_cast<size_t>(frames - 12), 'a');
        ASSERT_TRUE(id3::WriteID3v2(path, tag));
        const Bytes file = ReadAll(path);
        ASSERT_EQ(static_cast<int64_t>(file.size()), total + 700);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 10),
                  Header23(static_cast<uint32_t>(total - 10)));
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + total));
    }
}

struct FrameCase {
    const char* name;
    std::string id;
    std::string text;
    Bytes frame;  // empty: no frame
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, Bytes) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(id3::FrameBytes(c.id, c.text), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameTest,
    ::testing::Values(
        FrameCase{"Text", "TIT2", "ABCDE",
                  Cat({S("TIT2"), B({0, 0, 0, 7, 0, 0}), B({0}), S("ABCDE"), B({0})})},
        // Spaces are written as held; only a blank text gives no frame.
        FrameCase{"TextWithSpaces", "TALB", " a ",
                  Cat({S("TALB"), B({0, 0, 0, 5, 0, 0}), B({0}), S(" a "), B({0})})},
        FrameCase{"LineBreak", "TCOP", "a\r\nb",
                  Cat({S("TCOP"), B({0, 0, 0, 6, 0, 0}), B({0}), S("a\r\nb"), B({0})})},
        // Comment: encoding, language "eng", empty description, text.
        FrameCase{
            "Comment", "COMM", "Hello",
            Cat({S("COMM"), B({0, 0, 0, 11, 0, 0}), B({0}), S("eng"), B({0}), S("Hello"), B({0})})},
        // URL: encoding, empty description, URL.
        FrameCase{"Url", "WXXX", "http://a",
                  Cat({S("WXXX"), B({0, 0, 0, 11, 0, 0}), B({0, 0}), S("http://a"), B({0})})},
        // Outside ISO-8859-1: UTF-16 with BOM (U+6771 is 71 67), 2-byte terminator.
        FrameCase{"TextUtf16", "TPE1", "\xE6\x9D\xB1",
                  Cat({S("TPE1"), B({0, 0, 0, 7, 0, 0}), B({1, 0xFF, 0xFE, 0x71, 0x67, 0, 0})})},
        FrameCase{"CommentUtf16", "COMM", "\xE6\x9D\xB1",
                  Cat({S("COMM"), B({0, 0, 0, 14, 0, 0}), B({1}), S("eng"),
                       B({0xFF, 0xFE, 0, 0}),                 // empty description
                       B({0xFF, 0xFE, 0x71, 0x67, 0, 0})})},  // text
        // ISO-8859-1 characters above 127 stay in encoding 0.
        FrameCase{"TextLatin1High", "TPE1", "\xC3\xA9",
                  Cat({S("TPE1"), B({0, 0, 0, 3, 0, 0}), B({0, 0xE9, 0})})},
        // A URL holds ISO-8859-1 only; other characters are percent-escaped.
        FrameCase{
            "UrlNonLatin1", "WXXX", "http://x/\xE6\x9D\xB1",
            Cat({S("WXXX"), B({0, 0, 0, 21, 0, 0}), B({0, 0}), S("http://x/%E6%9D%B1"), B({0})})},
        FrameCase{"Blank", "TPE1", "   ", Bytes{}}, FrameCase{"Empty", "TPE1", "", Bytes{}},
        FrameCase{"NotARecordFrame", "APIC", "x", Bytes{}}),
    [](const auto& info) { return std::string(info.param.name); });

// An old tag of 4106 bytes with a picture; the new frames take 500 bytes.
TEST_F(ID3v2WriterTest, ReusesTheOldTagInPlace) {
    const Bytes oldFrames =
        Cat({Frame23("TPE1", Latin1Text("Old")), Frame23("TALB", Latin1Text("Gone")),
             Frame23("APIC", Cat({B({0}), S("image/png"), B({0, 3, 0}), Bytes(400, 0x89)}))});
    const Bytes oldTag = Tag(3, oldFrames, 4096 - oldFrames.size());
    ASSERT_EQ(oldTag.size(), 4106u);
    const Bytes audio = Audio(5000);
    WriteAll(path, Cat({oldTag, audio}));

    id3::ID3Tag tag;
    tag.Artist = std::string(488, 'n');  // frame of 10 + 1 + 488 + 1 = 500 bytes
    ASSERT_TRUE(id3::WriteID3v2(path, tag));

    const Bytes want = Cat({Header23(4096), S("TPE1"), Plain32(490), B({0, 0}),
                            Latin1Text(tag.Artist), Zeros(4106 - 510), audio});
    EXPECT_EQ(ReadAll(path), want);
    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v2(path, back));
    EXPECT_EQ(back, tag);
}

// The old tag is reused when it holds the frames and the header: L + 10
// bytes fit, L + 9 do not.
TEST_F(ID3v2WriterTest, ReuseBoundary) {
    id3::ID3Tag tag;
    tag.Artist = "ABCDE";  // L = 17
    const Bytes frame = Cat({S("TPE1"), Plain32(7), B({0, 0}), Latin1Text("ABCDE")});
    const Bytes audio = Audio(300);

    WriteAll(path, Cat({Header23(17), Zeros(17), audio}));  // 27 bytes: reused
    ASSERT_TRUE(id3::WriteID3v2(path, tag));
    EXPECT_EQ(ReadAll(path), Cat({Header23(17), frame, audio}));

    WriteAll(path, Cat({Header23(16), Zeros(16), audio}));  // 26 bytes: moved
    ASSERT_TRUE(id3::WriteID3v2(path, tag));
    EXPECT_EQ(ReadAll(path), Cat({Header23(2048), frame, Zeros(2048 - 17), audio}));
}

// A 2.4 footer is part of the old tag's space and becomes padding.
TEST_F(ID3v2WriterTest, OldFooterIsCountedAndBecomesPadding) {
    const Bytes frames = Frame24("TPE1", Latin1Text("Old artist"));
    const uint32_t size = static_cast<uint32_t>(frames.size() + 30);
    const Bytes oldTag = Cat({Header(4, 0x10, size), frames, Zeros(30),       // header, body
                              S("3DI"), B({4, 0, 0x10}), SyncSafe32(size)});  // footer
    const Bytes audio = Audio(300);
    WriteAll(path, Cat({oldTag, audio}));

    id3::ID3Tag tag;
    tag.Title = "T";
    ASSERT_TRUE(id3::WriteID3v2(path, tag));
    const Bytes want = Cat({Header23(size + 10), Frame23("TIT2", Latin1Text("T")),
                            Zeros(oldTag.size() - 10 - 13), audio});
    EXPECT_EQ(ReadAll(path), want);
}

// Footers exist in ID3v2.4 only (ID3v2.4 main structure, section 3.4): in a
// header of another version the footer flag claims nothing, and the 10 bytes
// after the body are audio, kept as they are.
TEST_F(ID3v2WriterTest, FooterFlagOutsideVersion24ClaimsNoAudio) {
    const Bytes audio = Audio(300);
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        WriteAll(path, Cat({Header(version, 0x10, 40), Zeros(40), audio}));
        id3::ID3Tag tag;
        tag.Title = "T";
        ASSERT_TRUE(id3::WriteID3v2(path, tag));
        const Bytes frame = Frame23("TIT2", Latin1Text("T"));
        EXPECT_EQ(ReadAll(path), Cat({Header23(40), frame, Zeros(40 - frame.size()), audio}));
    }
}

TEST_F(ID3v2WriterTest, GrowthDropsOldFramesAndKeepsID3v1Last) {
    // 69 bytes: too small for the new frames
    const Bytes oldTag = Tag(
        3, Cat({Frame23("TIT2", Latin1Text("Old")),
                Frame23("APIC", Cat({B({0}), S("image/jpeg"), B({0, 3, 0}), Bytes(20, 0xD8)}))}));
    ASSERT_EQ(oldTag.size(), 69u);
    const Bytes audio = Audio(3000);
    const Bytes v1 = Cat({S("TAG"), S("v1 title"), Zeros(116), B({17})});
    WriteAll(path, Cat({oldTag, audio, v1}));

    id3::ID3Tag tag;
    tag.Artist = std::string(60, 'n');
    tag.Genre = "rock";
    ASSERT_TRUE(id3::WriteID3v2(path, tag));
    const Bytes file = ReadAll(path);
    const Bytes frames =
        Cat({Frame23("TPE1", Latin1Text(tag.Artist)),
             Frame23("TCON", Latin1Text("(17)Rock"))});  // genre as reference and name
    EXPECT_EQ(file, Cat({Header23(2048), frames, Zeros(2048 - frames.size()), audio, v1}));
    EXPECT_FALSE(Contains(file, "APIC"));

    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v2(path, back));
    id3::ID3Tag want;
    want.Artist = tag.Artist;
    want.Genre = "Rock";
    EXPECT_EQ(back, want);
    id3::ID3Tag v1back;
    ASSERT_TRUE(id3::ReadID3v1(path, v1back));
    EXPECT_EQ(v1back.Title, "v1 title");
}

TEST_F(ID3v2WriterTest, EveryFieldRoundTripsIncludingNonLatin1) {
    WriteAll(path, Audio(400));
    id3::ID3Tag tag;
    tag.Artist = "Bj\xC3\xB6rk";             // ISO-8859-1: encoding 0
    tag.Album = "\xE6\x9D\xB1\xE4\xBA\xAC";  // CJK: encoding 1
    tag.Title = "Song \xF0\x9F\x8E\xB5";     // outside the BMP: a surrogate pair
    tag.Year = "2004";
    tag.Genre = "Jazz (live)";                                  // not a listed name: as typed
    tag.Comment = "line one\r\nline \xCE\xB4\xCF\x8D\xCE\xBF";  // Greek, with a line break
    tag.Track = "3/12";
    tag.EncodedBy = "enc";
    tag.URL = "http://example.org/a";
    tag.Copyright = "(c) 2004";
    tag.Composer = "Comp";
    tag.OriginalArtist = "Orig";
    for (const id3::TagField& field : id3::kTagFields)  // each one has its value here
        ASSERT_FALSE((tag.*field.member).empty()) << field.name;
    ASSERT_TRUE(id3::WriteID3v2(path, tag));
    const Bytes file = ReadAll(path);
    // TALB: frame header, then encoding 1 and the little-endian byte-order mark
    EXPECT_TRUE(Contains(file, std::string("TALB\0\0\0\x09\0\0\x01\xFF\xFE", 13)));

    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v2(path, back));
    EXPECT_EQ(back, tag);
}

TEST_F(ID3v2WriterTest, BlankRecord) {
    const Bytes audio = Audio(500);
    WriteAll(path, audio);
    id3::ID3Tag blank;
    blank.Title = "   ";
    // No tag and nothing to write: the file is left alone.
    ASSERT_TRUE(id3::WriteID3v2(path, blank));
    EXPECT_EQ(ReadAll(path), audio);

    // An old tag is emptied in place.
    WriteAll(path, Cat({Tag(3, Frame23("TPE1", Latin1Text("Old")), 50), audio}));
    ASSERT_TRUE(id3::WriteID3v2(path, blank));
    EXPECT_EQ(ReadAll(path), Cat({Header23(65), Zeros(65), audio}));
    id3::ID3Tag back;
    back.Artist = "stale";
    EXPECT_TRUE(id3::ReadID3v2(path, back));
    EXPECT_EQ(back, id3::ID3Tag{});
}

TEST_F(ID3v2WriterTest, WritingTwiceGivesTheSameFile) {
    WriteAll(path, Cat({Tag(3, Frame23("TPE1", Latin1Text("Old"))), Audio(800)}));
    id3::ID3Tag tag;
    tag.Artist = "Artist";
    tag.Comment = "Comment";
    tag.URL = "http://a";
    ASSERT_TRUE(id3::WriteID3v2(path, tag));  // grows
    const Bytes once = ReadAll(path);
    ASSERT_TRUE(id3::WriteID3v2(path, tag));  // in place
    EXPECT_EQ(ReadAll(path), once);
}

// A header whose size runs past the end of the file is damage, not space to
// reuse: the new tag goes in front and every old byte is kept.
TEST_F(ID3v2WriterTest, DamagedOldTagIsNotOverwritten) {
    // A size past the end, and a size byte with its top bit set ("00 00 00
    // 8a" would read as 138 plain bytes, well inside the file).
    const Bytes sizePastTheEnd = Header23(0x0FFFFFFF);
    const Bytes topBitSize = Cat({S("ID3"), B({3, 0, 0, 0, 0, 0, 0x8a})});
    for (const Bytes& header : {sizePastTheEnd, topBitSize}) {
        const Bytes old = Cat({header, Audio(200)});
        WriteAll(path, old);
        id3::ID3Tag tag;
        tag.Artist = "ABCDE";
        ASSERT_TRUE(id3::WriteID3v2(path, tag));
        const Bytes file = ReadAll(path);
        ASSERT_EQ(file.size(), 2058 + old.size());
        EXPECT_TRUE(std::equal(old.begin(), old.end(), file.begin() + 2058));
    }
}

// A header whose size ran past the end of the file before the ID3v1 pass of
// a run appended a block: the declared end now lies in that block, and the
// tag is damage still. Writing over it would destroy the new block.
TEST_F(ID3v2WriterTest, SizePastTheEndStaysDamageAfterAnID3v1BlockIsAppended) {
    const Bytes audio = Audio(1000);
    for (uint32_t overrun : {1u, 14u, 118u, 127u, 128u}) {
        SCOPED_TRACE(overrun);
        const Bytes old = Cat({Header23(static_cast<uint32_t>(audio.size()) + overrun), audio});
        WriteAll(path, old);
        id3::ID3Tag v1;
        v1.Title = "v1 title";
        ASSERT_TRUE(id3::WriteID3v1(path, v1));
        const Bytes block = ReadAll(path);
        ASSERT_EQ(block.size(), old.size() + 128);

        id3::ID3Tag tag;
        tag.Title = "T";
        const disk::Outcome written = id3::WriteID3v2(path, tag);
        ASSERT_TRUE(written) << written.Reason();
        // The new tag in front; the old bytes and the ID3v1 block, last, kept.
        const Bytes file = ReadAll(path);
        const Bytes frame = Frame23("TIT2", Latin1Text("T"));
        EXPECT_EQ(file, Cat({Header23(2048), frame, Zeros(2048 - frame.size()), block}));
        id3::ID3Tag back;
        ASSERT_TRUE(id3::ReadID3v1(path, back));
        EXPECT_EQ(back.Title, "v1 title");
    }
}

}  // namespace
