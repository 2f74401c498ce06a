// Round trips through another tag library (mutagen): what we write it reads
// (through the one read-back helper), and what it writes we read.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "id3/id3v2_writer.h"
#include "support/mutagen.h"
#include "support/test_files.h"

namespace {

using namespace testfiles;

// Runs a Python program with `args`; its output lines "key=value" become a
// map. Exit code 77 means mutagen is missing: the test is skipped.
struct PythonRun {
    int status = -1;
    std::map<std::string, std::string> values;
};

PythonRun RunPython(const std::string& program, const std::vector<std::string>& args) {
    PythonRun run;
    const std::string python = MARLITUNE_PYTHON;
    if (python.empty() || ::access(python.c_str(), X_OK) != 0) return run;
    TempDir scratch;
    const std::string script = scratch.File("run.py");
    WriteAll(script, S(program));
    std::string command = "'" + python + "' '" + script + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return run;
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    const int status = ::pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return run;
}

constexpr const char* kPrologue = R"py(
import sys
try:
    from mutagen.id3 import ID3, TPE1, TALB, TIT2, TDRC, TCON, COMM, TRCK, TENC, WXXX, TCOP, TCOM, TOPE
except ImportError:
    sys.exit(77)
path = sys.argv[1]
def put(key, value):
    sys.stdout.buffer.write((key + "=" + value.replace("\r", "\\r").replace("\n", "\\n") + "\n").encode("utf-8"))
)py";

TEST(Interop, MutagenReadsWhatWeWrite) {
    TempDir dir;
    const std::string path = dir.File("song.mp3");
    WriteAll(path, Audio(2000));
    id3::ID3Tag tag;
    tag.Artist = "Bj\xC3\xB6rk";
    tag.Album = "\xE6\x9D\xB1\xE4\xBA\xAC";
    tag.Title = "Title";
    tag.Year = "2004";
    tag.Genre = "rock";
    tag.Comment = "A comment";
    tag.Track = "7";
    tag.URL = "http://example.org/";
    tag.Composer = "\xCE\xB4\xCF\x8D\xCE\xBF";
    ASSERT_TRUE(id3::WriteID3v2(path, tag));

    const testsupport::MutagenRead read = testsupport::ReadWithMutagen({path}, true);
    if (!read.available) GTEST_SKIP() << "python3 with mutagen is not available";
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.files.size(), 1u);
    const nlohmann::json& stored = read.files[0];
    EXPECT_EQ(stored["version"], nlohmann::json::array({2, 3, 0}));
    EXPECT_EQ(stored["unknown"], 0);
    std::map<std::string, nlohmann::json> frames;
    for (const nlohmann::json& frame : stored["frames"]) frames[frame["id"]] = frame;
    EXPECT_EQ(frames.size(), 9u);
    auto text = [&](const char* id) {
        return frames.count(id) ? frames[id]["text"][0].get<std::string>() : "(missing)";
    };
    EXPECT_EQ(text("TPE1"), tag.Artist);
    EXPECT_EQ(text("TALB"), tag.Album);
    EXPECT_EQ(text("TIT2"), "Title");
    EXPECT_EQ(text("TYER"), "2004");
    EXPECT_EQ(text("TRCK"), "7");
    EXPECT_EQ(text("TCOM"), tag.Composer);
    EXPECT_EQ(frames["TCON"]["genres"], nlohmann::json::array({"Rock"}));
    EXPECT_EQ(frames["COMM"]["lang"], "eng");
    EXPECT_EQ(frames["COMM"]["desc"], "");
    EXPECT_EQ(text("COMM"), "A comment");
    EXPECT_EQ(frames["WXXX"]["url"], "http://example.org/");
}

// mutagen writes 2.3 (UTF-16 text, TYER) and 2.4 (UTF-8 text, TDRC) tags.
TEST(Interop, WeReadWhatMutagenWrites) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const std::string path = dir.File("song.mp3");
        WriteAll(path, Audio(2000));
        const PythonRun run = RunPython(std::string(kPrologue) + R"py(
version = int(sys.argv[2])
tags = ID3()
enc = 3 if version == 4 else 1
# 2.4 holds lists of values: only the first is read
artist = "Bj\u00f6rk \u6771\u4eac"
tags.add(TPE1(encoding=enc, text=[artist, "Second"] if version == 4 else artist))
tags.add(TALB(encoding=0, text="Album"))
tags.add(TIT2(encoding=enc, text="Line one\nline two"))
tags.add(TDRC(encoding=0, text="2004-05-06"))
tags.add(TCON(encoding=0, text="(17)"))
tags.add(COMM(encoding=enc, lang="eng", desc="d\u00e9sc", text="Comment \u00e9"))
tags.add(TRCK(encoding=0, text="3/12"))
tags.add(WXXX(encoding=enc, desc="home", url="http://example.org/"))
tags.save(path, v2_version=version)
put("ok", "1")
)py",
                                        {path, std::to_string(version)});
        if (run.status == 77 || run.status == -1)
            GTEST_SKIP() << "python3 with mutagen is not available";
        ASSERT_EQ(run.status, 0);

        id3::ID3Tag tag;
        ASSERT_TRUE(id3::ReadID3v2(path, tag));
        EXPECT_EQ(tag.Artist, "Bj\xC3\xB6rk \xE6\x9D\xB1\xE4\xBA\xAC");
        EXPECT_EQ(tag.Album, "Album");
        EXPECT_EQ(tag.Title, "Line one\r\nline two");
        EXPECT_EQ(tag.Year, "2004");
        EXPECT_EQ(tag.Genre, "Rock");
        EXPECT_EQ(tag.Comment, "Comment \xC3\xA9");
        EXPECT_EQ(tag.Track, "3/12");
        EXPECT_EQ(tag.URL, "http://example.org/");
    }
}

// A genre given by its name in any case, its list number or a reference to
// it: both tags get that genre, as we and mutagen read them back.
struct GenreFormCase {
    std::string typed;
    int v1Byte;           // the ID3v1 block's genre byte
    std::string v2Genre;  // what our reader and mutagen make of the TCON text
    std::string mutagenV2 = v2Genre;
};

TEST(Interop, GenreFormsAgreeInBothTags) {
    const std::vector<GenreFormCase> cases = {
        {"Rock", 17, "Rock"},
        {"rOcK", 17, "Rock"},
        {" hip-hop ", 7, "Hip-Hop"},
        {"17", 17, "Rock"},
        {"017", 17, "Rock"},
        {"(17)", 17, "Rock"},
        {"(17)Rock", 17, "Rock"},
        {"(0)", 0, "Blues"},
        // past the list: no ID3v1 genre, and the text as typed (mutagen
        // knows more genres and names none at 200; turning 2.3 into 2.4, it
        // drops the escape of "((200)" and then reads a reference)
        {"200", 255, "200", "Unknown"},
        {"(200)", 255, "(200)", "Unknown"},
        // custom genres
        {"Rokc", 255, "Rokc"},
        {"Jazz (live)", 255, "Jazz (live)"},
        {"(Experimental)", 255, "(Experimental)"},
    };
    TempDir dir;
    std::vector<std::string> paths;
    for (const GenreFormCase& c : cases) {
        SCOPED_TRACE(c.typed);
        paths.push_back(dir.File(std::to_string(paths.size()) + ".mp3"));
        WriteAll(paths.back(), Audio(2000));
        id3::ID3Tag tag;
        tag.Title = "T";
        tag.Genre = c.typed;
        ASSERT_TRUE(id3::WriteID3v1(paths.back(), tag));
        ASSERT_TRUE(id3::WriteID3v2(paths.back(), tag));
        const Bytes bytes = ReadAll(paths.back());
        EXPECT_EQ(bytes.back(), c.v1Byte);
        id3::ID3Tag v1, v2;
        ASSERT_TRUE(id3::ReadID3v1(paths.back(), v1));
        ASSERT_TRUE(id3::ReadID3v2(paths.back(), v2));
        EXPECT_EQ(v1.Genre, id3::GenreName(c.v1Byte));
        EXPECT_EQ(v2.Genre, c.v2Genre);
        // The two tags name the same genre where ID3v1 can hold it.
        if (c.v1Byte != id3::kNoGenre) {
            EXPECT_EQ(v1.Genre, v2.Genre);
        }
    }

    const testsupport::MutagenRead read = testsupport::ReadWithMutagen(paths);
    if (!read.available) GTEST_SKIP() << "python3 with mutagen is not available";
    ASSERT_EQ(read.files.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].typed);
        EXPECT_EQ(read.files[i]["v1"]["genre"], id3::GenreName(cases[i].v1Byte));
        EXPECT_EQ(read.files[i]["v2"]["genre"], cases[i].mutagenV2);
    }
}

}  // namespace
