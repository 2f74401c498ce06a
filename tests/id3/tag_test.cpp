// The table of the record's fields: every member has one row, and the rows
// agree with each other and with the ID3v1 block.

#include "id3/tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "id3/id3v1.h"

namespace {

std::vector<std::string> Names(const auto& fields) {
    std::vector<std::string> names;
    for (const id3::TagField* field : fields) names.emplace_back(field->name);
    return names;
}

// A member without a row would be neither read, written nor shown.
TEST(TagFields, EveryMemberHasOneRow) {
    EXPECT_EQ(sizeof(id3::ID3Tag), id3::kTagFields.size() * sizeof(std::string));
    for (const id3::TagField& a : id3::kTagFields)
        for (const id3::TagField& b : id3::kTagFields) {
            if (&a == &b) continue;
            EXPECT_NE(a.member, b.member) << a.name << " and " << b.name;
        }
}

TEST(TagFields, NamesAndFramesAreUnique) {
    std::set<std::string> names, frames, frames22;
    for (const id3::TagField& field : id3::kTagFields) {
        std::string name(field.name);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(names.insert(name).second) << field.name;  // FieldNamed ignores case
        EXPECT_TRUE(frames.insert(std::string(field.frame)).second) << field.frame;
        EXPECT_TRUE(frames22.insert(std::string(field.frame22)).second) << field.frame22;
    }
}

// The ID3v1 fields lie in the block after its "TAG", apart from each other
// and from the zero byte before the track that marks ID3v1.1.
TEST(TagFields, ID3v1PlacesLieApartInTheBlock) {
    std::vector<std::string> owner(id3::kID3v1Size);
    for (const id3::TagField* field : id3::kID3v1Fields) {
        SCOPED_TRACE(field->name);
        const id3::ID3v1Place& place = field->inBlock;
        const bool oneByte =
            place.codec == id3::ID3v1Codec::Track || place.codec == id3::ID3v1Codec::Genre;
        EXPECT_EQ(place.width == 1, oneByte);
        const int first = place.codec == id3::ID3v1Codec::Track ? place.at - 1 : place.at;
        ASSERT_GE(first, 3);
        ASSERT_GT(place.width, 0);
        ASSERT_LE(place.at + place.width, id3::kID3v1Size);
        for (int i = first; i < place.at + place.width; ++i) {
            EXPECT_EQ(owner[i], "") << "byte " << i;
            owner[i] = field->name;
        }
    }
}

TEST(TagFields, WhatID3v1AndTheCommandLineTake) {
    const std::vector<std::string> seven{"Artist", "Album",   "Title", "Year",
                                         "Genre",  "Comment", "Track"};
    EXPECT_EQ(Names(id3::kID3v1Fields), seven);
    // The command line sets every field the ID3v2 writer knows.
    EXPECT_EQ(Names(id3::kCommandLineFields).size(), id3::kTagFields.size());
}

// The genre's frame text refers to the genre list; every other field's text
// is its value as it stands.
TEST(TagFields, OnlyTheGenreCodesItsFrameText) {
    for (const id3::TagField& field : id3::kTagFields) {
        SCOPED_TRACE(field.name);
        const bool genre = field.member == &id3::ID3Tag::Genre;
        EXPECT_EQ(field.FromFrameText("(17)"), genre ? "Rock" : "(17)");
        EXPECT_EQ(field.ToFrameText("rock"), genre ? "(17)Rock" : "rock");
        EXPECT_EQ(field.ToFrameText("(x"), genre ? "((x" : "(x");
    }
}

TEST(TagFields, FoundByNameAndByFrame) {
    const id3::TagField* named = id3::FieldNamed("encodedBY");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->member, &id3::ID3Tag::EncodedBy);
    EXPECT_EQ(id3::FieldNamed("Encoded"), nullptr);
    const id3::TagField* framed = id3::FieldOfFrame("TCON");
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->member, &id3::ID3Tag::Genre);
    EXPECT_EQ(id3::FieldOfFrame("TCO"), nullptr);  // ID3v2.2 identifiers are not looked up here
}

}  // namespace
