// marlitune-cli: the tag engine and the batch run from a shell.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "cli/json.h"
#include "filelist/folder_walk.h"
#include "id3/id3.h"
#include "shell/statement_trap.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: marlitune-cli show FILE...\n"
    "       marlitune-cli apply [OPTION]... PATH...\n"
    "       marlitune-cli list [--ext EXT] PATH...\n"
    "       marlitune-cli --help | COMMAND --help\n";

constexpr const char* kShowHelp =
    "Usage: marlitune-cli show FILE...\n"
    "Prints one JSON object per line for each FILE, in order:\n"
    "  {\"path\": ..., \"v1\": TAG, \"v2\": TAG}\n"
    "TAG is null when the file has no such tag (or cannot be read), else an object\n"
    "of the twelve fields Artist, Album, Title, Year, Genre, Comment, Track,\n"
    "EncodedBy, URL, Copyright, Composer, OriginalArtist (\"\" when empty).\n";

constexpr const char* kListHelp =
    "Usage: marlitune-cli list [--ext EXT] PATH...\n"
    "Prints, one per line, the files that adding each PATH to the window's list\n"
    "would add: for a folder, its files and those of all its sub-folders whose\n"
    "names match *.EXT (default mp3; letter case ignored; * for all files), less\n"
    "hidden files and names beginning with ~; any other PATH as it stands.\n";

constexpr const char* kApplyHelp =
    "Usage: marlitune-cli apply [OPTION]... PATH...\n"
    "Writes the same tag values into every file: first each file's ID3v1 block,\n"
    "then each file's ID3v2.3 tag. Each tag holds exactly the values given; a\n"
    "field without an option is left empty, and nothing of the old tag is kept.\n"
    "A PATH that is a folder adds its *.mp3 files and those of all its\n"
    "sub-folders (letter case ignored).\n"
    "\n"
    "  --v1-FIELD TEXT   set FIELD in the ID3v1 block\n"
    "  --v2-FIELD TEXT   set FIELD in the ID3v2 tag\n"
    "  --FIELD TEXT      set FIELD in both\n"
    "  --no-v1           do not write ID3v1 blocks\n"
    "  --no-v2           do not write ID3v2 tags\n"
    "  --                end of options\n"
    "FIELD is one of title, artist, album, track, year, genre, comment.\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when some could not be\n"
    "(each is named on standard error with the reason), 2 on a usage error.\n";

int UsageError(const std::string& message) {
    std::cerr << "marlitune-cli: " << message << "\n" << kUsage;
    return kExitUsage;
}

std::string TagJson(const id3::ID3Tag& tag) {
    std::string out = "{";
    for (const id3::TagField& field : id3::kTagFields) {
        if (out.size() > 1) out += ", ";
        out += cli::JsonString(field.name) + ": " + cli::JsonString(tag.*field.member);
    }
    return out + "}";
}

int Show(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kShowHelp;
        return kExitOk;
    }
    size_t first = !args.empty() && args[0] == "--" ? 1 : 0;
    if (first == args.size()) return UsageError("show: no FILE given");
    std::string out;
    for (size_t i = first; i < args.size(); ++i) {
        id3::ID3Tag v1, v2;
        const bool hasV1 = id3::ReadID3v1(args[i], v1);
        const bool hasV2 = id3::ReadID3v2(args[i], v2);
        out = "{\"path\": " + cli::JsonString(args[i]) +
              ", \"v1\": " + (hasV1 ? TagJson(v1) : "null") +
              ", \"v2\": " + (hasV2 ? TagJson(v2) : "null") + "}\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return kExitOk;
}

// Reports a failed step of a walk on standard error and goes on, as the
// window's trap does with its error box.
class StderrTrap : public shell::StatementTrap {
  public:
    explicit StderrTrap(std::string where) : where_(std::move(where)) {}

  protected:
    void Report(const std::string& description, int line) override {
        std::cerr << "marlitune-cli: " << description << " (" << where_ << ", step " << line
                  << ")\n";
    }

  private:
    std::string where_;
};

// The files that adding `paths` gives: a folder adds the files of its tree
// that match "*." + `extension`, the way the window's folder route does; any
// other path is taken as it stands.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::string& extension) {
    StderrTrap routeTrap("adding a folder"), walkTrap("walking a folder");
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        if (!filelist::IsFolder(path)) {
            files.push_back(path);
            continue;
        }
        for (std::string& file :
             filelist::FilesInFolderTree(path, "*." + extension, routeTrap, walkTrap))
            files.push_back(std::move(file));
    }
    return files;
}

int List(const std::vector<std::string>& args) {
    std::string extension = "mp3";
    std::vector<std::string> paths;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options && args[i] == "--") {
            options = false;
        } else if (options && (args[i] == "--help" || args[i] == "-h")) {
            std::cout << kListHelp;
            return kExitOk;
        } else if (options && args[i] == "--ext") {
            if (i + 1 == args.size()) return UsageError("list: --ext needs a value");
            extension = args[++i];
        } else if (options && args[i].size() > 1 && args[i][0] == '-') {
            return UsageError("list: unknown option " + args[i]);
        } else {
            paths.push_back(args[i]);
        }
    }
    if (paths.empty()) return UsageError("list: no PATH given");
    std::string out;
    for (const std::string& file : ExpandPaths(paths, extension)) out += file + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
}

// The ID3v1 field that an option names in lower case ("title"), or nullptr.
const id3::TagField* OptionField(const std::string& name) {
    if (std::ranges::any_of(name,
                            [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
        return nullptr;
    const id3::TagField* field = id3::FieldNamed(name);
    return field && field->inID3v1 ? field : nullptr;
}

int Apply(const std::vector<std::string>& args) {
    batch::BatchRequest request;
    std::vector<std::string> paths;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
        } else if (arg == "--help") {
            std::cout << kApplyHelp;
            return kExitOk;
        } else if (arg == "--no-v1") {
            request.writeV1 = false;
        } else if (arg == "--no-v2") {
            request.writeV2 = false;
        } else {
            std::string name = arg.substr(2);
            bool toV1 = true, toV2 = true;
            if (name.compare(0, 3, "v1-") == 0)
                toV2 = false, name.erase(0, 3);
            else if (name.compare(0, 3, "v2-") == 0)
                toV1 = false, name.erase(0, 3);
            const id3::TagField* field = OptionField(name);
            if (!field) return UsageError("apply: unknown option " + arg);
            if (i + 1 == args.size()) return UsageError("apply: " + arg + " needs a value");
            const std::string& value = args[++i];
            if (toV1) request.v1.*field->member = value;
            if (toV2) request.v2.*field->member = value;
        }
    }
    if (paths.empty()) return UsageError("apply: no PATH given");

    const std::vector<std::string> files = ExpandPaths(paths, "mp3");
    const batch::BatchOutcome outcome = batch::ApplyTags(files, request);
    for (const batch::FileFailure& failure : outcome.failures)
        std::cerr << "marlitune-cli: " << failure.path << ": " << failure.reason << "\n";
    const char* versions = request.writeV1 && request.writeV2 ? "ID3v1 and ID3v2"
                           : request.writeV1                  ? "ID3v1"
                           : request.writeV2                  ? "ID3v2"
                                                              : "no tags";
    std::cout << "Wrote " << versions << " to " << outcome.FilesWritten() << " of " << outcome.files
              << (outcome.files == 1 ? " file" : " files");
    if (!outcome.failures.empty())
        std::cout << "; " << outcome.failures.size() << " could not be written";
    std::cout << ".\n";
    return outcome.failures.empty() ? kExitOk : kExitSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << "marlitune-cli: writes the same ID3 tag values into many MP3 files.\n\n"
                  << kUsage << "\nCommands:\n"
                  << "  show    print the ID3v1 and ID3v2 values of files as JSON lines\n"
                  << "  apply   write ID3v1 and ID3v2 tags into files and folder trees\n"
                  << "  list    print the files that adding folders would add\n";
        return kExitOk;
    }
    if (command == "show") return Show(rest);
    if (command == "apply") return Apply(rest);
    if (command == "list") return List(rest);
    return UsageError("unknown command " + command);
}
