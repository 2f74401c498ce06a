// Reading ID3v2.2, 2.3 and 2.4 tags into the record.

#include "id3/id3v2_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "id3/bytes.h"
#include "support/mutagen.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

class ID3v2ReaderTest : public ::testing::Test {
  protected:
    // Writes `bytes` followed by some audio and reads the file's ID3v2 tag.
    bool Read(const Bytes& bytes, id3::ID3Tag& tag) {
        WriteAll(path, Cat({bytes, Audio(300)}));
        return id3::ReadID3v2(path, tag);
    }

    TempDir dir;
    std::string path = dir.File("song.mp3");
};

TEST_F(ID3v2ReaderTest, Version23FillsOnlyItsFieldsAndClearsTheRest) {
    const Bytes tag = Cat({
        S("ID3"), B({3, 0}), B({0x00}), SyncSafe32(60),  // header: v2.3, no flags, size 60
        S("TPE1"), Plain32(7), B({0, 0}),                // artist frame, 7 bytes
        B({0x00}), S("Artist"),                          //   ISO-8859-1, no terminator
        S("TIT2"), Plain32(7), B({0, 0}),                // title frame, 7 bytes
        B({0x00}), S("Title"), B({0x00}),                //   ISO-8859-1, terminated
        Zeros(26),                                       // padding
    });
    id3::ID3Tag record;
    record.Album = "stale";
    ASSERT_TRUE(Read(tag, record));
    id3::ID3Tag want;
    want.Artist = "Artist";
    want.Title = "Title";
    EXPECT_EQ(record, want);
}

TEST_F(ID3v2ReaderTest, Version22ThreeCharacterFrames) {
    const Bytes tag = Cat({
        S("ID3"), B({2, 0, 0}), SyncSafe32(51),  // header: v2.2, size 51
        S("TP1"), B({0, 0, 4}), B({0}),
        S("Art"),                                    // artist: 3-byte size 4
        S("TT2"), B({0, 0, 6}), Latin1Text("Tune"),  // title
        S("TCO"), B({0, 0, 6}), Latin1Text("(17)"),  // genre reference
        S("COM"), B({0, 0, 9}),                      // comment: 9 bytes
        B({0}),   S("eng"),     B({0}),
        S("Hey"), B({0}),  //   encoding, language, "" description, text
        Zeros(2),          // padding
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(tag, record));
    EXPECT_EQ(record.Artist, "Art");
    EXPECT_EQ(record.Title, "Tune");
    EXPECT_EQ(record.Genre, "Rock");
    EXPECT_EQ(record.Comment, "Hey");
}

TEST_F(ID3v2ReaderTest, EveryRecordFrameOfVersion23) {
    const Bytes frames = Cat({
        Frame23("TPE1", Latin1Text("Artist")),
        Frame23("TALB", Latin1Text("Album")),
        Frame23("TIT2", Latin1Text("Title")),
        Frame23("TYER", Latin1Text("1999")),
        Frame23("TCON", Latin1Text("(RX)")),
        Frame23("TRCK", Latin1Text("3/12")),
        Frame23("TENC", Latin1Text("Enc")),
        Frame23("TCOP", Latin1Text("Copy")),
        Frame23("TCOM", Latin1Text("Comp")),
        Frame23("TOPE", Latin1Text("Orig")),
        // WXXX: ISO-8859-1, description "d", URL
        Frame23("WXXX", Cat({B({0}), S("d"), B({0}), S("http://x.example/")})),
        // COMM: ISO-8859-1, language, no description, text
        Frame23("COMM", Cat({B({0}), S("eng"), B({0}), S("Note")})),
        // Frames that fill nothing must be passed over.
        Frame23("APIC", Cat({B({0}), S("image/png"), B({0, 3, 0}), Bytes(40, 0x89)})),
        Frame23("TXXX", Latin1Text("other")),
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(3, frames, 20), record));
    EXPECT_EQ(record.Artist, "Artist");
    EXPECT_EQ(record.Album, "Album");
    EXPECT_EQ(record.Title, "Title");
    EXPECT_EQ(record.Year, "1999");
    EXPECT_EQ(record.Genre, "Remix");
    EXPECT_EQ(record.Track, "3/12");
    EXPECT_EQ(record.EncodedBy, "Enc");
    EXPECT_EQ(record.Copyright, "Copy");
    EXPECT_EQ(record.Composer, "Comp");
    EXPECT_EQ(record.OriginalArtist, "Orig");
    EXPECT_EQ(record.URL, "http://x.example/");
    EXPECT_EQ(record.Comment, "Note");
    for (const id3::TagField& field : id3::kTagFields)  // each one had its frame here
        EXPECT_FALSE((record.*field.member).empty()) << field.name;
}

TEST_F(ID3v2ReaderTest, TextEncodingsAndFirstValueOnly) {
    const Bytes frames = Cat({
        // UTF-16 with BOM: "Bj" U+00F6 "rk", terminator
        Frame24("TPE1", B({1, 0xFF, 0xFE, 'B', 0, 'j', 0, 0xF6, 0, 'r', 0, 'k', 0, 0, 0})),
        // UTF-16BE: U+6771 U+4EAC
        Frame24("TALB", B({2, 0x67, 0x71, 0x4E, 0xAC})),
        // UTF-8 list of two values: only the first is read
        Frame24("TIT2", Cat({B({3}), S("Caf\xC3\xA9"), B({0}), S("Second")})),
        // TDRC with a full date gives the year
        Frame24("TDRC", Latin1Text("2004-05-06")),
        // line break inside a value
        Frame24("TCOP", Latin1Text("a\r\nb\nc")),
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(4, frames, 10), record));
    EXPECT_EQ(record.Artist, "Bj\xC3\xB6rk");
    EXPECT_EQ(record.Album, "\xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(record.Title, "Caf\xC3\xA9");
    EXPECT_EQ(record.Year, "2004");
    EXPECT_EQ(record.Copyright, "a\r\nb\r\nc");
}

struct CommentCase {
    const char* name;
    Bytes body;
};

void PrintTo(const CommentCase& c, std::ostream* os) {
    *os << c.name;
}

class CommentTest : public ID3v2ReaderTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(CommentTest, SkipsLanguageAndDescription) {
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(3, Frame23("COMM", GetParam().body), 10), record));
    EXPECT_EQ(record.Comment, "Hello");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommentTest,
    ::testing::Values(
        // encoding 0, language, description "d" + 00, text "Hello"
        CommentCase{"Latin1", Cat({B({0}), S("eng"), S("d"), B({0}), S("Hello")})},
        // encoding 1, language, description BOM "d" 00 00, text BOM "Hello" 00 00
        CommentCase{"Utf16", Cat({B({1}), S("eng"), B({0xFF, 0xFE, 'd', 0, 0, 0}),
                                  B({0xFF, 0xFE, 'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0, 0})})},
        // encoding 1 with a description of a character whose low byte is 0
        // (U+0100): the terminator is found on a unit boundary only
        CommentCase{"Utf16ZeroLowByte",
                    Cat({B({1}), S("eng"), B({0xFF, 0xFE, 0x00, 0x01, 0, 0}),
                         B({0xFF, 0xFE, 'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0})})},
        // encoding 3, empty description
        CommentCase{"Utf8EmptyDescription", Cat({B({3}), S("eng"), B({0}), S("Hello"), B({0})})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ID3v2ReaderTest, LastOfRepeatedFramesWins) {
    const Bytes frames = Cat({
        Frame23("COMM", Cat({B({0}), S("eng"), B({0}), S("first")})),
        Frame23("TPE1", Latin1Text("one")),
        Frame23("COMM", Cat({B({0}), S("eng"), B({0}), S("second")})),
        Frame23("TPE1", Latin1Text("two")),
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(3, frames), record));
    EXPECT_EQ(record.Comment, "second");
    EXPECT_EQ(record.Artist, "two");
}

// Players put machine comments ("iTunNORM", "iTunSMPB": hex numbers, each
// with a description) beside the user's comment, which has none.
struct CommentChoiceCase {
    const char* name;
    Bytes tag;
    std::string comment;
};

void PrintTo(const CommentChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

// A comment frame body: ISO-8859-1, "eng", the description, the text.
Bytes CommentBody(std::string_view description, std::string_view text) {
    return Cat({B({0}), S("eng"), S(description), B({0}), S(text)});
}

class CommentChoiceTest : public ID3v2ReaderTest,
                          public ::testing::WithParamInterface<CommentChoiceCase> {};

TEST_P(CommentChoiceTest, LastWithoutDescriptionElseLast) {
    id3::ID3Tag record;
    ASSERT_TRUE(Read(GetParam().tag, record));
    EXPECT_EQ(record.Comment, GetParam().comment);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommentChoiceTest,
    ::testing::Values(
        CommentChoiceCase{"UserFirst23",
                          Tag(3, Cat({Frame23("COMM", CommentBody("", "Mine")),
                                      Frame23("COMM", CommentBody("iTunNORM", " 00000A2B")),
                                      Frame23("COMM", CommentBody("iTunSMPB", " 00000000"))})),
                          "Mine"},
        CommentChoiceCase{"UserLast23",
                          Tag(3, Cat({Frame23("COMM", CommentBody("iTunNORM", " 00000A2B")),
                                      Frame23("COMM", CommentBody("", "Mine"))})),
                          "Mine"},
        CommentChoiceCase{"TwoWithoutDescription23",
                          Tag(3, Cat({Frame23("COMM", CommentBody("", "First")),
                                      Frame23("COMM", CommentBody("iTunNORM", " 00000A2B")),
                                      Frame23("COMM", CommentBody("", "Second"))})),
                          "Second"},
        CommentChoiceCase{"AllDescribed23",
                          Tag(3, Cat({Frame23("COMM", CommentBody("a", "First")),
                                      Frame23("COMM", CommentBody("b", "Second"))})),
                          "Second"},
        // UTF-16: an empty description is a byte-order mark and the terminator.
        CommentChoiceCase{"Utf16EmptyDescription23",
                          Tag(3, Cat({Frame23("COMM", Cat({B({1}), S("eng"), B({0xFF, 0xFE, 0, 0}),
                                                           B({0xFF, 0xFE, 'M', 0, 'e', 0, 0, 0})})),
                                      Frame23("COMM", CommentBody("iTunNORM", " 00000A2B"))})),
                          "Me"},
        CommentChoiceCase{"UserFirst24",
                          Tag(4, Cat({Frame24("COMM", CommentBody("", "Mine")),
                                      Frame24("COMM", CommentBody("iTunSMPB", " 00000000"))})),
                          "Mine"},
        CommentChoiceCase{"UserFirst22",
                          Tag(2, Cat({Frame22("COM", CommentBody("", "Mine")),
                                      Frame22("COM", CommentBody("iTunNORM", " 00000A2B"))})),
                          "Mine"}),
    [](const auto& info) { return std::string(info.param.name); });

// Comment frames that cannot be decoded. Each is passed over: it neither
// blanks the user's comment nor counts as one, as mutagen reads it too.
struct DamagedCommentCase {
    const char* name;
    int version;
    Bytes frame;  // header included, as some of the damage is in its flags
};

void PrintTo(const DamagedCommentCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedCommentTest : public ::testing::TestWithParam<DamagedCommentCase> {};

TEST_P(DamagedCommentTest, IsPassedOver) {
    const DamagedCommentCase& c = GetParam();
    auto comm = [&](const Bytes& body) {
        return c.version == 2 ? Frame22("COM", body)
                              : (c.version == 3 ? Frame23 : Frame24)("COMM", body, 0);
    };
    struct Layout {
        const char* what;
        Bytes frames;
        std::string comment;
    };
    const Layout layouts[] = {
        {"after the user's comment", Cat({comm(CommentBody("", "Mine")), c.frame}), "Mine"},
        {"before the user's comment", Cat({c.frame, comm(CommentBody("", "Mine"))}), "Mine"},
        {"after a machine comment", Cat({comm(CommentBody("iTunNORM", " 0A")), c.frame}), " 0A"},
        {"alone", c.frame, ""},
    };
    TempDir dir;
    std::vector<std::string> paths;
    for (const Layout& layout : layouts) {
        paths.push_back(dir.File(std::to_string(paths.size()) + ".mp3"));
        WriteAll(paths.back(), Cat({Tag(c.version, layout.frames, 10), Audio(300)}));
        id3::ID3Tag record;
        record.Comment = "stale";
        ASSERT_TRUE(id3::ReadID3v2(paths.back(), record)) << layout.what;
        EXPECT_EQ(record.Comment, layout.comment) << layout.what;
    }

    const testsupport::MutagenRead read = testsupport::ReadWithMutagen(paths);
    if (!read.available) GTEST_SKIP() << "python3 with mutagen is not available";
    ASSERT_EQ(read.files.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const nlohmann::json& v2 = read.files[i]["v2"];
        ASSERT_TRUE(v2.is_object()) << layouts[i].what << ": " << read.files[i].dump();
        EXPECT_EQ(v2["comment"], layouts[i].comment) << layouts[i].what;
        EXPECT_EQ(v2["comments"].size(), layouts[i].comment.empty() ? 0u : 1u) << layouts[i].what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedCommentTest,
    ::testing::Values(
        // the text encoding byte names no encoding
        DamagedCommentCase{"UnknownEncoding", 3,
                           Frame23("COMM", Cat({B({4}), S("eng"), B({0}), S("Junk")}))},
        DamagedCommentCase{"Encoding255", 4,
                           Frame24("COMM", Cat({B({0xFF}), S("eng"), B({0}), S("Junk")}))},
        DamagedCommentCase{"UnknownEncoding22", 2,
                           Frame22("COM", Cat({B({9}), S("eng"), B({0}), S("Junk")}))},
        // compressed or encrypted: not text as it stands
        DamagedCommentCase{"Compressed23", 3, Frame23("COMM", CommentBody("", "Junk"), 0x80)},
        DamagedCommentCase{"Encrypted23", 3, Frame23("COMM", CommentBody("", "Junk"), 0x40)},
        DamagedCommentCase{"Compressed24", 4, Frame24("COMM", CommentBody("", "Junk"), 0x08)},
        DamagedCommentCase{"Encrypted24", 4, Frame24("COMM", CommentBody("", "Junk"), 0x04)},
        // shorter than encoding, language and the description's terminator
        DamagedCommentCase{"Empty", 3, Frame23("COMM", {})},
        DamagedCommentCase{"EncodingOnly", 3, Frame23("COMM", B({0}))},
        DamagedCommentCase{"ShortLanguage", 3, Frame23("COMM", Cat({B({0}), S("en")}))},
        DamagedCommentCase{"NoTerminator", 4, Frame24("COMM", Cat({B({0}), S("eng")}))},
        DamagedCommentCase{"HalfUtf16Terminator", 3,
                           Frame23("COMM", Cat({B({1}), S("eng"), B({0})}))},
        // a description that never ends leaves no text
        DamagedCommentCase{"UnterminatedDescription", 3,
                           Frame23("COMM", Cat({B({0}), S("eng"), S("Junk")}))}),
    [](const auto& info) { return std::string(info.param.name); });

// The other frames of the record alike: one that cannot be decoded does not
// replace the value of the frame before it.
TEST_F(ID3v2ReaderTest, UndecodableFramesKeepEarlierValues) {
    const Bytes frames = Cat({
        Frame23("TIT2", Latin1Text("Title")),
        Frame23("TIT2", Cat({B({4}), S("Junk")})),  // unknown encoding
        Frame23("TALB", Latin1Text("Album")),
        Frame23("TALB", Latin1Text("Zip"), 0x80),  // compressed
        Frame23("TCON", Latin1Text("(17)")), Frame23("TCON", Latin1Text("(8)"), 0x40),  // encrypted
        Frame23("WXXX", Cat({B({0}), B({0}), S("http://x.example/")})),
        Frame23("WXXX", Cat({B({7}), B({0}), S("junk")})),  // unknown encoding
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(3, frames, 10), record));
    EXPECT_EQ(record.Title, "Title");
    EXPECT_EQ(record.Album, "Album");
    EXPECT_EQ(record.Genre, "Rock");
    EXPECT_EQ(record.URL, "http://x.example/");
}

// Many ID3v2.4 writers stored plain frame sizes. A plain 256 (00 00 01 00)
// reads sync-safe as 128, which lands inside the text, not on a frame id.
TEST_F(ID3v2ReaderTest, Version24PlainSizesAreRepaired) {
    const std::string longTitle(255, 'x');
    const Bytes frames = Cat({
        S("TIT2"),
        Plain32(256),
        B({0, 0}),
        B({0}),
        S(longTitle),  // plain size 256
        S("TPE1"),
        Plain32(6),
        B({0, 0}),
        Latin1Text("Band"),
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(4, frames, 10), record));
    EXPECT_EQ(record.Title, longTitle);
    EXPECT_EQ(record.Artist, "Band");
}

// The same 256-byte frame with a proper sync-safe size (00 00 02 00) is read
// sync-safe, not plain.
TEST_F(ID3v2ReaderTest, Version24SyncSafeFrameSizes) {
    const std::string longTitle(255, 'x');
    const Bytes frames = Cat({
        S("TIT2"),
        B({0, 0, 2, 0}),
        B({0, 0}),
        B({0}),
        S(longTitle),
        Frame24("TPE1", Latin1Text("Band")),
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(4, frames, 10), record));
    EXPECT_EQ(record.Title, longTitle);
    EXPECT_EQ(record.Artist, "Band");
}

TEST_F(ID3v2ReaderTest, Version23WholeTagUnsynchronisation) {
    // After the tag's unsynchronisation is undone the frame is
    // TIT2, size 5: 00 'a' FF 'b' 00. In the file each FF is followed by an
    // inserted 00.
    const Bytes body = Cat({
        S("TIT2"), Plain32(5), B({0, 0}), B({0, 'a', 0xFF, 0x00, 'b', 0}), S("TPE1"), Plain32(3),
        B({0, 0}), B({0, 0xFF, 0x00, 0xFF, 0x00}),  // value FF FF
    });
    const Bytes tag =
        Cat({Header(3, 0x80, static_cast<uint32_t>(body.size() + 8)), body, Zeros(8)});
    id3::ID3Tag record;
    ASSERT_TRUE(Read(tag, record));
    EXPECT_EQ(record.Title,
              "a\xC3\xBF"
              "b");
    EXPECT_EQ(record.Artist, "\xC3\xBF\xC3\xBF");
}

TEST_F(ID3v2ReaderTest, Version24FrameUnsynchronisationAndPrefixes) {
    const Bytes frames = Cat({
        // unsynchronised frame (flag 0x02): stored size 5 holds 00 'a' FF 00 'b'
        S("TIT2"),
        SyncSafe32(5),
        B({0, 0x02}),
        B({0, 'a', 0xFF, 0x00, 'b'}),
        // grouping identity (0x40) and data-length indicator (0x01): 5 bytes
        // before the content
        S("TPE1"),
        SyncSafe32(11),
        B({0, 0x41}),
        B({0x07}),
        SyncSafe32(6),
        Latin1Text("Band"),
        // compressed (0x08): passed over even though bytes are there
        S("TALB"),
        SyncSafe32(10),
        B({0, 0x08}),
        SyncSafe32(6),
        Latin1Text("Zip"),
        B({0}),
    });
    id3::ID3Tag record;
    record.Album = "stale";
    ASSERT_TRUE(Read(Tag(4, frames, 10), record));
    EXPECT_EQ(record.Title,
              "a\xC3\xBF"
              "b");
    EXPECT_EQ(record.Artist, "Band");
    EXPECT_EQ(record.Album, "");
}

TEST_F(ID3v2ReaderTest, Version23CompressedAndGroupedFrames) {
    const Bytes frames = Cat({
        Frame23("TALB", Latin1Text("Zip"), 0x80),                     // compressed
        Frame23("TCOP", Latin1Text("Secret"), 0x40),                  // encrypted
        Frame23("TPE1", Cat({B({0x05}), Latin1Text("Band")}), 0x20),  // group byte first
    });
    id3::ID3Tag record;
    ASSERT_TRUE(Read(Tag(3, frames, 10), record));
    EXPECT_EQ(record.Album, "");
    EXPECT_EQ(record.Copyright, "");
    EXPECT_EQ(record.Artist, "Band");
}

TEST_F(ID3v2ReaderTest, ExtendedHeaders) {
    const Bytes frame = Frame23("TPE1", Latin1Text("Band"));
    // ID3v2.3: plain size 6 not counting itself, flags 00 00, padding size
    const Bytes ext23 = Cat({Plain32(6), B({0, 0}), Plain32(0)});
    const Bytes tag23 =
        Cat({Header(3, 0x40, static_cast<uint32_t>(ext23.size() + frame.size())), ext23, frame});
    id3::ID3Tag record;
    ASSERT_TRUE(Read(tag23, record));
    EXPECT_EQ(record.Artist, "Band");

    // ID3v2.4: sync-safe size 6 counting itself, 1 flag byte, flags 0
    const Bytes frame24 = Frame24("TPE1", Latin1Text("Band"));
    const Bytes ext24 = Cat({SyncSafe32(6), B({1, 0})});
    const Bytes tag24 = Cat(
        {Header(4, 0x40, static_cast<uint32_t>(ext24.size() + frame24.size())), ext24, frame24});
    id3::ID3Tag record24;
    ASSERT_TRUE(Read(tag24, record24));
    EXPECT_EQ(record24.Artist, "Band");
}

// The extended-header flag of a header whose extended header is missing, or
// laid out as the other version lays it out: the frames are read from where
// a frame begins. An extended header whose size runs past the tag leaves no
// frame to read, as mutagen and TagLib read it.
struct ExtendedHeaderCase {
    const char* name;
    int version;
    Bytes extended;  // what comes between the tag header and the frame
    std::string artist;
    int flags = 0x40;
};

void PrintTo(const ExtendedHeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtendedHeaderTest : public ID3v2ReaderTest,
                           public ::testing::WithParamInterface<ExtendedHeaderCase> {};

TEST_P(ExtendedHeaderTest, FramesReadFromWhereTheyBegin) {
    const ExtendedHeaderCase& c = GetParam();
    const Bytes frames = Cat(
        {c.version == 3 ? Frame23("TPE1", Latin1Text("Band")) : Frame24("TPE1", Latin1Text("Band")),
         Zeros(20)});
    const Bytes body = Cat({c.extended, frames});
    id3::ID3Tag record;
    ASSERT_TRUE(
        Read(Cat({Header(c.version, c.flags, static_cast<uint32_t>(body.size())), body}), record));
    EXPECT_EQ(record.Artist, c.artist);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedHeaderTest,
    ::testing::Values(
        // Controls: each version's own layout; 2.3 with its CRC (size 10).
        ExtendedHeaderCase{"Own23", 3, Cat({Plain32(6), B({0, 0}), Plain32(0)}), "Band"},
        ExtendedHeaderCase{"Own23Crc", 3, Cat({Plain32(10), B({0x80, 0}), Plain32(0), Plain32(7)}),
                           "Band"},
        ExtendedHeaderCase{"Own24", 4, Cat({SyncSafe32(6), B({1, 0})}), "Band"},
        // The flag, and the frames right after the tag header.
        ExtendedHeaderCase{"NoExtendedHeader24", 4, {}, "Band"},
        ExtendedHeaderCase{"NoExtendedHeader23", 3, {}, "Band"},
        ExtendedHeaderCase{"NoExtendedHeaderUnsync23", 3, {}, "Band", 0xC0},
        // The other version's layout.
        ExtendedHeaderCase{"Layout24In23", 3, Cat({SyncSafe32(6), B({1, 0})}), "Band"},
        ExtendedHeaderCase{"Layout23In24", 4, Cat({Plain32(6), B({0, 0}), Plain32(0)}), "Band"},
        // Sizes that run past the tag.
        ExtendedHeaderCase{"PastTheTag24", 4, Cat({SyncSafe32(200), B({1, 0})}), ""},
        ExtendedHeaderCase{"PastTheTag23", 3, Cat({Plain32(200), B({0, 0}), Plain32(0)}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two ID3v2.4 tags linked by SEEK: the second is an update of the first only
// when its extended header says so.
TEST_F(ID3v2ReaderTest, SeekChainAndUpdateFlag) {
    for (bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "no update");
        const Bytes first =
            Tag(4, Cat({
                       Frame24("TPE1", Latin1Text("First")), Frame24("TALB", Latin1Text("Old")),
                       Frame24("SEEK", Plain32(20)),  // next tag 20 bytes after this one
                   }));
        // extended header: size 6, 1 flag byte, flags (0x40: update)
        const Bytes ext = Cat({SyncSafe32(6), B({1, update ? 0x40 : 0x00})});
        const Bytes albumFrame = Frame24("TALB", Latin1Text("New"));
        const Bytes second =
            Cat({Header(4, 0x40, static_cast<uint32_t>(ext.size() + albumFrame.size())), ext,
                 albumFrame});
        id3::ID3Tag record;
        record.Title = "stale";
        ASSERT_TRUE(Read(Cat({first, Audio(20), second}), record));
        EXPECT_EQ(record.Album, "New");
        EXPECT_EQ(record.Artist, update ? "First" : "");
        EXPECT_EQ(record.Title, "");
    }
}

// SEEK counts from the end of its tag (ID3v2.4 frames section 4.29): after
// the footer of an ID3v2.4 tag, after the body of an ID3v2.3 one, whose
// header may carry the footer flag but never a footer.
TEST_F(ID3v2ReaderTest, SeekCountsFromTheEndOfTheTagFooterIncluded) {
    for (int version : {4, 3}) {
        SCOPED_TRACE(version);
        const auto frame = version == 4 ? Frame24 : Frame23;
        const Bytes frames =
            Cat({frame("TPE1", Latin1Text("First"), 0), frame("SEEK", Plain32(20), 0)});
        const uint32_t size = static_cast<uint32_t>(frames.size());
        const Bytes footer =
            version == 4 ? Cat({S("3DI"), B({4, 0, 0x10}), SyncSafe32(size)}) : Bytes{};
        const Bytes second = Tag(version, frame("TALB", Latin1Text("New"), 0));
        id3::ID3Tag record;
        ASSERT_TRUE(
            Read(Cat({Header(version, 0x10, size), frames, footer, Audio(20), second}), record));
        EXPECT_EQ(record.Album, "New");
        EXPECT_EQ(record.Artist, "");  // no update: the values of the tag before are gone
    }
}

// The tag at the end of a file is found through its footer, before an ID3v1
// block when there is one (ID3v2.4 main structure, section 3.4).
TEST_F(ID3v2ReaderTest, FooterAtTheEnd) {
    const Bytes frames = Frame24("TPE1", Latin1Text("Tail"));
    const uint32_t size = static_cast<uint32_t>(frames.size());
    const Bytes tag = Cat({
        Header(4, 0x10, size),                        // header, footer flag
        frames,                                       // body
        S("3DI"), B({4, 0, 0x10}), SyncSafe32(size),  // footer
    });
    const Bytes v1 = Cat({S("TAG"), Zeros(124), B({255})});
    for (bool withV1 : {false, true}) {
        SCOPED_TRACE(withV1 ? "with ID3v1" : "without ID3v1");
        WriteAll(path, withV1 ? Cat({Audio(300), tag, v1}) : Cat({Audio(300), tag}));
        id3::ID3Tag record;
        ASSERT_TRUE(id3::ReadID3v2(path, record));
        EXPECT_EQ(record.Artist, "Tail");
    }
}

TEST_F(ID3v2ReaderTest, ParseStopsQuietlyAndKeepsEarlierValues) {
    struct Case {
        const char* name;
        Bytes frames;
    };
    const Case cases[] = {
        // TIT2 declares 1000 bytes but the tag ends first
        {"FramePastTag", Cat({Frame23("TPE1", Latin1Text("Kept")), S("TIT2"), Plain32(1000),
                              B({0, 0}), Latin1Text("Lost")})},
        // four zero bytes where an id would be: padding ends the frames
        {"ZeroId", Cat({Frame23("TPE1", Latin1Text("Kept")), Zeros(10),
                        Frame23("TIT2", Latin1Text("Lost"))})},
        // a frame header that does not fit
        {"HeaderCut", Cat({Frame23("TPE1", Latin1Text("Kept")), S("TIT2"), B({0, 0})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id3::ID3Tag record;
        ASSERT_TRUE(Read(Tag(3, c.frames), record));
        EXPECT_EQ(record.Artist, "Kept");
        EXPECT_EQ(record.Title, "");
    }
}

TEST_F(ID3v2ReaderTest, NoTagOrUnreadableVersion) {
    id3::ID3Tag record;
    record.Artist = "untouched";
    EXPECT_FALSE(Read(Bytes{}, record));
    EXPECT_EQ(record.Artist, "untouched");
    // A tag of an unknown major version counts as found, but nothing is read.
    EXPECT_TRUE(Read(Cat({Header(5, 0, 16), Frame23("TPE1", Latin1Text("Nope"))}), record));
    EXPECT_EQ(record.Artist, "untouched");
    // A missing file.
    EXPECT_FALSE(id3::ReadID3v2(dir.File("missing.mp3"), record));
    EXPECT_EQ(record.Artist, "untouched");
}

// Tags linked by SEEK must not be followed forever. A SEEK value that, taken
// as a 32-bit sum, points back to the tag itself, and a chain of more tags
// than any real file has, both end.
TEST_F(ID3v2ReaderTest, SeekLoopsEnd) {
    alarm(20);  // a hang fails the run instead of blocking it
    {
        const Bytes artist = Frame24("TPE1", Latin1Text("Loop"));
        const uint64_t size = artist.size() + 14;  // + the SEEK frame: header and 4 bytes
        // 2^32 - (header + size): offset 0 again in 32-bit arithmetic
        const Bytes frames =
            Cat({artist,
                 Frame24("SEEK", Plain32(static_cast<uint32_t>((uint64_t{1} << 32) - 10 - size)))});
        id3::ID3Tag record;
        ASSERT_TRUE(Read(Tag(4, frames), record));
        EXPECT_EQ(record.Artist, "Loop");
    }
    {
        // 1000 tags each pointing to the next with SEEK 0
        const Bytes link =
            Tag(4, Cat({Frame24("TPE1", Latin1Text("Chain")), Frame24("SEEK", Plain32(0))}));
        Bytes chain;
        for (int i = 0; i < 1000; ++i) chain.insert(chain.end(), link.begin(), link.end());
        id3::ID3Tag record;
        ASSERT_TRUE(Read(chain, record));
        EXPECT_EQ(record.Artist, "Chain");
    }
    alarm(0);
}

TEST(ID3v2Parts, RemoveUnsync) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {B({0xFF, 0x00, 0xE0}), B({0xFF, 0xE0})},
        {B({0xFF, 0x00, 0x00}), B({0xFF, 0x00})},
        {B({0xFF, 0xFF, 0x00}), B({0xFF, 0xFF})},
        {B({0x00, 0xFF}), B({0x00, 0xFF})},  // FF at the end stays
        {B({0xFE, 0x00}), B({0xFE, 0x00})},
    };
    for (const Case& c : cases) {
        Bytes data = c.in;
        const int64_t removed = id3::RemoveUnsync(data.data(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(removed, static_cast<int64_t>(c.in.size() - c.out.size()));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<long>(c.out.size())), c.out);
    }
}

TEST(ID3v2Parts, IsValidFrameId) {
    EXPECT_TRUE(id3::IsValidFrameId(S("TPE1").data()));
    EXPECT_TRUE(id3::IsValidFrameId(B({0, 0, 0, 0}).data()));
    EXPECT_FALSE(id3::IsValidFrameId(S("tpe1").data()));
    EXPECT_FALSE(id3::IsValidFrameId(S("TP-1").data()));
    EXPECT_FALSE(id3::IsValidFrameId(S("COM ").data()));
}

}  // namespace
