// What a run writes and what it tells: a file that plainly is not MP3 audio
// is named and left alone, with or without a journal, in either pass; and
// the closing message says what the new tags dropped and what ID3v1 could
// not hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/undo.h"
#include "id3/dropped_frames.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

// An empty read counts as missing and throws with the name, so the test stops there instead of
// comparing against no bytes.
Bytes Fixture(const std::string& name) {
    Bytes bytes = ReadAll(std::string(MARLITUNE_FIXTURES) + "/" + name);
    if (bytes.empty()) throw std::runtime_error("missing fixture " + name);
    return bytes;
}

// A comment body: encoding 0, language, description, text.
Bytes Comment(std::string_view description, std::string_view text) {
    // The description ends with one zero byte. The text runs to the end of the body with none.
    return Cat({B({0}), S("eng"), S(description), B({0}), S(text)});
}

struct Versions {
    const char* name;
    bool v1;
    bool v2;
    bool journal;
};
// gtest prints a parameter through this, so failures show the row's name.
void PrintTo(const Versions& versions, std::ostream* out) {
    *out << versions.name;
}

class NotMp3Test : public ::testing::TestWithParam<Versions> {
  protected:
    // Without a journal the short ApplyTags form is used. With one, the options point the run at
    // the state folder, which UndoRun then reads.
    batch::BatchOutcome Run(const std::vector<std::string>& paths) {
        batch::BatchRequest request;
        request.writeV1 = GetParam().v1;
        request.writeV2 = GetParam().v2;
        // Both titles are "New", so a written file's bytes change whichever versions the row
        // writes.
        request.v1.Title = request.v2.Title = "New";
        if (!GetParam().journal) return batch::ApplyTags(paths, request);
        return batch::ApplyTags(paths, request, {}, nullptr, &options);
    }

    TempDir dir;
    TempDir state;
    batch::RunOptions options{true, state.Path(), true, {}, "test"};
};

// A JPEG named .mp3, a FLAC file with an ID3 tag in front, an ADTS AAC
// stream and a text file are named and left as they were; the MP3 files
// among them (MPEG-1 and MPEG-2 layer III) are written, and only they are
// recorded: an undo puts back only them.
TEST_P(NotMp3Test, OnlyMpegAudioIsWrittenAndTheRestIsNamedAndLeftAlone) {
    // The five files that are not MP3 audio come first, because the failures are checked by index.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"cover.mp3", Fixture("other/cover.jpg")},
        {"cover.jpg", Fixture("other/cover.jpg")},
        {"tagged.flac.mp3",
         Cat({Tag(3, Frame23("TIT2", Latin1Text("Old")), 100), Fixture("other/tone.flac")})},
        {"aac.mp3", Fixture("other/tone.aac")},
        {"notes.mp3", S("These are not the notes you are looking for.\n")},
        {"song.mp3", Fixture("plain.mp3")},
        {"tagged.mp3", Fixture("small-v23.mp3")},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
        paths.push_back(dir.File(name));
        WriteAll(paths.back(), bytes);
    }
    const batch::BatchOutcome outcome = Run(paths);

    ASSERT_EQ(outcome.failures.size(), 5u);
    // Both JPEG files get the same kind whatever their extension, so the contents decide.
    const char* kinds[] = {"a JPEG image", "a JPEG image", "FLAC audio", "ADTS AAC audio",
                           "plain text"};
    for (size_t i = 0; i < 5; ++i) {
        // Failures come back in list order, each file left byte for byte as written and not marked
        // damaged.
        EXPECT_EQ(outcome.failures[i].path, paths[i]);
        EXPECT_EQ(outcome.failures[i].reason, "not an MP3 file but " + std::string(kinds[i]));
        EXPECT_FALSE(outcome.failures[i].damaged);
        EXPECT_EQ(ReadAll(paths[i]), files[i].second) << paths[i];
    }
    EXPECT_EQ(outcome.written, 2u);
    for (size_t i = 5; i < files.size(); ++i) EXPECT_NE(ReadAll(paths[i]), files[i].second);
    if (!GetParam().journal) return;
    ASSERT_GT(outcome.journal, 0);
    const batch::BatchOutcome undone = batch::UndoRun(0, options);
    EXPECT_TRUE(undone.failures.empty());
    // Undo counts two files, so the refused ones were never recorded.
    EXPECT_EQ(undone.files, 2u);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadAll(paths[i]), files[i].second);
}

// Nothing but a file that is not MP3 audio: nothing changes, so the run
// leaves no journal.
TEST_P(NotMp3Test, ARunOfRefusedFilesOnlyLeavesNoJournal) {
    const std::string path = dir.File("cover.mp3");
    WriteAll(path, Fixture("other/cover.jpg"));
    const batch::BatchOutcome outcome = Run({path});
    ASSERT_EQ(outcome.failures.size(), 1u);
    // The only file was refused and nothing changed, so no journal is kept, shown as zero.
    EXPECT_EQ(outcome.journal, 0);
    EXPECT_EQ(outcome.written, 0u);
    EXPECT_EQ(ReadAll(path), Fixture("other/cover.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Runs, NotMp3Test,
                         ::testing::Values(Versions{"both", true, true, true},
                                           Versions{"v1_only", true, false, true},
                                           Versions{"v2_only", false, true, true},
                                           Versions{"both_without_journal", true, true, false},
                                           Versions{"v2_only_without_journal", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class LossesTest : public ::testing::Test {
  protected:
    // Puts the frames in a tag ahead of the plain.mp3 fixture's audio, so the run will write the
    // file.
    std::string Add(const std::string& name, const Bytes& frames) {
        paths.push_back(dir.File(name));
        WriteAll(paths.back(), Cat({Tag(3, frames, 64), Fixture("plain.mp3")}));
        return paths.back();
    }

    TempDir dir;
    TempDir state;
    batch::RunOptions options{true, state.Path(), true, {}, "test"};
    std::vector<std::string> paths;
};

TEST_F(LossesTest, TheFilesWrittenAreCountedByWhatTheirNewTagsDropped) {
    const Bytes picture = Frame23("APIC", Cat({B({0}), S("image/png"), B({0, 3, 0, 1, 2})}));
    const Bytes lyrics = Frame23("USLT", Cat({B({0}), S("eng"), B({0}), S("la la")}));
    Add("picture.mp3", Cat({Frame23("TIT2", Latin1Text("Old")), picture}));
    // both.mp3 holds a picture, lyrics and a user text frame, so this one file counts toward all
    // three kinds.
    Add("both.mp3", Cat({picture, lyrics, Frame23("TXXX", Cat({B({0}), S("k"), B({0}), S("v")}))}));
    // comments.mp3 must be the second file in other frames, since fields.mp3, with a single
    // comment without description, adds nothing there.
    Add("comments.mp3",
        Cat({Frame23("COMM", Comment("", "mine")), Frame23("COMM", Comment("iTunNORM", "0"))}));
    // Fields only: the boxes replace them.
    Add("fields.mp3", Cat({Frame23("TIT2", Latin1Text("Old")), Frame23("TCOM", Latin1Text("B")),
                           Frame23("COMM", Comment("", "mine"))}));
    // A picture in a file that is not written counts for nothing.
    paths.push_back(dir.File("cover.mp3"));
    WriteAll(paths.back(), Cat({Tag(3, picture), Fixture("other/cover.jpg")}));

    batch::BatchRequest request;
    // 31 characters is one more than the block takes, and "3/12" is not a number from 1 to 255, so
    // each of the four written files adds both notes.
    request.v1.Title = std::string(31, 't');
    request.v1.Track = "3/12";
    request.v2.Title = "New";
    // The dry run reads what the run reads, and changes nothing.
    const batch::BatchOutcome preview = batch::Preview(paths, request);
    // The preview has to run first: after this call the old frames are gone, and it would find
    // nothing to drop.
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request, {}, nullptr, &options);
    // The one failure is cover.mp3, and its picture is not counted. That leaves 2 pictures, from
    // picture.mp3 and both.mp3, and 4 block files.
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.losses.pictures, 2u);
    EXPECT_EQ(outcome.losses.lyrics, 1u);
    EXPECT_EQ(outcome.losses.other, 2u);
    EXPECT_EQ(outcome.losses.blockFiles, 4u);
    // ID3v2 losses come first, with the way back after them, then what ID3v1 lost, then each
    // failed path with its reason in brackets.
    EXPECT_EQ(batch::DoneMessage(outcome, 5, "could not be written", "Ctrl+Z takes the run back."),
              "Done.\n\n"
              "The new ID3v2 tags dropped what the old ones held beside the tag fields: "
              "pictures in 2 files, lyrics in 1 file and other frames in 2 files. "
              "Ctrl+Z takes the run back.\n\n"
              "ID3v1 could not hold every value in the blocks of 4 files: Title shortened to 30 "
              "characters and Track left out (not a number from 1 to 255).\n\n"
              "1 file could not be written:\n" +
                  paths.back() + " (not an MP3 file but a JPEG image)");

    EXPECT_EQ(preview.written, 4u);
    ASSERT_EQ(preview.failures.size(), 1u);
    EXPECT_EQ(preview.failures[0].reason, "not an MP3 file but a JPEG image");
    // The true flag gives the "would drop" wording to both, so this compares their counts.
    EXPECT_EQ(batch::LossNotes(preview.losses, "", true),
              batch::LossNotes(outcome.losses, "", true));
}

// With writeV2 off no ID3v2 tag is replaced, so the picture stays, and "New" fits the block.
TEST_F(LossesTest, AnID3v1OnlyRunDropsNothing) {
    Add("picture.mp3", Frame23("APIC", Cat({B({0}), S("image/png"), B({0, 3, 0, 1, 2})})));
    batch::BatchRequest request;
    request.writeV2 = false;
    request.v1.Title = "New";
    const batch::BatchOutcome outcome = batch::ApplyTags(paths, request, {}, nullptr, &options);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(batch::DoneMessage(outcome), "Done.");
    EXPECT_EQ(batch::DoneMessage(batch::Preview(paths, request)), "Done.");
}

TEST(LossNotes, NoteOnlyWhatWasLostAndOfferTheWayBackOnlyWithAJournal) {
    batch::BatchOutcome outcome;
    outcome.files = outcome.written = 3;
    EXPECT_EQ(batch::DoneMessage(outcome, 5, "could not be written", "Ctrl+Z."), "Done.");
    outcome.losses.AddDropped(id3::kDropsLyrics);
    EXPECT_EQ(batch::DoneMessage(outcome, 5, "could not be written", "Ctrl+Z."),
              "Done.\n\nThe new ID3v2 tags dropped what the old ones held beside the tag fields: "
              "lyrics in 1 file.");
    // The way back follows the loss sentence only once a journal is kept.
    outcome.journal = 7;
    EXPECT_TRUE(batch::DoneMessage(outcome, 5, "could not be written", "Ctrl+Z.")
                    .ends_with("lyrics in 1 file. Ctrl+Z."));
    // The notes begin with a blank line, so they can follow the text before them.
    EXPECT_EQ(batch::LossNotes(outcome.losses, "", true),
              "\n\nThe new ID3v2 tags would drop what the old ones held beside the tag fields: "
              "lyrics in 1 file.");
    // ID3v1 losses with no block written say nothing.
    batch::Losses none;
    // A genre outside the ID3v1 list is the one value this block cannot hold.
    none.block = id3::ID3v1Losses([] {
        id3::ID3Tag tag;
        tag.Genre = "Vaporwave";
        return tag;
    }());
    ASSERT_EQ(none.block.size(), 1u);
    // With blockFiles at zero, the block losses say nothing.
    EXPECT_EQ(batch::LossNotes(none, ""), "");
    none.blockFiles = 1;
    EXPECT_EQ(batch::LossNotes(none, ""),
              "\n\nID3v1 could not hold every value in the blocks of 1 file: Genre left out (not "
              "in the ID3v1 genre list).");
}

}  // namespace
