// show: the ID3v1 and ID3v2 values of files, one JSON line each.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"

namespace cli {

namespace {

// Why `path` cannot be shown, or "" when it can. The readers answer "no tag"
// for a file they cannot read too, so this is asked first. A FIFO or device
// is never opened.
std::string WhyNotReadable(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file is shown as that file.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    // Folders, FIFOs, devices and sockets are refused here, before any open.
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // O_NONBLOCK: should the path become a FIFO meanwhile, the open still returns.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The open only tests that the file can be read; the descriptor is closed at once, and the
    // readers open the path themselves.
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "";
}

// Each path that ExpandPaths gives is checked for readability, then read for both tags and written
// as one JSON line; an unreadable file is named and skipped, and the rest are still shown.
class ShowCommand final : public Command {
  public:
    std::string_view Name() const override { return "show"; }
    std::string_view Summary() const override {
        return "print the ID3v1 and ID3v2 values of files as JSON lines";
    }

    void Define(CLI::App& app) override {
        // This flag changes only how "-" splits standard input; paths given as arguments are taken
        // as they are.
        app.add_flag("-0,--null", nulSeparated_,
                     "the paths that '-' reads end with a NUL, not a line feed (find -print0)");
        // `required` makes CLI11 refuse a call without any PATH, as a usage error.
        app.add_option("PATH", paths_,
                       "a file, a folder (the *.mp3 files of its tree), or '-' (paths read "
                       "from standard input)")
            ->required();
        app.footer(
            "Prints one JSON object per line for each file, in order:\n"
            "  {\"path\": ..., \"v1\": TAG, \"v2\": TAG}\n"
            "TAG is null when the file has no such tag, else an object of the twelve\n"
            "fields Artist, Album, Title, Year, Genre, Comment, Track, EncodedBy, URL,\n"
            "Copyright, Composer, OriginalArtist (\"\" when empty). A folder stands for\n"
            "the *.mp3 files (letter case ignored) of its whole tree. The PATH '-'\n"
            "reads the paths from standard input, one a line (with -0, each ended by a\n"
            "NUL), each taken exactly as it stands; empty ones are skipped.\n"
            "\n"
            "A file that is missing, cannot be read or is not a regular file is named\n"
            "on standard error with the reason; the others are still shown.\n"
            "\n"
            "Exit status: 0 when every file was shown, 1 when some could not be (or\n"
            "the output could not be written), 2 on a usage error.");
    }

    int Run() override {
        int status = kExitOk;
        // ExpandPaths raises its usage and input errors before it returns any path, so those fail
        // the command before any line is printed.
        for (const std::string& path : ExpandPaths(paths_, "mp3", nulSeparated_)) {
            // A file that cannot be read sets status 1, but the loop goes on to the next path.
            if (const std::string why = WhyNotReadable(path); !why.empty()) {
                std::cerr << "marlitune-cli: " << path << ": " << why << "\n";
                status = kExitFailed;
                continue;
            }
            id3::ID3Tag v1, v2;
            // Each reader reports whether the file has that tag; a tag that is missing is passed
            // as nullptr, which ShowJson turns into null.
            const bool hasV1 = id3::ReadID3v1(path, v1);
            const bool hasV2 = id3::ReadID3v2(path, v2);
            // A failed write ends the command at once with status 1, whatever status the earlier
            // files had set.
            if (!WriteOut(ShowJson(path, hasV1 ? &v1 : nullptr, hasV2 ? &v2 : nullptr) + "\n"))
                return kExitFailed;
        }
        // The status is 0 only when no file was refused.
        return status;
    }

  private:
    bool nulSeparated_ = false;
    std::vector<std::string> paths_;
};

}  // namespace

std::unique_ptr<Command> MakeShowCommand() {
    return std::make_unique<ShowCommand>();
}

}  // namespace cli
