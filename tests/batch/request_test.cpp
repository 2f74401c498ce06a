// What a run writes, kept in its journal as pairs of key and value, so that
// a run taken back can be applied again exactly.

#include "batch/request.h"

#include <gtest/gtest.h>

namespace {

batch::BatchRequest Filled(bool v1, bool v2, bool keepTimes, batch::Numbering number,
                           const std::string& fromName) {
    batch::BatchRequest request;
    request.writeV1 = v1;
    request.writeV2 = v2;
    request.keepTimes = keepTimes;
    request.number = number;
    request.fromName = fromName;
    // Every field of both versions, with text that needs no escape in pairs.
    for (const id3::TagField& field : id3::kTagFields) {
        request.v1.*field.member = "one " + std::string(field.name) + " \"=;\n\xc3\xa4";
        request.v2.*field.member = "two " + std::string(field.name);
    }
    request.v2.Comment.clear();  // an empty field stays empty
    return request;
}

TEST(Request, EveryFieldAndChoiceComesBackFromItsPairs) {
    for (const bool v1 : {false, true})
        for (const bool v2 : {false, true})
            for (const bool keepTimes : {false, true}) {
                SCOPED_TRACE(std::to_string(v1) + std::to_string(v2) + std::to_string(keepTimes));
                const batch::BatchRequest request = Filled(v1, v2, keepTimes, {}, {});
                const std::optional<batch::BatchRequest> back =
                    batch::RequestOf(batch::PairsOf(request));
                ASSERT_TRUE(back.has_value());
                EXPECT_EQ(back->writeV1, v1);
                EXPECT_EQ(back->writeV2, v2);
                EXPECT_EQ(back->keepTimes, keepTimes);
                EXPECT_EQ(back->v1, request.v1);
                EXPECT_EQ(back->v2, request.v2);
            }
}

TEST(Request, EachFilesOwnValuesComeBackFromTheirPairs) {
    const std::pair<batch::Numbering, std::string> cases[] = {
        {batch::Numbering::None, ""},
        {batch::Numbering::Slash, ""},
        {batch::Numbering::Plain, "%artist%/%album%/%track% - %title%"},
        {batch::Numbering::None, "%title% – 100%% \"live\"\n=;"},
    };
    for (const auto& [number, fromName] : cases) {
        SCOPED_TRACE(fromName);
        const batch::BatchRequest request = Filled(true, true, false, number, fromName);
        const std::optional<batch::BatchRequest> back = batch::RequestOf(batch::PairsOf(request));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->number, number);
        EXPECT_EQ(back->fromName, fromName);
        EXPECT_EQ(back->v2, request.v2);
    }
}

TEST(Request, PairsThatKeepNoRequestGiveNone) {
    EXPECT_FALSE(batch::RequestOf({}).has_value());
    EXPECT_FALSE(batch::RequestOf({{"v1.Title", "T"}}).has_value());  // no versions
    // A field this version does not know: applied again, it would be lost.
    EXPECT_FALSE(batch::RequestOf({{"versions", "v1"}, {"v1.Mood", "calm"}}).has_value());
    // A numbering it does not know: applied again, the tracks would differ.
    EXPECT_FALSE(batch::RequestOf({{"versions", "v2"}, {"number", "roman"}}).has_value());
}

}  // namespace
