// The ID3v1 genre list and the numeric genre references of TCON.

#include "id3/genres.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every name, spelled as ID3v1 tags store it (misspellings included).
const std::vector<std::string> kNames = {"Blues",
                                         "Classic Rock",
                                         "Country",
                                         "Dance",
                                         "Disco",
                                         "Funk",
                                         "Grunge",
                                         "Hip-Hop",
                                         "Jazz",
                                         "Metal",
                                         "New Age",
                                         "Oldies",
                                         "Other",
                                         "Pop",
                                         "R&B",
                                         "Rap",
                                         "Reggae",
                                         "Rock",
                                         "Techno",
                                         "Industrial",
                                         "Alternative",
                                         "Ska",
                                         "Death Metal",
                                         "Pranks",
                                         "Soundtrack",
                                         "Euro-Techno",
                                         "Ambient",
                                         "Trip-Hop",
                                         "Vocal",
                                         "Jazz+Funk",
                                         "Fusion",
                                         "Trance",
                                         "Classical",
                                         "Instrumental",
                                         "Acid",
                                         "House",
                                         "Game",
                                         "Sound Clip",
                                         "Gospel",
                                         "Noise",
                                         "Alt. Rock",
                                         "Bass",
                                         "Soul",
                                         "Punk",
                                         "Space",
                                         "Meditative",
                                         "Instrumental Pop",
                                         "Instrumental Rock",
                                         "Ethnic",
                                         "Gothic",
                                         "Darkwave",
                                         "Techno-Industrial",
                                         "Electronic",
                                         "Pop-Folk",
                                         "Eurodance",
                                         "Dream",
                                         "Southern Rock",
                                         "Comedy",
                                         "Cult",
                                         "Gangsta",
                                         "Top 40",
                                         "Christian Rap",
                                         "Pop/Funk",
                                         "Jungle",
                                         "Native American",
                                         "Cabaret",
                                         "New Wave",
                                         "Psychadelic",
                                         "Rave",
                                         "Showtunes",
                                         "Trailer",
                                         "Lo-Fi",
                                         "Tribal",
                                         "Acid Punk",
                                         "Acid Jazz",
                                         "Polka",
                                         "Retro",
                                         "Musical",
                                         "Rock & Roll",
                                         "Hard Rock",
                                         "Folk",
                                         "Folk-Rock",
                                         "National Folk",
                                         "Swing",
                                         "Fast Fusion",
                                         "Bebob",
                                         "Latin",
                                         "Revival",
                                         "Celtic",
                                         "Bluegrass",
                                         "Avantgarde",
                                         "Gothic Rock",
                                         "Progressive Rock",
                                         "Psychedelic Rock",
                                         "Symphonic Rock",
                                         "Slow Rock",
                                         "Big Band",
                                         "Chorus",
                                         "Easy Listening",
                                         "Acoustic",
                                         "Humour",
                                         "Speech",
                                         "Chanson",
                                         "Opera",
                                         "Chamber Music",
                                         "Sonata",
                                         "Symphony",
                                         "Booty Bass",
                                         "Primus",
                                         "Porn Groove",
                                         "Satire",
                                         "Slow Jam",
                                         "Club",
                                         "Tango",
                                         "Samba",
                                         "Folklore",
                                         "Ballad",
                                         "Power Ballad",
                                         "Rhythmic Soul",
                                         "Freestyle",
                                         "Duet",
                                         "Punk Rock",
                                         "Drum Solo",
                                         "A capella",
                                         "Euro-House",
                                         "Dance Hall",
                                         "Goa",
                                         "Drum & Bass",
                                         "Club-House",
                                         "Hardcore",
                                         "Terror",
                                         "Indie",
                                         "BritPop",
                                         "Negerpunk",
                                         "Polsk Punk",
                                         "Beat",
                                         "Christian Gangsta",
                                         "Heavy Metal",
                                         "Black Metal",
                                         "Crossover",
                                         "Contemporary C",
                                         "Christian Rock",
                                         "Merengue",
                                         "Salsa",
                                         "Thrash Metal",
                                         "Anime",
                                         "JPop",
                                         "SynthPop"};

// Checks both directions for each index. A name at the wrong place, or a name listed twice, makes
// one of the two checks fail.
TEST(GenreList, EveryNameAtItsIndexAndBack) {
    // An ASSERT, not an EXPECT: the loop indexes kNames up to kGenreCount - 1 and must not run if
    // the sizes differ.
    ASSERT_EQ(kNames.size(), static_cast<size_t>(id3::kGenreCount));
    for (int i = 0; i < id3::kGenreCount; ++i) {
        // GenreName returns the stored spelling exactly, misspellings such as "Psychadelic"
        // included.
        EXPECT_EQ(id3::GenreName(i), kNames[i]) << "index " << i;
        EXPECT_EQ(id3::GenreIndex(kNames[i]), i) << kNames[i];
    }
}

// The list runs from 0 to 147: -1, 148 (one past the end), 254, 255 and 1000 all give the empty
// string.
TEST(GenreName, OutsideTheListIsEmpty) {
    for (int index : {-1, 148, 254, 255, 1000}) EXPECT_EQ(id3::GenreName(index), "") << index;
}

// One lookup: the text, and the index expected, where 255 means not found.
struct IndexCase {
    std::string name;
    int index;
};

// Quotes the name so that leading or trailing blanks show in test names and messages.
void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// Two TEST_Ps use this fixture, so each row below checks both GenreIndex and ListedGenre.
class GenreIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(GenreIndexTest, FindsIndex) {
    EXPECT_EQ(id3::GenreIndex(GetParam().name), GetParam().index);
}

// Matching ignores case and trims blanks: "  hip-hop " gives 7 and "r&b" gives 14. Spelling must
// be exact, though: "Hip Hop" without the hyphen gives 255, and the list's own "Psychadelic" gives
// 67.
INSTANTIATE_TEST_SUITE_P(Table, GenreIndexTest,
                         ::testing::Values(IndexCase{"  hip-hop ", 7}, IndexCase{"Hip Hop", 255},
                                           IndexCase{"ROCK", 17}, IndexCase{"Psychadelic", 67},
                                           IndexCase{"Psychedelic Rock", 93}, IndexCase{"r&b", 14},
                                           IndexCase{"", 255}, IndexCase{"   ", 255},
                                           IndexCase{"Rockabilly", 255},
                                           // Only blanks are trimmed, not tabs.
                                           IndexCase{"\tRock", 255}));

// The text in and the text expected out, used for both decoding and encoding.
struct GenreTextCase {
    std::string in;
    std::string out;
};

void PrintTo(const GenreTextCase& c, std::ostream* os) {
    *os << '"' << c.in << '"';
}

// Each row is a raw TCON value and what a reader should show for it.
class DecodeGenreTest : public ::testing::TestWithParam<GenreTextCase> {};

TEST_P(DecodeGenreTest, Decodes) {
    EXPECT_EQ(id3::DecodeGenre(GetParam().in), GetParam().out);
}

// A reference "(n)" with n from 0 to 147 decodes to the name and drops any text after it, so
// "(0)Whatever" gives "Blues". A reference past the list, even one too long for any integer, gives
// "". A bare number is read as it stands: "017" gives "Rock", but " 17" with a blank stays " 17".
// Lowercase codes and unclosed or misplaced parentheses stay as typed.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeGenreTest,
    ::testing::Values(
        GenreTextCase{"(17)", "Rock"}, GenreTextCase{"(17)Rock", "Rock"},
        GenreTextCase{"(0)Whatever", "Blues"}, GenreTextCase{"(147)", "SynthPop"},
        GenreTextCase{"(RX)", "Remix"}, GenreTextCase{"(CR)", "Cover"}, GenreTextCase{"(148)", ""},
        GenreTextCase{"(200)", ""}, GenreTextCase{"(99999999999999999999)", ""},
        GenreTextCase{"Rock", "Rock"}, GenreTextCase{"Jazz (live)", "Jazz (live)"},
        GenreTextCase{"(rx)", "(rx)"}, GenreTextCase{"Rock)(", "Rock)("},
        GenreTextCase{"(17", "(17"}, GenreTextCase{"", ""},
        // A number alone names a genre of the list (ID3v2.4 4.2.3);
        // one past the list, or not only digits, stays as it is.
        GenreTextCase{"17", "Rock"}, GenreTextCase{"0", "Blues"}, GenreTextCase{"147", "SynthPop"},
        GenreTextCase{"017", "Rock"}, GenreTextCase{"148", "148"}, GenreTextCase{"200", "200"},
        GenreTextCase{"99999999999999999999", "99999999999999999999"}, GenreTextCase{" 17", " 17"},
        GenreTextCase{"17 ", "17 "}, GenreTextCase{"+17", "+17"}, GenreTextCase{"-1", "-1"},
        GenreTextCase{"1984 Rock", "1984 Rock"},
        // "RX" and "CR" alone are Remix and Cover, as "(RX)" and "(CR)".
        GenreTextCase{"RX", "Remix"}, GenreTextCase{"CR", "Cover"}, GenreTextCase{"rx", "rx"},
        GenreTextCase{"RXX", "RXX"},
        // "((" opens a custom genre that begins with "(" (ID3v2.3 4.2.1).
        GenreTextCase{"((Experimental)", "(Experimental)"}, GenreTextCase{"((17)", "(17)"},
        GenreTextCase{"((", "("}, GenreTextCase{"(Experimental)", "(Experimental)"}));

// Here in is what a user typed and out is the TCON text to store.
class EncodeGenreTest : public ::testing::TestWithParam<GenreTextCase> {};

TEST_P(EncodeGenreTest, Encodes) {
    EXPECT_EQ(id3::EncodeGenre(GetParam().in), GetParam().out);
}

// A name found in the list, after trimming and ignoring case, becomes "(n)" plus the list's
// spelling, so " rOcK " gives "(17)Rock". Text not found is kept exactly, blanks included. A
// leading "(" is doubled so a reader takes the text as custom: "(200)" becomes "((200)" because
// 200 is past the list.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeGenreTest,
    ::testing::Values(GenreTextCase{"Rock", "(17)Rock"}, GenreTextCase{" rOcK ", "(17)Rock"},
                      GenreTextCase{"blues", "(0)Blues"},
                      GenreTextCase{"synthpop", "(147)SynthPop"}, GenreTextCase{"Rokc", "Rokc"},
                      GenreTextCase{" Rokc ", " Rokc "}, GenreTextCase{"", ""},
                      // A custom genre that begins with "(" would read as a
                      // reference: escaped as "((".
                      GenreTextCase{"(Experimental)", "((Experimental)"},
                      GenreTextCase{"((x", "(((x"}, GenreTextCase{"(200)", "((200)"},
                      GenreTextCase{"((17)", "(((17)"}, GenreTextCase{"Jazz (live)", "Jazz (live)"},
                      // A genre of the list given by its number or a
                      // reference is written as its name is.
                      GenreTextCase{"17", "(17)Rock"}, GenreTextCase{" 17 ", "(17)Rock"},
                      GenreTextCase{"(17)", "(17)Rock"}, GenreTextCase{"(17)rock", "(17)Rock"},
                      // a number past the list is no genre of it
                      GenreTextCase{"200", "200"}, GenreTextCase{"148", "148"}));

// The index both writers give a genre: what a reader makes of the text.
TEST_P(GenreIndexTest, ListedGenreAgreesWithTheName) {
    // For plain names ListedGenre must agree with GenreIndex; for example "Hip Hop" gives 255 from
    // both, and "  hip-hop " gives 7.
    EXPECT_EQ(id3::ListedGenre(GetParam().name), GetParam().index);
}

// Unlike GenreIndex, ListedGenre also reads bare numbers and "(n)" references, so it gets its own
// table.
class ListedGenreTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ListedGenreTest, FindsIndex) {
    EXPECT_EQ(id3::ListedGenre(GetParam().name), GetParam().index);
}

// Numbers and references map to their index after trimming, leading zeros included. Anything past
// 147, or negative, gives 255. Remix and Cover give 255, and text escaped with "((" stays custom.
INSTANTIATE_TEST_SUITE_P(
    Table, ListedGenreTest,
    ::testing::Values(IndexCase{"17", 17}, IndexCase{"017", 17}, IndexCase{" 17 ", 17},
                      IndexCase{"0", 0}, IndexCase{"147", 147}, IndexCase{"(17)", 17},
                      IndexCase{"(17)Rock", 17}, IndexCase{" (17)Rock ", 17},
                      IndexCase{"(147)SynthPop", 147}, IndexCase{"148", 255}, IndexCase{"200", 255},
                      IndexCase{"(200)", 255}, IndexCase{"99999999999999999999", 255},
                      IndexCase{"-1", 255},
                      // Remix and Cover have no ID3v1 index.
                      IndexCase{"RX", 255}, IndexCase{"(CR)", 255},
                      // the escape keeps a custom genre custom
                      IndexCase{"((17)", 255}, IndexCase{"((Rock", 255},
                      IndexCase{"Jazz (live)", 255}, IndexCase{"1984 Rock", 255}));

// What the writer stores, read back, is what was typed, or for a genre of
// the list its name.
TEST(GenreRoundTrip, CustomGenresComeBackAsTyped) {
    // Custom text comes back unchanged: "(200)" is stored as "((200)" and read back as "(200)",
    // and "200" stays "200" in both directions.
    for (const char* typed :
         {"(Experimental)", "((17)", "((x", "(200)", "Jazz (live)", "Rokc", "Rock", "200"})
        EXPECT_EQ(id3::DecodeGenre(id3::EncodeGenre(typed)), typed) << typed;
    // Everything that names genre 17 comes back as the list name: "17" encodes to "(17)Rock",
    // which decodes to "Rock".
    for (const char* typed : {"17", "(17)", "(17)Rock", " rOcK "})
        EXPECT_EQ(id3::DecodeGenre(id3::EncodeGenre(typed)), "Rock") << typed;
}

}  // namespace
