// libFuzzer target: any bytes as an MP3 file. Reading must not crash or hang,
// and writing must give a file that reads back the values written and keeps
// every byte after the old tag.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "id3/bytes.h"
#include "id3/id3.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The byte decoders straight on the input, in every encoding.
    for (int encoding = 0; encoding <= 4; ++encoding) id3::BytesToText(data, size, encoding, true);
    id3::DecodeFrameText(data, "COMM", size);
    id3::DecodeFrameText(data, "WXXX", size);
    id3::DecodeGenre(std::string(reinterpret_cast<const char*>(data), size));

    const std::string& path = ScratchFile();
    Save(path, data, size);
    id3::ID3Tag v1, v2;
    id3::ReadID3v1(path, v1);
    id3::ReadID3v2(path, v2);

    id3::File original;
    Check(original.Open(path, id3::File::Access::Read).Ok(), "open");
    const int64_t oldTag = id3::TagSizeAt(original, 0);
    (void)original.Close();

    id3::ID3Tag record;
    record.Title = "Fuzz title";
    record.Artist = "Ärtist 日本";
    record.Genre = "rock";
    record.Comment = "line\r\nbreak";
    const id3::Outcome wroteV2 = id3::WriteID3v2(path, record);
    Check(wroteV2.Ok(), wroteV2.Reason().c_str());
    const id3::Outcome wroteV1 = id3::WriteID3v1(path, record);
    Check(wroteV1.Ok(), wroteV1.Reason().c_str());

    id3::ID3Tag back;
    Check(id3::ReadID3v2(path, back), "read back v2");
    Check(back.Title == record.Title && back.Artist == record.Artist && back.Genre == "Rock" &&
              back.Comment == record.Comment,
          "values read back");
    const std::vector<uint8_t> written = Load(path);
    Check(written.size() >= 10 && std::memcmp(written.data(), "ID3\x03\x00\x00", 6) == 0,
          "new header");
    // What followed the old tag is still there, in front of the ID3v1 block
    // that the second write put over an old one or after it.
    const size_t kept = size - static_cast<size_t>(oldTag);
    const size_t tail = written.size() >= 128 ? written.size() - 128 : 0;
    const bool overwrote = kept >= 128 && std::memcmp(data + size - 128, "TAG", 3) == 0;
    const size_t compare = overwrote ? kept - 128 : kept;
    Check(tail >= compare &&
              std::memcmp(written.data() + tail - compare, data + oldTag, compare) == 0,
          "audio kept");
    std::remove(path.c_str());
    return 0;
}
