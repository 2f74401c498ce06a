// The cover read with a file's tags: the front cover, else the first picture,
// from ID3v2.2, 2.3 and 2.4 tags that mutagen wrote (tests/fixtures/covers/,
// made by make-cover-fixtures), and damaged or huge picture frames built byte
// by byte.

#include "id3/picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "id3/id3v2_reader.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

std::string Fixture(const std::string& name) {
    return std::string(MARLITUNE_FIXTURES) + "/" + name;
}

// ---- tags that real tools wrote ----

struct FixtureCase {
    const char* file;   // under tests/fixtures/
    const char* title;  // the title read with the cover
    int type;           // the cover's picture type; -1: no cover
    const char* mimeType;
    const char* image;      // the file its bytes are, under tests/fixtures/covers/
    size_t imageBytes = 0;  // only this many of them; 0: all
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class CoverOfFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CoverOfFixture, IsTheFrontCoverElseTheFirstPicture) {
    const FixtureCase& c = GetParam();
    id3::ID3Tag tag;
    std::optional<id3::Picture> cover = id3::Picture{"stale", 5, {1, 2, 3}};
    id3::ReadID3v2(Fixture(c.file), tag, cover);
    EXPECT_EQ(tag.Title, c.title);
    if (c.type < 0) {
        EXPECT_EQ(cover, std::nullopt);
        return;
    }
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->type, c.type);
    EXPECT_EQ(cover->mimeType, c.mimeType);
    Bytes image = ReadAll(Fixture(std::string("covers/") + c.image));
    ASSERT_FALSE(image.empty());
    if (c.imageBytes) image.resize(c.imageBytes);
    EXPECT_EQ(cover->data, image);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CoverOfFixture,
    ::testing::Values(
        // A back cover (PNG), then the front cover (JPEG).
        FixtureCase{"covers/v22-back-then-front.mp3", "Version 2.2", 3, "image/jpeg", "front.jpg"},
        FixtureCase{"covers/v23-back-then-front.mp3", "Back then front", 3, "image/jpeg",
                    "front.jpg"},
        // Two front covers, the first described in UTF-16: the first.
        FixtureCase{"covers/v24-two-fronts.mp3", "", 3, "image/png", "back.png"},
        // No front cover: the first picture, of type "other".
        FixtureCase{"covers/v24-no-front.mp3", "", 0, "image/png", "back.png"},
        FixtureCase{"covers/v23-no-picture.mp3", "No picture", -1, "", ""},
        FixtureCase{"plain.mp3", "", -1, "", ""},
        // The frames are sound; what is wrong with their images is for the
        // window to find.
        FixtureCase{"covers/v23-cut-jpeg.mp3", "", 3, "image/jpeg", "front.jpg", 200},
        FixtureCase{"covers/v24-wrong-mime.mp3", "", 3, "image/png", "front.jpg"}),
    [](const auto& info) {
        std::string name = info.param.file;
        name = name.substr(name.find('/') + 1);
        name = name.substr(0, name.find('.'));
        std::erase(name, '-');
        return name;
    });

// ---- damaged frames, built byte by byte ----

// A picture body of ID3v2.3 and 2.4: encoding, MIME type, picture type,
// description, image bytes.
Bytes Apic(int type, const Bytes& data, std::string_view mime = "image/png") {
    return Cat({B({0}), S(mime), B({0, type}), S("d"), B({0}), data});
}

const Bytes kImage = S("image bytes");
const Bytes kOther = S("other picture");

struct DamagedCase {
    const char* name;
    Bytes tag;  // the whole tag; audio follows
    std::optional<id3::Picture> cover;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedPictureFrame : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPictureFrame, IsPassedOverAndTheOtherFramesAreRead) {
    const DamagedCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("song.mp3");
    WriteAll(path, Cat({c.tag, Audio(300)}));
    id3::ID3Tag tag;
    std::optional<id3::Picture> cover;
    EXPECT_TRUE(id3::ReadID3v2(path, tag, cover));
    EXPECT_EQ(cover, c.cover);
    EXPECT_EQ(tag.Artist, "Good");
}

const Bytes kArtist23 = Frame23("TPE1", Latin1Text("Good"));

Bytes Tag23(std::initializer_list<Bytes> pictures) {
    return Tag(3, Cat({Cat(pictures), kArtist23}));
}

id3::Picture Png(int type, const Bytes& data) {
    return {"image/png", type, data};
}

// An ID3v2.3 tag with tag-wide unsynchronisation whose picture holds FF D8:
// its frame's size counts the bytes without the 00 inserted after FF.
Bytes Unsynchronised23() {
    const Bytes body = Apic(3, B({0xFF, 0x00, 0xD8}));
    const Bytes frames = Cat(
        {S("APIC"), Plain32(static_cast<uint32_t>(body.size() - 1)), B({0, 0}), body, kArtist23});
    return Cat({Header(3, 0x80, static_cast<uint32_t>(frames.size())), frames});
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DamagedPictureFrame,
    ::testing::Values(
        DamagedCase{"EncodingOnly", Tag23({Frame23("APIC", B({0}))}), std::nullopt},
        DamagedCase{"Empty", Tag23({Frame23("APIC", {})}), std::nullopt},
        DamagedCase{"MimeTypeNotEnded", Tag23({Frame23("APIC", Cat({B({0}), S("image/png")}))}),
                    std::nullopt},
        DamagedCase{"NoPictureType",
                    Tag23({Frame23("APIC", Cat({B({0}), S("image/png"), B({0})}))}), std::nullopt},
        DamagedCase{"UnknownEncoding",
                    Tag23({Frame23("APIC", Cat({B({5}), S("image/png"), B({0, 3, 0}), kImage}))}),
                    std::nullopt},
        // UTF-16 ends in two zero bytes: one is no end.
        DamagedCase{"DescriptionNotEnded",
                    Tag23({Frame23("APIC", Cat({B({1}), S("image/png"),
                                                B({0, 3, 0xFF, 0xFE, 'd', 0, 0})}))}),
                    std::nullopt},
        DamagedCase{"NoImageBytes", Tag23({Frame23("APIC", Apic(3, {}))}), std::nullopt},
        DamagedCase{"Link", Tag23({Frame23("APIC", Apic(3, S("http://x/c.jpg"), "-->"))}),
                    std::nullopt},
        DamagedCase{"Compressed", Tag23({Frame23("APIC", Apic(3, kImage), 0x80)}), std::nullopt},
        // A damaged front cover leaves the first sound picture.
        DamagedCase{"DamagedFrontAfterOther",
                    Tag23({Frame23("APIC", Apic(0, kOther)), Frame23("APIC", B({9, 9}))}),
                    Png(0, kOther)},
        DamagedCase{"DamagedThenSound",
                    Tag23({Frame23("APIC", B({0})), Frame23("APIC", Apic(4, kImage))}),
                    Png(4, kImage)},
        // A picture frame that claims more than the tag holds ends the tag.
        DamagedCase{"PastTheTag",
                    Tag(3, Cat({kArtist23, S("APIC"), Plain32(5000), B({0, 0}), Apic(3, kImage)})),
                    std::nullopt},
        // Unsynchronisation is undone in the image bytes: tag-wide in 2.3,
        // per frame in 2.4, there after a data-length indicator.
        DamagedCase{"Unsync23", Unsynchronised23(), Png(3, B({0xFF, 0xD8}))},
        DamagedCase{
            "Unsync24",
            Tag(4,
                Cat({Frame24("APIC", Cat({SyncSafe32(16), Apic(3, B({0xFF, 0x00, 0xD8}))}), 0x03),
                     Frame24("TPE1", Latin1Text("Good"))})),
            Png(3, B({0xFF, 0xD8}))},
        // ID3v2.2: an image format cut short; a sound one.
        DamagedCase{"Short22",
                    Tag(2, Cat({Frame22("PIC", Cat({B({0}), S("JP")})),
                                Frame22("TP1", Latin1Text("Good"))})),
                    std::nullopt},
        DamagedCase{"Sound22",
                    Tag(2, Cat({Frame22("PIC", Cat({B({0}), S("PNG"), B({3, 0}), kImage})),
                                Frame22("TP1", Latin1Text("Good"))})),
                    Png(3, kImage)}),
    [](const auto& info) { return std::string(info.param.name); });

// Without asking for the cover, a picture frame is not read at all; asked
// for, a tag without one gives none.
TEST(Cover, AskedForOnlyByTheCaller) {
    TempDir dir;
    const std::string path = dir.File("song.mp3");
    WriteAll(path, Cat({Tag23({Frame23("APIC", Apic(3, kImage))}), Audio(100)}));
    id3::ID3Tag plain, withCover;
    std::optional<id3::Picture> cover;
    ASSERT_TRUE(id3::ReadID3v2(path, plain));
    ASSERT_TRUE(id3::ReadID3v2(path, withCover, cover));
    EXPECT_EQ(plain, withCover);
    EXPECT_EQ(cover, Png(3, kImage));
}

// ---- huge pictures ----

// Bytes this process has read through system calls so far.
int64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A picture frame body of exactly kMaxPictureBytes is taken; one byte more
// and it is passed over.
TEST(HugePictures, TheCapIsTheFrameBody) {
    TempDir dir;
    const std::string path = dir.File("big.mp3");
    const Bytes head = Apic(3, {});
    for (int64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        const Bytes data(static_cast<size_t>(id3::kMaxPictureBytes + extra) - head.size(), 0xAB);
        WriteAll(path,
                 Cat({Tag23({Frame23("APIC", Apic(0, kOther)), Frame23("APIC", Cat({head, data}))}),
                      Audio(100)}));
        id3::ID3Tag tag;
        std::optional<id3::Picture> cover;
        ASSERT_TRUE(id3::ReadID3v2(path, tag, cover));
        ASSERT_TRUE(cover.has_value());
        EXPECT_EQ(cover->type, extra ? 0 : 3);
        EXPECT_EQ(cover->data, extra ? kOther : data);
        EXPECT_EQ(tag.Artist, "Good");
    }
}

// A legal tag of 200 MiB, mostly one front cover: it is never read, the
// small picture and the frames after it are.
TEST(HugePictures, ABigFrontCoverIsNotReadAndTheOthersAre) {
    TempDir dir;
    const std::string path = dir.File("big.mp3");
    const int64_t tagSize = int64_t{200} << 20;
    const int64_t pictureSize = int64_t{150} << 20;
    const Bytes before = Frame23("APIC", Apic(8, kOther));
    const Bytes bigHeader = Cat({S("APIC"), Plain32(pictureSize), B({0, 0}), Apic(3, {})});
    const int64_t after = 10 + static_cast<int64_t>(before.size()) + 10 + pictureSize;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, tagSize + 10 + 4096), 0);
    for (const auto& [offset, bytes] :
         {std::pair{int64_t{0},
                    Cat({Header(3, 0, static_cast<uint32_t>(tagSize)), before, bigHeader})},
          std::pair{after, kArtist23}})
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
    ::close(fd);

    const int64_t readBefore = BytesReadByProcess();
    ASSERT_GE(readBefore, 0);
    id3::ID3Tag tag;
    std::optional<id3::Picture> cover;
    ASSERT_TRUE(id3::ReadID3v2(path, tag, cover));
    EXPECT_LT(BytesReadByProcess() - readBefore, int64_t{1} << 20);
    EXPECT_EQ(cover, Png(8, kOther));
    EXPECT_EQ(tag.Artist, "Good");
}

TEST(PictureTypeName, NamesTheTypesOfTheFormat) {
    EXPECT_EQ(id3::PictureTypeName(0), "Other picture");
    EXPECT_EQ(id3::PictureTypeName(3), "Front cover");
    EXPECT_EQ(id3::PictureTypeName(4), "Back cover");
    EXPECT_EQ(id3::PictureTypeName(20), "Publisher logo");
    EXPECT_EQ(id3::PictureTypeName(21), "Picture");
    EXPECT_EQ(id3::PictureTypeName(255), "Picture");
}

}  // namespace
