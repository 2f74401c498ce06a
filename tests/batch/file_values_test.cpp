// Values of each file's own: patterns read and matched against paths, track
// numbers from the place in the list, and one entry's tags made of both.

#include "batch/file_values.h"

#include <gtest/gtest.h>

namespace {

// "artist=A|title=T": what a match took, in the pattern's order; "none" when
// the path does not match.
std::string Taken(std::string_view pattern, std::string_view path) {
    // A pattern that fails to parse returns its error in the text, so a broken case prints the
    // parser's reason instead of passing as a path that does not match.
    std::string error;
    const std::optional<batch::NamePattern> parsed = batch::ParseNamePattern(pattern, &error);
    if (!parsed) return "bad pattern: " + error;
    // MatchName gives no value when the path does not fit the pattern.
    const std::optional<batch::NameValues> values = batch::MatchName(*parsed, path);
    if (!values) return "none";
    std::string text;
    // Each entry pairs a field's record with the text it took, and the bar goes before every entry
    // but the first. The name comes from the field's record, not the pattern, which is why
    // "%artist%" prints as "Artist".
    for (const auto& [field, value] : *values)
        text += (text.empty() ? "" : "|") + std::string(field->name) + "=" + value;
    return text;
}

TEST(NamePattern, MatchesTheEndOfThePathWithoutItsExtension) {
    struct Case {
        const char* what;
        const char* pattern;
        const char* path;
        const char* taken;
    };
    // Worked trace: for "01 - Intro - Live.mp3" the ".mp3" is cut first, the track stops at the
    // first " - " and takes "01", and the title takes the rest, "Intro - Live". Field names match
    // in any case, but literals must match case for case.
    const Case cases[] = {
        {"deep path: folders above do not matter", "%artist%/%album%/%track% - %title%",
         "/music/rock/Band/First Album/01 - Intro.mp3",
         "Artist=Band|Album=First Album|Track=01|Title=Intro"},
        {"shallow path, no folder", "%track% - %title%", "02 - Song.MP3", "Track=02|Title=Song"},
        {"relative path", "%album%/%title%", "Album/Song.mp3", "Album=Album|Title=Song"},
        {"too few parts for the pattern", "%artist%/%album%/%title%", "Album/Song.mp3", "none"},
        {"names in Unicode", "%artist% – %title%", "/m/Björk – 日本語の歌.mp3",
         "Artist=Björk|Title=日本語の歌"},
        {"a literal twice: the first field takes the shortest text", "%track% - %title%",
         "01 - Intro - Live.mp3", "Track=01|Title=Intro - Live"},
        {"a literal twice between three fields", "%artist% - %album% - %title%",
         "A - B - C - D.mp3", "Artist=A|Album=B|Title=C - D"},
        {"a dot in the name: only the last one starts the extension", "%track%. %title%",
         "1. Mr. Blue.mp3", "Track=1|Title=Mr. Blue"},
        {"a name without extension", "%title%", "dir/Song", "Title=Song"},
        {"a hidden name is all name", "%title%", "dir/.Song", "Title=.Song"},
        {"leading and trailing literals", "[%year%] %album% (live)", "x/[1999] Tour (live).mp3",
         "Year=1999|Album=Tour"},
        {"a literal that is missing", "%track% - %title%", "01 Intro.mp3", "none"},
        {"a leading literal that differs in case", "CD%track%", "cd1.mp3", "none"},
        {"text after the last literal", "%track% (live)", "01 (live) x.mp3", "none"},
        {"a field takes at least one character", "%track% - %title%", "01 - .mp3", "none"},
        {"a field never spans a '/'", "%album% - %title%", "A/B - C.mp3", "Album=B|Title=C"},
        {"'.' and '..' match nothing", "%album%/%title%", "../Song.mp3", "none"},
        {"'%%' is a '%'", "%title% 100%%", "Song 100%.mp3", "Title=Song"},
        {"a leading '/' holds the pattern to the root", "/%album%/%title%", "/A/B.mp3",
         "Album=A|Title=B"},
        {"a leading '/' and a deeper path", "/%album%/%title%", "/x/A/B.mp3", "none"},
        {"field names ignore letter case", "%ARTIST%/%Title%", "A/B.mp3", "Artist=A|Title=B"},
        {"fields beyond ID3v1's", "%composer% - %title%", "Bach - Fugue.mp3",
         "Composer=Bach|Title=Fugue"},
    };
    // The case's description follows each failed expectation, so a failing row names the rule it
    // tests.
    for (const Case& c : cases) EXPECT_EQ(Taken(c.pattern, c.path), c.taken) << c.what;
}

TEST(NamePattern, PatternsThatBreakARuleSayWhy) {
    struct Case {
        const char* pattern;
        const char* why;  // a part of the error
    };
    const Case cases[] = {
        {"%artst% - %title%", "names no field 'artst'; the fields are: artist, album, title"},
        {"%artist%%title%", "two fields with nothing between them"},
        {"%artist%/%title% - %artist%", "names the field 'artist' twice"},
        {"Track 1", "names no field"},
        {"", "names no field"},
        {"100%% sure", "names no field"},
        {"%title", "does not close it"},
        {"%artist%/", "ends with '/'"},
        {"%title% 100%", "does not close it"},
    };
    for (const Case& c : cases) {
        std::string error;
        // Each bad pattern must give no value and leave a reason in the error string.
        EXPECT_FALSE(batch::ParseNamePattern(c.pattern, &error).has_value()) << c.pattern;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.pattern << ": " << error;
        // The error must also quote the whole pattern in single quotes, so for the empty pattern
        // it must hold ''.
        EXPECT_NE(error.find(std::string("'") + c.pattern + "'"), std::string::npos) << error;
    }
}

TEST(TrackNumber, CountsFromOneInEachStyle) {
    struct Case {
        size_t index;
        size_t count;
        batch::Numbering style;
        const char* track;
    };
    // The index counts from zero and the count is the list's length: index 2 of 12 is "3/12" in
    // the Slash style, Plain gives the number alone, and None gives an empty string.
    const Case cases[] = {
        {0, 1, batch::Numbering::Slash, "1/1"},  {2, 12, batch::Numbering::Slash, "3/12"},
        {11, 12, batch::Numbering::Plain, "12"}, {299, 300, batch::Numbering::Plain, "300"},
        {4, 9, batch::Numbering::None, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batch::TrackNumber(c.index, c.count, c.style), c.track)
            << c.index << " of " << c.count;
}

batch::BatchRequest Common() {
    batch::BatchRequest request;
    request.v1.Album = "Common";
    request.v1.Title = "Given";
    request.v2.Album = "Common";
    request.v2.Title = "Given";
    // Only v2 gets a track, so numbering is seen replacing "99" in v2 and filling v1's empty
    // track.
    request.v2.Track = "99";
    return request;
}

TEST(FileValues, TheFilesOwnValuesGoOverTheCommonOnes) {
    batch::BatchRequest request = Common();
    request.number = batch::Numbering::Slash;
    request.fromName = "%title% by %composer%";
    // An empty Error means the pattern parsed and the choices may go together.
    const batch::FileValues values(request);
    ASSERT_EQ(values.Error(), "");
    EXPECT_TRUE(values.PerFile());

    // Index 2 is the third of five files. The pattern takes "Fugue" and "Bach" from the name,
    // leaving out the "/m/" folder and the ".mp3" extension.
    const batch::EntryTags tags = values.For(2, 5, "/m/Fugue by Bach.mp3");
    EXPECT_EQ(tags.failure, "");
    // The expected tags start from the common ones, so the album "Common" must come through
    // unchanged.
    id3::ID3Tag v1 = request.v1, v2 = request.v2;
    v1.Title = v2.Title = "Fugue";
    v2.Composer = "Bach";  // not a field of ID3v1
    v1.Track = "3";        // the block holds a number alone
    v2.Track = "3/5";
    EXPECT_EQ(tags.v1, v1);
    EXPECT_EQ(tags.v2, v2);
}

TEST(FileValues, APathThatDoesNotMatchGetsNoTagsAndWhy) {
    batch::BatchRequest request = Common();
    request.fromName = "%track% - %title%";
    const batch::FileValues values(request);
    // "Intro" holds no " - ", so there is no match, and the failure quotes the pattern as given.
    const batch::EntryTags tags = values.For(0, 1, "/m/Intro.mp3");
    EXPECT_EQ(tags.failure, "its name does not match the pattern '%track% - %title%'");
}

TEST(FileValues, NumberingAloneKeepsTheCommonValues) {
    batch::BatchRequest request = Common();
    request.number = batch::Numbering::Plain;
    const batch::FileValues values(request);
    // The seventh of seven: Plain puts "7" in both versions, over v2's "99". With no pattern, the
    // title stays "Given".
    const batch::EntryTags tags = values.For(6, 7, "any/name.mp3");
    EXPECT_EQ(tags.failure, "");
    EXPECT_EQ(tags.v1.Track, "7");
    EXPECT_EQ(tags.v2.Track, "7");
    EXPECT_EQ(tags.v2.Title, "Given");
}

TEST(FileValues, WithoutValuesOfTheirOwnEveryFileGetsTheCommonOnes) {
    const batch::BatchRequest request = Common();
    const batch::FileValues values(request);
    // With neither numbering nor a pattern, PerFile is false and For gives back the common tags
    // whatever the index and path.
    EXPECT_FALSE(values.PerFile());
    const batch::EntryTags tags = values.For(1, 3, "a.mp3");
    EXPECT_EQ(tags.v1, request.v1);
    EXPECT_EQ(tags.v2, request.v2);
}

TEST(FileValues, ATrackBothNumberedAndNamedOrABadPatternIsAnError) {
    batch::BatchRequest request = Common();
    request.number = batch::Numbering::Slash;
    request.fromName = "%track% - %title%";
    // Numbering the track while the pattern also takes %track% is rejected when the values are
    // built.
    const batch::FileValues both(request);
    EXPECT_NE(both.Error().find("both numbered and taken from the name"), std::string::npos);
    // Once the values are in error, even a path that would match gets a failure.
    EXPECT_NE(both.For(0, 1, "01 - A.mp3").failure, "");

    request.number = batch::Numbering::None;
    request.fromName = "%nope%";
    const batch::FileValues bad(request);
    EXPECT_NE(bad.Error().find("names no field 'nope'"), std::string::npos);
    // For each file, a bad pattern's failure is exactly the error given at construction.
    EXPECT_EQ(bad.For(0, 1, "x.mp3").failure, bad.Error());
}

}  // namespace
