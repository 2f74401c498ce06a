// What a file holds where its audio should begin: the first bytes of real
// files of other formats are refused, MPEG audio and what cannot be told
// are not.

#include "id3/content.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/test_files.h"

namespace {

using namespace testfiles;

Bytes Hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

struct Case {
    const char* name;
    Bytes bytes;
    std::string_view what;  // empty: may be MPEG audio, written
};
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The first 16 bytes of files made with Debian's ffmpeg, gzip and Python's
// zipfile (lame for MPEG audio); the marks of formats without an encoder
// here as their documentation gives them.
const Case kCases[] = {
    {"jpeg", Hex("ffd8ffe000104a464946000102000001"), "a JPEG image"},
    {"png", Hex("89504e470d0a1a0a0000000d49484452"), "a PNG image"},
    {"gif", Hex("47494638396110001000f71f31000000"), "a GIF image"},
    {"bmp", Hex("424d3603000000000000360000002800"), "a BMP image"},
    {"tiff", Hex("49492a00cb020000fb0003ff0000fffe"), "a TIFF image"},
    {"webp", Hex("524946460e0100005745425056503820"), "a WebP image"},
    {"flac", Hex("664c614300000022048004800000e400"), "FLAC audio"},
    {"ogg_vorbis", Hex("4f67675300020000000000000000d425"), "Ogg audio"},
    {"opus", Hex("4f676753000200000000000000003351"), "Ogg audio"},
    {"m4a", Hex("0000001c667479704d34412000000200"), "an MP4 file"},
    {"wma", Hex("3026b2758e66cf11a6d900aa0062ce6c"), "Windows Media audio"},
    {"aiff", Hex("464f524d00000cae41494646434f4d4d"), "AIFF audio"},
    {"wav", Hex("52494646c60c000057415645666d7420"), "WAV audio"},
    {"ac3", Hex("0b77303d0c402f842bc1c77a870df3e7"), "AC-3 audio"},
    {"adts_aac", Hex("fff16040413ffcde02004c6176633539"), "ADTS AAC audio"},
    {"matroska", Hex("1a45dfa3a34286810142f7810142f281"), "a Matroska or WebM file"},
    {"wavpack", Hex("7776706bb00300001004000040060000"), "WavPack audio"},
    {"tta", Hex("54544131010001001000803e00004006"), "TTA audio"},
    {"caf", Hex("63616666000100006465736300000000"), "CAF audio"},
    {"au", Hex("2e736e640000002000000c8000000003"), "AU audio"},
    {"ape", Cat({S("MAC "), B({0x96, 0x0f, 0, 0})}), "Monkey's Audio"},
    {"musepack_sv8", S("MPCKSH"), "Musepack audio"},
    {"musepack_sv7", Cat({S("MP+"), B({0x17})}), "Musepack audio"},
    {"dsf", Cat({S("DSD "), B({28, 0, 0, 0, 0, 0, 0, 0})}), "DSF audio"},
    {"zip", Hex("504b030414000000000078848d5dac2a"), "a ZIP archive"},
    {"gzip", Hex("1f8b080864c91e6b0003612e74787400"), "a gzip archive"},
    {"pdf", S("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"), "a PDF document"},
    {"rar", Cat({S("Rar!"), B({0x1a, 0x07, 0x01, 0x00})}), "a RAR archive"},
    {"seven_zip", B({'7', 'z', 0xbc, 0xaf, 0x27, 0x1c, 0, 4}), "a 7-Zip archive"},
    {"text", Hex("68656c6c6f20776f726c642068656c6c6f20776f726c640a"), "plain text"},
    {"utf8_text",
     S("\xEF\xBB\xBFTitel: Gr\xC3\xBC\xC3\x9F"
       "e aus K\xC3\xB6ln\n"),
     "plain text"},
    {"utf16_text", Cat({B({0xff, 0xfe}), Hex("4c0069007300740065000d000a0031002e00200041006200")}),
     "plain text"},
    // Written: MPEG audio layers III and II, frames of Audio(), and what
    // cannot be told.
    {"mpeg1_layer3", Hex("fffb5064000000000000000000000000"), ""},
    {"mpeg2_layer3", Hex("fff338c40013b8668c3f4f18000bd6db"), ""},
    {"mpeg2_layer2", Hex("fff5e8c4ffffffffffffffffffe581ff"), ""},
    // A frame's data may hold any mark past its header.
    {"mpeg_frame_then_a_box_name", Cat({Hex("fffb9064"), S("moov"), Zeros(8)}), ""},
    {"filler_audio", Audio(64), ""},
    {"empty", {}, ""},
    {"a_few_text_bytes", S("hello"), ""},
    {"zeros_before_the_first_frame", Cat({Zeros(32), Hex("fffb5064")}), ""},
    {"latin1_junk",
     S("Ge\xF6"
       "ffnet am 3. M\xE4rz 1999 ---- \xFF\xFB"),
     ""},
    {"a_damaged_id3_header", Cat({S("ID3"), B({3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f})}), ""},
};

class OtherContentTest : public ::testing::TestWithParam<Case> {};

TEST_P(OtherContentTest, NamesWhatTheBytesPlainlyAre) {
    const Case& c = GetParam();
    EXPECT_EQ(id3::OtherContent(c.bytes.data(), c.bytes.size()), c.what);
}

INSTANTIATE_TEST_SUITE_P(RealFirstBytes, OtherContentTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OtherContent, IsLookedForRightAfterTheTagAndNotPastTheBytesRead) {
    const Bytes tag = Tag(3, Frame23("TIT2", Latin1Text("Song")), 20);
    const Bytes flac = Cat({tag, Hex("664c614300000022048004800000e400")});
    const Bytes mpeg = Cat({tag, Hex("fffb5064000000000000000000000000")});
    const auto space = static_cast<int64_t>(tag.size());
    EXPECT_EQ(id3::OtherContentAfterTag(flac.data(), flac.size(), space), "FLAC audio");
    EXPECT_EQ(id3::OtherContentAfterTag(mpeg.data(), mpeg.size(), space), "");
    // A tag that is all the bytes at hand, or more: nothing to tell.
    EXPECT_EQ(id3::OtherContentAfterTag(flac.data(), tag.size(), space), "");
    EXPECT_EQ(id3::OtherContentAfterTag(flac.data(), flac.size(), 4096), "");
    // No tag: the bytes at the start, where the tag's own header is no mark.
    EXPECT_EQ(id3::OtherContentAfterTag(flac.data(), flac.size(), 0), "");
    EXPECT_EQ(id3::OtherContentAfterTag(flac.data() + space, 16, 0), "FLAC audio");
}

}  // namespace
