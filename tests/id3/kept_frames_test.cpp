// The frames of an old tag that a new ID3v2.3 tag keeps beside the fields:
// ID3v2.3 frames whole, ID3v2.2 and 2.4 ones converted, the rest named.

#include "id3/kept_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3/dropped_frames.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

// Carries FF bytes, so the unsynchronised cases below have bytes for the reader to undo before the
// picture matches.
const Bytes kPicture = Cat({B({0x89}), S("PNG"), B({0xFF, 0x00, 0xFF, 0xE0}), Audio(300)});
const Bytes kApic = Cat({B({0}), S("image/png"), B({0, 3}), S("cover"), B({0}), kPicture});
const Bytes kUslt = Cat({B({0}), S("eng"), B({0}), S("la la")});
const Bytes kTxxx = Cat({B({0}), S("key"), B({0}), S("value")});
const Bytes kPriv = Cat({S("com.example"), B({0, 1, 2, 0xFF})});
// A comment with a description, unlike kUserComment; the v2.3 case expects it kept whole.
const Bytes kNorm = Cat({B({0}), S("eng"), S("iTunNORM"), B({0}), S(" 0000031D")});
const Bytes kTitle = Latin1Text("Song");
// A comment with an empty description: the v2.3 case expects it dropped without being named, while
// the described one is kept.
const Bytes kUserComment = Cat({B({0}), S("eng"), B({0}), S("mine")});

// A v2.3 frame with status flags.
Bytes Frame23Status(std::string_view id, const Bytes& body, int status) {
    // Byte 8 is the first of the two flag bytes after the 4-byte id and the 4-byte size.
    Bytes frame = Frame23(id, body);
    frame[8] = static_cast<uint8_t>(status);
    return frame;
}

// leftKinds is compared with the result as well, so a case that names no frames expects 0.
struct Case {
    const char* name;
    Bytes tag;
    Bytes kept;                     // the frames expected, whole
    std::vector<std::string> left;  // the frames named as left out
    uint8_t leftKinds = 0;
};
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Frames the new tag writes from its fields are dropped without being named: TIT2, TDRC and the
// comment with an empty description. A frame that cannot be carried over is named in left and sets
// kDropsOther. A frame that runs past the tag is named and none of its bytes are kept.
const Case kCases[] = {
    {"no_tag", Audio(64), {}, {}},
    {"v23_kept_whole_fields_not",
     Tag(3,
         Cat({Frame23("TIT2", kTitle), Frame23("APIC", kApic), Frame23("USLT", kUslt),
              Frame23("COMM", kUserComment), Frame23("TXXX", kTxxx), Frame23("PRIV", kPriv),
              Frame23("TPE2", Latin1Text("Band")), Frame23("COMM", kNorm)}),
         100),
     Cat({Frame23("APIC", kApic), Frame23("USLT", kUslt), Frame23("TXXX", kTxxx),
          Frame23("PRIV", kPriv), Frame23("TPE2", Latin1Text("Band")), Frame23("COMM", kNorm)}),
     {}},
    {"v23_discard_on_alteration_dropped",
     Tag(3, Cat({Frame23Status("PRIV", kPriv, 0x80), Frame23Status("TXXX", kTxxx, 0x40)})),
     Frame23Status("TXXX", kTxxx, 0x40),
     {}},
    {"v23_unsynchronised_tag_kept_without_it",
     Cat({Header(3, 0x80, static_cast<uint32_t>(Unsync(Frame23("APIC", kApic)).size())),
          Unsync(Frame23("APIC", kApic))}),
     Frame23("APIC", kApic),
     {}},
    {"v24_utf8_becomes_utf16",
     Tag(4, Cat({Frame24("TXXX", Cat({B({3}), S("k\xC3\xA9y"), B({0}), S("v")})),
                 Frame24("TPE2", Cat({B({3}), S("B\xC3\xA4nd")}))})),
     Cat({Frame23("TXXX",
                  Cat({B({1, 0xFF, 0xFE, 'k', 0, 0xE9, 0, 'y', 0, 0, 0, 0xFF, 0xFE, 'v', 0})})),
          Frame23("TPE2", B({1, 0xFF, 0xFE, 'B', 0, 0xE4, 0, 'n', 0, 'd', 0}))}),
     {}},
    {"v24_picture_with_length_indicator_and_unsync",
     Tag(4, Frame24("APIC", Cat({SyncSafe32(static_cast<uint32_t>(kApic.size())), Unsync(kApic)}),
                    0x03)),
     Frame23("APIC", kApic),
     {}},
    {"v24_frames_v23_lacks_named",
     Tag(4,
         Cat({Frame24("RVA2", Cat({S("track"), B({0, 1, 0, 0, 0})})), Frame24("PRIV", kPriv, 0x08),
              Frame24("TDRC", Latin1Text("2001")), Frame24("USLT", kUslt)})),
     Frame23("USLT", kUslt),
     {"RVA2", "PRIV"},
     id3::kDropsOther},
    {"v22_converted",
     Tag(2,
         Cat({Frame22("TT2", kTitle), Frame22("PIC", Cat({B({0}), S("JPG"), B({3, 0}), kPicture})),
              Frame22("ULT", kUslt), Frame22("TP2", Latin1Text("Band")),
              Frame22("CRM", Cat({S("x"), B({0}), S("y")}))})),
     Cat({Frame23("APIC", Cat({B({0}), S("image/jpeg"), B({0, 3, 0}), kPicture})),
          Frame23("USLT", kUslt), Frame23("TPE2", Latin1Text("Band"))}),
     {"CRM"},
     id3::kDropsOther},
    {"damaged_frame_named_never_half_copied",
     Tag(3, Cat({Frame23("USLT", kUslt), S("APIC"), Plain32(5000), B({0, 0}), kApic})),
     Frame23("USLT", kUslt),
     {"APIC"},
     id3::kDropsOther},
};

class KeepFramesTest : public ::testing::TestWithParam<Case> {};

// Each case checks the kept bytes, the names and leftKinds together, so a frame kept and also
// named fails.
TEST_P(KeepFramesTest, KeepsConvertsOrNames) {
    const Case& c = GetParam();
    // KeepFrames is handed the file's bytes from offset 0; for no_tag that is audio alone, and
    // nothing is kept or named.
    const id3::KeptFrames kept = id3::KeepFrames(c.tag.data(), c.tag.size());
    EXPECT_EQ(kept.bytes, c.kept);
    EXPECT_EQ(kept.left, c.left);
    EXPECT_EQ(kept.leftKinds, c.leftKinds);
}

// The third argument names each instance after Case::name.
INSTANTIATE_TEST_SUITE_P(Tags, KeepFramesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Any cut of a tag keeps whole frames only, and never reads past the cut.
TEST(KeepFrames, ACutTagKeepsWholeFramesOnly) {
    // No padding is given here, so the tag ends right after the APIC frame and the last prefix
    // holds both frames.
    const Bytes tag = Tag(3, Cat({Frame23("USLT", kUslt), Frame23("APIC", kApic)}));
    // Every length from 0 to the whole tag is tried, so each cut through the header, the USLT
    // frame and the APIC frame is covered.
    for (size_t length = 0; length <= tag.size(); ++length) {
        const Bytes cut(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(length));
        const id3::KeptFrames kept = id3::KeepFrames(cut.data(), cut.size());
        const Bytes usltOnly = Frame23("USLT", kUslt);
        // The three outcomes allowed are nothing, USLT alone, or both frames, that is, the whole
        // tag less its 10-byte header.
        EXPECT_TRUE(kept.bytes.empty() || kept.bytes == usltOnly ||
                    kept.bytes.size() == tag.size() - 10)
            << length;
    }
}

}  // namespace
