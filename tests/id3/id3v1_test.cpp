// The 128-byte ID3v1 block: reading 1.0 and 1.1 blocks, writing 1.1.

#include "id3/id3v1.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_files.h"

namespace {

using namespace testfiles;

// `text` in a zero-filled field of `width` bytes.
Bytes Field(std::string_view text, size_t width) {
    // substr cuts text longer than the field, and resize pads the rest with zeros. For example,
    // Field("1999-05-04", 4) gives the bytes "1999".
    Bytes b = S(text.substr(0, width));
    b.resize(width, 0);
    return b;
}

// A version 1.1 block, field by field.
Bytes Block11(std::string_view title, std::string_view artist, std::string_view album,
              std::string_view year, std::string_view comment, int track, int genre) {
    // 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes. The block has a zero at offset 125, the
    // track at 126 and the genre at 127, so Block11 builds exactly the layout the writer produces.
    return Cat({S("TAG"),            // identifier
                Field(title, 30),    // title
                Field(artist, 30),   // artist
                Field(album, 30),    // album
                Field(year, 4),      // year
                Field(comment, 28),  // comment
                B({0, track}),       // zero marker, track
                B({genre})});        // genre index
}

// The final 128 bytes, where an ID3v1 block sits. Every caller here passes audio plus an appended
// block, so the file is longer than 128 bytes.
Bytes LastBlock(const Bytes& file) {
    return Bytes(file.end() - 128, file.end());
}

// Each test gets its own temporary folder, so files never carry over between tests.
class ID3v1Test : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.File("song.mp3");
};

TEST_F(ID3v1Test, AppendsTheExactBlockAndReadsItBack) {
    const Bytes audio = Audio(1000);
    WriteAll(path, audio);
    id3::ID3Tag tag;
    tag.Title = "Title";
    tag.Artist = "Artist";
    tag.Album = "Album";
    tag.Year = "2004";
    tag.Comment = "Hi";
    tag.Track = "7";
    tag.Genre = "rock";
    tag.EncodedBy = "not in ID3v1";
    // The block written below is compared with every field filled in, so an empty value cannot
    // pass unnoticed. EncodedBy has no slot in the 128 bytes and must leave no trace.
    for (const id3::TagField* field : id3::kID3v1Fields)  // each one has its value here
        ASSERT_FALSE((tag.*field->member).empty()) << field->name;
    ASSERT_TRUE(id3::WriteID3v1(path, tag));

    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), audio.size() + 128);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin()));
    // "rock" is written as list index 17 and "7" as track byte 7. "Hi" goes into a 28-byte comment
    // field because the track takes bytes 125 and 126.
    EXPECT_EQ(LastBlock(file), Block11("Title", "Artist", "Album", "2004", "Hi", 7, 17));

    id3::ID3Tag back;
    back.EncodedBy = "stale";
    ASSERT_TRUE(id3::ReadID3v1(path, back));
    id3::ID3Tag want = tag;
    // The genre comes back in the list's own spelling, not as it was written.
    want.Genre = "Rock";
    want.EncodedBy = "";  // the reader clears the record first
    EXPECT_EQ(back, want);
}

// A 100-byte file cannot hold a 128-byte block. The read then fails and leaves the record as it
// was.
TEST_F(ID3v1Test, ShortFileHasNoBlockAndGetsOneAppended) {
    const Bytes audio = Audio(100);
    WriteAll(path, audio);
    id3::ID3Tag tag;
    tag.Title = "untouched";
    EXPECT_FALSE(id3::ReadID3v1(path, tag));
    EXPECT_EQ(tag.Title, "untouched");

    id3::ID3Tag record;
    record.Artist = "A";
    ASSERT_TRUE(id3::WriteID3v1(path, record));
    const Bytes file = ReadAll(path);
    // The 100 bytes of audio plus one appended 128-byte block.
    ASSERT_EQ(file.size(), 228u);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin()));
    // An unset track is written as 0 and an unset genre as 255.
    EXPECT_EQ(LastBlock(file), Block11("", "A", "", "", "", 0, 255));
}

// A file that is nothing but a block counts as a tag, not as audio. It is replaced, so the file
// stays 128 bytes and every old field is cleared.
TEST_F(ID3v1Test, LoneBlockOf128BytesIsOverwrittenInPlace) {
    WriteAll(path, Block11("Old", "Old", "Old", "1999", "Old", 3, 1));
    id3::ID3Tag tag;
    tag.Title = "New";
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    EXPECT_EQ(ReadAll(path), Block11("New", "", "", "", "", 0, 255));
}

TEST_F(ID3v1Test, OverwriteKeepsSizeClearsOldFieldsAndIsStable) {
    const Bytes audio = Audio(500);
    WriteAll(path, Cat({audio, Block11("Old title", "Old artist", "Old album", "1999",
                                       "Old comment", 9, 20)}));
    id3::ID3Tag tag;
    tag.Artist = "New artist";
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    const Bytes once = ReadAll(path);
    EXPECT_EQ(once, Cat({audio, Block11("", "New artist", "", "", "", 0, 255)}));

    // A second write of the same record must give the same bytes, not a second block.
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    EXPECT_EQ(ReadAll(path), once);
}

// A block must begin with "TAG" in capitals; anything else is audio and a new
// block goes after it.
TEST_F(ID3v1Test, LowerCaseMarkIsNoBlock) {
    const Bytes fake = Cat({S("tag"), Zeros(125)});
    WriteAll(path, Cat({Audio(50), fake}));
    id3::ID3Tag tag;
    EXPECT_FALSE(id3::ReadID3v1(path, tag));
    tag.Title = "T";
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    const Bytes file = ReadAll(path);
    // The 50 bytes of audio, the lower-case fake kept as audio, and the new block after it.
    ASSERT_EQ(file.size(), 50u + 128 + 128);
    EXPECT_TRUE(std::equal(fake.begin(), fake.end(), file.begin() + 50));
}

// The track text to write, the byte expected at offset 126, and what the reader gives back.
struct TrackCase {
    std::string track;
    int byte;
    std::string readBack;
};

// Lets gtest print a case as its quoted track text.
void PrintTo(const TrackCase& c, std::ostream* os) {
    *os << '"' << c.track << '"';
}

class ID3v1TrackTest : public ID3v1Test, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(ID3v1TrackTest, WritesTrackByteAndReadsItBack) {
    const TrackCase& c = GetParam();
    WriteAll(path, Audio(200));
    id3::ID3Tag tag;
    tag.Track = c.track;
    // A 30-character comment is cut to 28 because the track needs the last two bytes of the field.
    tag.Comment = std::string(30, 'c');
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    const Bytes block = LastBlock(ReadAll(path));
    // The zero marker is written even when the track byte is 0.
    EXPECT_EQ(block[125], 0);
    EXPECT_EQ(block[126], c.byte);

    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v1(path, back));
    EXPECT_EQ(back.Track, c.readBack);
    // The comment field is 28 bytes when a track is written; without a track
    // byte the two zero bytes still end the comment there.
    EXPECT_EQ(back.Comment, std::string(28, 'c'));
}

// Only whole numbers 1 to 255 survive, after blanks and leading zeros are dropped. Zero,
// out-of-range values, text and "7/9" give byte 0, which reads back as empty. Fractions round, and
// halves go to the even neighbour: 7.5 gives 8, 2.5 gives 2, and 0.5 gives 0, so nothing.
INSTANTIATE_TEST_SUITE_P(Table, ID3v1TrackTest,
                         ::testing::Values(TrackCase{"7", 7, "7"}, TrackCase{" 7 ", 7, "7"},
                                           TrackCase{"007", 7, "7"}, TrackCase{"1", 1, "1"},
                                           TrackCase{"255", 255, "255"}, TrackCase{"", 0, ""},
                                           TrackCase{"0", 0, ""}, TrackCase{"256", 0, ""},
                                           TrackCase{"1000", 0, ""}, TrackCase{"a", 0, ""},
                                           TrackCase{"-1", 0, ""}, TrackCase{"7/9", 0, ""},
                                           // Halves go to the even neighbour.
                                           TrackCase{"7.5", 8, "8"}, TrackCase{"2.5", 2, "2"},
                                           TrackCase{"0.5", 0, ""}, TrackCase{"1.4", 1, "1"}));

// A desktop program runs in the user's locale, where the decimal mark may be
// ",": the track text is still read in the one notation tags use.
class CommaDecimalLocale {
  public:
    // setlocale with nullptr only queries the locale, so old_ keeps the name to restore. The names
    // are tried in order until one has a comma decimal mark.
    CommaDecimalLocale() : old_(std::setlocale(LC_NUMERIC, nullptr)) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (Use(name)) return;
        // None installed: build one in a temporary folder.
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + dir_.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
        // system returns -1 only when no shell could run. A failing localedef still falls through
        // to Use, which decides ok_.
        if (std::system(command.c_str()) == -1) return;
        ::setenv("LOCPATH", dir_.Path().c_str(), 1);
        Use("de_DE.UTF-8");
    }
    // Restores the saved numeric locale and drops LOCPATH, so later tests run as before.
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, old_.c_str());
        ::unsetenv("LOCPATH");
    }
    bool ok() const { return ok_; }

  private:
    // A locale counts only if it can be set and its decimal point is ",". A locale that exists but
    // uses "." leaves ok_ false.
    bool Use(const char* name) {
        ok_ = std::setlocale(LC_NUMERIC, name) &&
              std::string(std::localeconv()->decimal_point) == ",";
        return ok_;
    }

    TempDir dir_;
    std::string old_;
    bool ok_ = false;
};

TEST(TrackByte, IgnoresTheProcessLocale) {
    CommaDecimalLocale locale;
    if (!locale.ok()) GTEST_SKIP() << "no locale with a decimal comma can be set";
    // The "." is still read as the decimal mark under a comma locale, so "7,5" is not a number and
    // gives 0.
    EXPECT_EQ(id3::TrackByte("7.5"), 8);
    EXPECT_EQ(id3::TrackByte("2.5"), 2);
    EXPECT_EQ(id3::TrackByte("12"), 12);
    EXPECT_EQ(id3::TrackByte("7,5"), 0);
}

// The genre text to write, the index expected at offset 127, and the name read back.
struct GenreCase {
    std::string genre;
    int byte;
    std::string readBack;
};

void PrintTo(const GenreCase& c, std::ostream* os) {
    *os << '"' << c.genre << '"';
}

class ID3v1GenreTest : public ID3v1Test, public ::testing::WithParamInterface<GenreCase> {};

TEST_P(ID3v1GenreTest, WritesGenreIndex) {
    const GenreCase& c = GetParam();
    WriteAll(path, Audio(200));
    id3::ID3Tag tag;
    tag.Genre = c.genre;
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    EXPECT_EQ(LastBlock(ReadAll(path))[127], c.byte);
    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v1(path, back));
    EXPECT_EQ(back.Genre, c.readBack);
}

// Matching ignores case and surrounding blanks. A list number, or a "(17)" reference with or
// without the name after it, gives the index. 200 is past the list and a misspelling matches
// nothing, so both give 255.
INSTANTIATE_TEST_SUITE_P(
    Table, ID3v1GenreTest,
    ::testing::Values(GenreCase{"rock", 17, "Rock"}, GenreCase{"  ROCK ", 17, "Rock"},
                      GenreCase{"RoCk", 17, "Rock"}, GenreCase{"SynthPop", 147, "SynthPop"},
                      GenreCase{"", 255, ""}, GenreCase{"Rokc", 255, ""},
                      // the list number and references to it
                      GenreCase{"17", 17, "Rock"}, GenreCase{"(17)", 17, "Rock"},
                      GenreCase{"(17)Rock", 17, "Rock"}, GenreCase{"200", 255, ""}));

// The 31-character title is cut to 30 and the year to 4.
TEST_F(ID3v1Test, TextIsCutToItsFieldAndLineBreaksBecomeSpaces) {
    WriteAll(path, Audio(200));
    id3::ID3Tag tag;
    tag.Title = "1234567890123456789012345678901";  // 31 characters
    tag.Year = "20045";
    tag.Comment = "one\r\ntwo";
    tag.Artist = "Bj\xC3\xB6rk \xE6\x9D\xB1\xE4\xBA\xAC";  // "Björk" and two CJK characters
    tag.Album = " padded ";
    ASSERT_TRUE(id3::WriteID3v1(path, tag));
    const Bytes block = LastBlock(ReadAll(path));
    // "\r\n" becomes one space. "ö" becomes the ISO-8859-1 byte 0xF6, and characters outside that
    // set become "?". The album keeps its blanks in the block.
    EXPECT_EQ(block, Block11("123456789012345678901234567890", "Bj\xF6rk ??", " padded ", "2004",
                             "one two", 0, 255));

    id3::ID3Tag back;
    ASSERT_TRUE(id3::ReadID3v1(path, back));
    EXPECT_EQ(back.Title, "123456789012345678901234567890");
    EXPECT_EQ(back.Artist, "Bj\xC3\xB6rk ??");
    // Blanks around a value are trimmed on reading.
    EXPECT_EQ(back.Album, "padded");
    EXPECT_EQ(back.Comment, "one two");
}

// Blocks from other writers: version 1.0 comments, space padding, raw line
// breaks.
struct ReadCase {
    const char* name;
    Bytes block;
    std::string comment;
    std::string track;
    std::string title;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ID3v1ReadTest : public ID3v1Test, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ID3v1ReadTest, Reads) {
    const ReadCase& c = GetParam();
    WriteAll(path, Cat({Audio(10), c.block}));
    id3::ID3Tag tag;
    ASSERT_TRUE(id3::ReadID3v1(path, tag));
    EXPECT_EQ(tag.Comment, c.comment);
    EXPECT_EQ(tag.Track, c.track);
    EXPECT_EQ(tag.Title, c.title);
}

// In Version10Comment, offset 125 holds the comment's '3', not zero, so the full 30 bytes are the
// comment and no track is read. In SpacePadded, the 64 blanks cover artist, album and year, and
// trimming leaves "Title" and "Comment".
INSTANTIATE_TEST_SUITE_P(
    Table, ID3v1ReadTest,
    ::testing::Values(
        // Version 1.0: byte 125 is part of a 30-byte comment.
        ReadCase{"Version10Comment",
                 Cat({S("TAG"), Field("T", 30), Zeros(64), S("abcdefghijklmnopqrstuvwxyz1234"),
                      B({12})}),
                 "abcdefghijklmnopqrstuvwxyz1234", "", "T"},
        // Byte 125 zero but byte 126 not: version 1.1 with track 5.
        ReadCase{"Version11Track",
                 Cat({S("TAG"), Field("T", 30), Zeros(64), Field("c", 28), B({0, 5, 255})}), "c",
                 "5", "T"},
        // Fields padded with blanks instead of zeros.
        ReadCase{"SpacePadded",
                 Cat({S("TAG"), S("  Title" + std::string(23, ' ')), Bytes(64, ' '),
                      S("Comment" + std::string(23, ' ')), B({255})}),
                 "Comment", "", "Title"},
        // A line feed reads as CR LF; a carriage return is dropped.
        ReadCase{"LineBreakBytes",
                 Cat({S("TAG"), Field("a\rb", 30), Zeros(64), Field("x\ny", 28), B({0, 0, 255})}),
                 "x\r\ny", "", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the block cannot hold whole, as the block written holds it.
struct LossCase {
    const char* name;
    id3::ID3Tag tag;
    std::string expected;  // "Field:fit" for each loss, in the record's order
};
void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

// Each loss adds its field name, its fit and a trailing space, so an empty string means the block
// holds everything whole.
std::string Describe(const std::vector<id3::ID3v1Loss>& losses) {
    std::string out;
    for (const id3::ID3v1Loss& loss : losses)
        out += std::string(loss.field->name) +
               (loss.fit == id3::ID3v1Fit::Shortened ? ":shortened " : ":left-out ");
    return out;
}

// A record with only the one member, named by pointer to member, set to value.
id3::ID3Tag Tagged(std::string id3::ID3Tag::*member, std::string value) {
    id3::ID3Tag tag;
    tag.*member = std::move(value);
    return tag;
}

// Lengths are counted in characters after trailing blanks are dropped. A comment line break counts
// as one: 13 + 1 + 14 = 28, which fits. "3/12" and "256" cannot be a track byte, so they are left
// out. "007" is the byte 7, and "   " is blank, so it is not written at all.
const LossCase kLossCases[] = {
    {"everything_fits",
     [] {
         id3::ID3Tag tag;
         tag.Title = std::string(30, 't');
         tag.Year = "1999";
         tag.Genre = "Rock";
         tag.Comment = std::string(28, 'c');
         tag.Track = "3";
         return tag;
     }(),
     ""},
    {"title_of_31", Tagged(&id3::ID3Tag::Title, std::string(31, 't')), "Title:shortened "},
    {"artist_and_album",
     [] {
         id3::ID3Tag tag = Tagged(&id3::ID3Tag::Artist, std::string(40, 'a'));
         tag.Album = std::string(31, 'b');
         return tag;
     }(),
     "Artist:shortened Album:shortened "},
    // Characters, not UTF-8 bytes: each is one ISO-8859-1 byte in the block.
    {"thirty_umlauts_fit",
     Tagged(&id3::ID3Tag::Title,
            [] {
                std::string text;
                for (int i = 0; i < 30; ++i) text += "\xC3\xBC";
                return text;
            }()),
     ""},
    {"blanks_at_the_end_are_no_loss", Tagged(&id3::ID3Tag::Title, std::string(30, 't') + "   "),
     ""},
    {"comment_of_29", Tagged(&id3::ID3Tag::Comment, std::string(29, 'c')), "Comment:shortened "},
    {"comment_line_break_counts_as_one",
     Tagged(&id3::ID3Tag::Comment, std::string(13, 'c') + "\r\n" + std::string(14, 'c')), ""},
    {"year_of_ten", Tagged(&id3::ID3Tag::Year, "1999-05-04"), "Year:shortened "},
    {"year_of_two_is_held", Tagged(&id3::ID3Tag::Year, "99"), ""},
    {"track_of_a_set", Tagged(&id3::ID3Tag::Track, "3/12"), "Track:left-out "},
    {"track_256", Tagged(&id3::ID3Tag::Track, "256"), "Track:left-out "},
    {"track_007", Tagged(&id3::ID3Tag::Track, "007"), ""},
    {"genre_outside_the_list", Tagged(&id3::ID3Tag::Genre, "Vaporwave"), "Genre:left-out "},
    {"genre_of_the_list", Tagged(&id3::ID3Tag::Genre, "synthpop"), ""},
    {"blank_values_are_not_written", Tagged(&id3::ID3Tag::Genre, "   "), ""},
};

class ID3v1LossTest : public ::testing::TestWithParam<LossCase> {};

// ID3v1Losses is checked on the record alone, with no file involved.
TEST_P(ID3v1LossTest, SaysWhatTheBlockCannotHoldWhole) {
    EXPECT_EQ(Describe(id3::ID3v1Losses(GetParam().tag)), GetParam().expected);
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, ID3v1LossTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
