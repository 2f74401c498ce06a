// What an old ID3v2 tag holds beside the record's fields: the kinds of frames
// a new tag of those fields drops.

#include "id3/dropped_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"

namespace {

using namespace testfiles;

// A comment body: encoding 0, language, description, text.
Bytes Comment(std::string_view description, std::string_view text) {
    return Cat({B({0}), S("eng"), S(description), B({0}), S(text)});
}
// A picture body: encoding, MIME type, picture type, description, data.
Bytes Picture() {
    return Cat({B({0}), S("image/png"), B({0, 3, 0}), B({0x89, 'P', 'N', 'G'})});
}
// A lyrics body whose text holds FF E0, which unsynchronisation changes.
Bytes Lyrics() {
    return Cat({B({0}), S("eng"), B({0}), S("la la"), B({0xFF, 0xE0})});
}
// A tag header with `flags` in front of `body`.
Bytes TagOf(int version, int flags, const Bytes& body) {
    return Cat({Header(version, flags, static_cast<uint32_t>(body.size())), body});
}

struct Case {
    const char* name;
    Bytes tag;
    uint8_t kinds;
};
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

using id3::kDropsLyrics;
using id3::kDropsOther;
using id3::kDropsPictures;

const Bytes kTitle = Frame23("TIT2", Latin1Text("Song"));

const Case kCases[] = {
    {"no_tag", Audio(64), 0},
    {"fields_only",
     Tag(3,
         Cat({kTitle, Frame23("TCOM", Latin1Text("Bach")), Frame23("COMM", Comment("", "mine"))}),
         100),
     0},
    {"year_of_v24", Tag(4, Frame24("TDRC", Latin1Text("2001-05-04"))), 0},
    {"picture", Tag(3, Cat({kTitle, Frame23("APIC", Picture())})), kDropsPictures},
    {"lyrics", Tag(3, Frame23("USLT", Lyrics())), kDropsLyrics},
    {"synced_lyrics", Tag(3, Frame23("SYLT", B({0, 'e', 'n', 'g', 2, 1, 0}))), kDropsLyrics},
    {"user_text", Tag(3, Frame23("TXXX", Cat({B({0}), S("k"), B({0}), S("v")}))), kDropsOther},
    {"private", Tag(3, Frame23("PRIV", Cat({S("owner"), B({0}), S("data")}))), kDropsOther},
    {"text_not_a_field", Tag(3, Frame23("TSSE", Latin1Text("LAME"))), kDropsOther},
    {"comment_with_description", Tag(3, Frame23("COMM", Comment("iTunNORM", " 0000"))),
     kDropsOther},
    {"comment_utf16_no_description",
     Tag(3, Frame23("COMM",
                    Cat({B({1}), S("eng"), B({0xFF, 0xFE, 0, 0}), B({0xFF, 0xFE, 'x', 0, 0, 0})}))),
     0},
    {"all_three",
     Tag(3, Cat({Frame23("APIC", Picture()), Frame23("USLT", Lyrics()), Frame23("PRIV", S("x"))}),
         50),
     kDropsPictures | kDropsLyrics | kDropsOther},
    {"v22",
     Tag(2, Cat({Frame22("TT2", Latin1Text("Song")),
                 Frame22("PIC", Cat({B({0}), S("PNG"), B({3, 0}), S("data")})),
                 Frame22("ULT", Lyrics())})),
     kDropsPictures | kDropsLyrics},
    {"v22_fields_only",
     Tag(2, Cat({Frame22("TT2", Latin1Text("Song")), Frame22("COM", Comment("", "mine"))})), 0},
    {"v24_plain_sizes",
     Tag(4, Cat({Frame23("TIT2", Latin1Text(std::string(298, 'a'))), Frame23("APIC", Picture())})),
     kDropsPictures},
    {"v23_extended_header",
     TagOf(3, 0x40,
           Cat({B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}), kTitle, Frame23("PRIV", S("x")), Zeros(4)})),
     kDropsOther},
    // Read without undoing it, the lyrics frame would end a byte early and
    // the frame after it would not be found.
    {"unsynchronised_v23",
     TagOf(3, 0x80, Unsync(Cat({kTitle, Frame23("USLT", Lyrics()), Frame23("PRIV", S("x"))}))),
     kDropsLyrics | kDropsOther},
    {"a_frame_past_the_end_is_damage",
     TagOf(3, 0, Cat({kTitle, S("APIC"), Plain32(1000), B({0, 0}), Zeros(16)})), 0},
    {"after_padding_nothing_counts",
     TagOf(3, 0, Cat({kTitle, Zeros(4), Frame23("APIC", Picture())})), 0},
    {"unknown_version", Cat({Header(5, 0, 20), Frame23("APIC", S("xxxxxx"))}), 0},
};

class FramesBesideFieldsTest : public ::testing::TestWithParam<Case> {};

TEST_P(FramesBesideFieldsTest, CountsTheKindsANewTagDrops) {
    const Case& c = GetParam();
    EXPECT_EQ(id3::FramesBesideFields(c.tag.data(), c.tag.size()), c.kinds);
}

INSTANTIATE_TEST_SUITE_P(Tags, FramesBesideFieldsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
