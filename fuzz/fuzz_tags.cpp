// libFuzzer target: any bytes as an MP3 file. Reading must not crash or hang,
// and a whole batch run over the file (the ID3v1 pass, then the ID3v2 pass
// with its deferred renames, as the window and the command line run it) must
// give the new ID3v2 tag, the audio unchanged and the new ID3v1 block last.
// A quarter of the runs keep the old tag's other frames (the keeping
// writer), and must hold them whole. Half the runs are journaled, as users' runs are: undoing them
// must give back the input byte for byte.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_run.h"
#include "batch/run_session.h"
#include "batch/undo.h"
#include "disk/file.h"
#include "id3/bytes.h"
#include "id3/id3.h"
#include "id3/kept_frames.h"

namespace {

const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/marlitune-fuzz-" +
                        std::to_string(::getpid()) + ".mp3";
        return p;
    }();
    return path;
}

// The journals and run lock of the journaled runs, beside the scratch file.
batch::RunOptions JournalOptions() {
    batch::RunOptions options;
    options.folder = ScratchFile() + ".state";
    options.description = "fuzz";
    return options;
}

void Save(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), size);
}

std::vector<uint8_t> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The values the run writes, and the ID3v1 block they give: ISO-8859-1 with
// "?" for other characters, the line break of the comment as a space, genre
// 17 (Rock), fields filled with zero bytes.
id3::ID3Tag Record() {
    id3::ID3Tag record;
    record.Title = "Fuzz title";
    record.Artist = "Ärtist 日本";
    record.Genre = "rock";
    record.Comment = "line\r\nbreak";
    return record;
}

std::vector<uint8_t> ExpectedID3v1Block() {
    std::vector<uint8_t> block(128, 0);
    auto put = [&](size_t at, std::string_view text) {
        std::memcpy(block.data() + at, text.data(), text.size());
    };
    put(0, "TAG");
    put(3, "Fuzz title");
    put(33, "\xC4rtist ??");
    put(97, "line break");
    block[127] = 17;
    return block;
}

// Total bytes of the ID3v2 tag at the start of the file at `path`, as the
// writer counts the space it may reuse.
int64_t TagSize(const std::string& path, bool* endsInID3v1 = nullptr) {
    disk::File file;
    Check(file.Open(path, disk::File::Access::Read).Ok(), "open");
    if (endsInID3v1) *endsInID3v1 = id3::EndsInID3v1Block(file);
    return id3::TagSpaceAtStart(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The byte decoders straight on the input, in every encoding.
    for (int encoding = 0; encoding <= 4; ++encoding) id3::BytesToText(data, size, encoding, true);
    id3::DecodeFrameText(data, "COMM", size);
    id3::DecodeFrameText(data, "WXXX", size);
    id3::DecodeGenre(std::string(reinterpret_cast<const char*>(data), size));
    id3::ParsePicture(data, static_cast<int64_t>(size), false);
    id3::ParsePicture(data, static_cast<int64_t>(size), true);

    const std::string& path = ScratchFile();
    Save(path, data, size);
    id3::ID3Tag v1, v2;
    id3::ReadID3v1(path, v1);
    id3::ReadID3v2(path, v2);
    id3::ID3Tag withCover;
    std::optional<id3::Picture> cover;
    id3::ReadID3v2(path, withCover, cover);
    Check(withCover == v2, "reading the cover changes no value");
    Check(!cover || static_cast<int64_t>(cover->data.size()) < id3::kMaxPictureBytes,
          "the cover is within its cap");

    // The audio: what lies between the old tag's space and the old ID3v1 block.
    bool hadID3v1 = false;
    const size_t oldTag = static_cast<size_t>(TagSize(path, &hadID3v1));
    const size_t audioEnd = hadID3v1 ? size - 128 : size;
    Check(oldTag <= audioEnd, "the old tag's space ends before the ID3v1 block");

    // The frames a keeping run keeps, straight from the input's tag space.
    const id3::KeptFrames kept = id3::KeepFrames(data, oldTag);

    batch::BatchRequest request;
    request.v1 = request.v2 = Record();
    // A quarter of the runs keep the old tag's other frames; half of those
    // also every field not given, with every field given: the same values,
    // by way of each file's own.
    request.keepFrames = size % 8 >= 4;
    if (size % 16 >= 12) {
        request.keepFields = true;
        for (const id3::TagField& field : id3::kTagFields)
            request.givenV1 |= batch::GivenBit(field), request.givenV2 |= batch::GivenBit(field);
    }
    // An odd-sized input names the file twice, as a list may.
    std::vector<std::string> paths{path};
    if (size % 2) paths.push_back(path);
    const bool journaled = size % 4 >= 2;
    const batch::RunOptions options = JournalOptions();
    const batch::BatchOutcome outcome =
        batch::ApplyTags(paths, request, {}, nullptr, journaled ? &options : nullptr);
    Check(outcome.stopped.empty(), outcome.stopped.c_str());
    // Input that plainly is something else than MPEG audio is named and left
    // as it was; what begins like an MPEG audio frame never is (but UTF-16
    // text, whose byte-order mark FF FE reads as one).
    if (!outcome.failures.empty() &&
        outcome.failures[0].reason.starts_with("not an MP3 file but ")) {
        Check(outcome.failures.size() == paths.size(), "every entry of the file named");
        const bool text = outcome.failures[0].reason.ends_with("plain text");
        Check(text || !(audioEnd - oldTag >= 2 && data[oldTag] == 0xFF &&
                        (data[oldTag + 1] & 0xE0) == 0xE0 && (data[oldTag + 1] & 0x06) != 0),
              "an MPEG audio frame refused");
        const std::vector<uint8_t> kept = Load(path);
        Check(kept.size() == size && std::equal(kept.begin(), kept.end(), data),
              "a refused file unchanged");
        std::remove(path.c_str());
        return 0;
    }
    Check(outcome.failures.empty(),
          outcome.failures.empty() ? "" : outcome.failures[0].reason.c_str());

    id3::ID3Tag back;
    Check(id3::ReadID3v2(path, back), "read back v2");
    Check(back.Title == "Fuzz title" && back.Artist == "Ärtist 日本" && back.Genre == "Rock" &&
              back.Comment == "line\r\nbreak",
          "ID3v2 values read back");
    id3::ID3Tag backV1;
    Check(id3::ReadID3v1(path, backV1), "read back v1");
    Check(backV1.Title == "Fuzz title" && backV1.Genre == "Rock", "ID3v1 values read back");

    // The new tag, the audio unchanged, the new ID3v1 block last: nothing
    // else, nothing lost.
    const std::vector<uint8_t> written = Load(path);
    const size_t newTag = static_cast<size_t>(TagSize(path));
    Check(newTag >= 10 && std::memcmp(written.data(), "ID3\x03\x00\x00", 6) == 0, "new header");
    const size_t audio = audioEnd - oldTag;
    Check(written.size() == newTag + audio + 128, "tag, audio and ID3v1 block fill the file");
    Check(std::memcmp(written.data() + newTag, data + oldTag, audio) == 0, "audio kept");
    // A keeping run's tag holds the kept frames whole.
    if (request.keepFrames && !kept.bytes.empty())
        Check(std::search(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(newTag),
                          kept.bytes.begin(), kept.bytes.end()) != written.begin() + newTag,
              "kept frames in the new tag");
    const std::vector<uint8_t> block = ExpectedID3v1Block();
    Check(std::equal(block.begin(), block.end(), written.end() - 128), "ID3v1 block last");

    if (journaled) {
        const batch::BatchOutcome undone = batch::UndoRun(0, options);
        Check(undone.stopped.empty(), undone.stopped.c_str());
        Check(undone.failures.empty(),
              undone.failures.empty() ? "" : undone.failures[0].reason.c_str());
        const std::vector<uint8_t> before = Load(path);
        Check(before.size() == size && std::equal(before.begin(), before.end(), data),
              "undo gives back the input");
    }
    std::remove(path.c_str());
    return 0;
}
