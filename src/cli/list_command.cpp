// list: the files that adding paths to the window's list would add.

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "shell/statement_trap.h"

namespace cli {

namespace {

// CLI11 reads the options into the three members below; Run passes them to ForEachFile and prints
// each file as it is named.
class ListCommand final : public Command {
  public:
    std::string_view Name() const override { return "list"; }
    std::string_view Summary() const override {
        return "print the files that adding folders would add";
    }

    void Define(CLI::App& app) override {
        // The value becomes the pattern "*." + EXT in ForEachFile, so the default gives "*.mp3".
        app.add_option("--ext", extension_,
                       "a folder adds its files named *.EXT (default mp3; * for all)")
            ->type_name("EXT");
        // One flag sets both the ending Run writes after each name and the separator ForEachFile
        // uses to split standard input.
        app.add_flag("-0,--null", nulSeparated_,
                     "end each name with a NUL, not a line feed (for xargs -0); '-' reads "
                     "NUL-ended paths too");
        // Because it is required, giving no PATH is a parse error, which main reports as a usage
        // error (exit 2).
        app.add_option("PATH", paths_,
                       "a folder, or any other path, printed as it stands; or '-' (paths "
                       "read from standard input)")
            ->required();
        app.footer(
            "Prints, one per line, the files that adding each PATH to the window's list\n"
            "would add: for a folder, its files and those of all its sub-folders whose\n"
            "names match *.EXT (letter case ignored), less hidden files and names\n"
            "beginning with ~; any other PATH as it stands. The PATH '-' reads the\n"
            "paths from standard input, one a line (with -0, each ended by a NUL, as\n"
            "find -print0 writes them), each taken exactly as it stands; empty ones are\n"
            "skipped.\n"
            "\n"
            "Exit status: 0, or 1 when the output could not be written, 2 on a usage\n"
            "error.");
    }

    int Run() override {
        const char end = nulSeparated_ ? '\0' : '\n';
        // Printed as found: a library of half a million files is never
        // held, and the first names show at once.
        try {
            ForEachFile(paths_, extension_, nulSeparated_, [&](std::string file) {
                // The ending is added first, so each name and its separator go out in a single
                // WriteOut call.
                file += end;
                // Output that is lost ends the walk, past its traps.
                if (!WriteOut(file)) throw shell::Interruption();
            });
        } catch (const shell::Interruption&) {
            // UsageError and CommandFailure from ForEachFile are not caught here; they reach
            // RunCommand, which turns them into exit 2 and 1.
            return kExitFailed;
        }
        return kExitOk;
    }

  private:
    std::string extension_ = "mp3";
    bool nulSeparated_ = false;
    std::vector<std::string> paths_;
};

}  // namespace

// Called once by Main, which holds the command in its vector for the whole run.
std::unique_ptr<Command> MakeListCommand() {
    return std::make_unique<ListCommand>();
}

}  // namespace cli
