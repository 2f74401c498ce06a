// runs: the kept runs, which undo can take back.

#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "batch/undo.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/run_options.h"
#include "journal/folder.h"

namespace cli {

namespace {

// When localtime_r fails the text stays "?"; the formatted date and time take 19 characters, well
// within the buffer.
std::string When(int64_t started) {
    const std::time_t time = static_cast<std::time_t>(started);
    std::tm local{};
    char text[32] = "?";
    if (::localtime_r(&time, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Under 1024 bytes the count is shown whole. Otherwise it is divided by 1024 until below it,
// stopping at GiB: 1536 gives "1.5 KiB", and 5 TiB gives "5120.0 GiB".
std::string Size(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 2) value /= 1024, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// "3 files changed, 1 put back, 2 left": the counts that are not 0.
std::string Counts(const batch::RunSummary& run) {
    // An undo's changed files are the ones it put back, so "3 files put back" replaces "3 files
    // changed".
    const bool undo = run.kind == "undo";
    std::string text = FileCount(run.changed) + (undo ? " put back" : " changed");
    if (run.putBack > 0) text += ", " + std::to_string(run.putBack) + " put back as they were";
    if (run.left > 0) text += ", " + std::to_string(run.left) + " left as they had changed";
    if (run.failed > 0) text += ", " + std::to_string(run.failed) + " failed";
    return text;
}

// Prints each run that ListRuns returns, in the order it returns them: as one JSON object a line,
// or as a table row with the values on an indented second line. The journal folder is looked up
// first only for its note.
class RunsCommand final : public Command {
  public:
    std::string_view Name() const override { return "runs"; }
    std::string_view Summary() const override {
        return "list the kept runs that undo can take back";
    }

    void Define(CLI::App& app) override {
        app.add_flag("--json", json_, "one JSON object per run instead of the table");
        app.footer(
            "Lists the runs of apply, undo and redo (from the command line and the\n"
            "window) whose journals are kept, oldest first: number, when, what, what it\n"
            "did to how many files, the journal's size, its state (applied, undone,\n"
            "partly undone, interrupted at k of N), the folder it ran in and the values\n"
            "it wrote. The journals are in $XDG_STATE_HOME/marlitune (usually\n"
            "~/.local/state/marlitune); the last 20 runs are kept, at most 2 GiB.\n"
            "\n"
            "Exit status: 0, or 1 when the journal folder is not the user's own or\n"
            "cannot be read, or the output could not be written.");
    }

    int Run() override {
        std::string folder, note;
        if (disk::Outcome found = journal::FindJournalFolder(&folder, &note);
            found && !note.empty())
            std::cerr << "marlitune-cli: " << note << "\n";
        std::vector<batch::RunSummary> runs;
        // A listing that fails gives its reason on standard error and status 1, with nothing on
        // standard output.
        if (disk::Outcome listed = batch::ListRuns({}, &runs); !listed) {
            std::cerr << "marlitune-cli: " << listed.Reason() << "\n";
            return kExitFailed;
        }
        if (json_) {
            for (const batch::RunSummary& run : runs) {
                // ordered_json keeps the keys in the order they are written, so every line lists
                // its fields the same way.
                nlohmann::ordered_json line = {
                    {"run", run.number},      {"started", run.started},
                    {"kind", run.kind},       {"files", run.files},
                    {"changed", run.changed}, {"put_back", run.putBack},
                    {"left", run.left},       {"failed", run.failed},
                    {"bytes", run.bytes},     {"state", batch::StateText(run)},
                    {"folder", run.folder},   {"values", run.description}};
                // "of_run" appears only when the run has a positive target.
                if (run.target > 0) line["of_run"] = run.target;
                // dump(-1) keeps the object on one line, and the replace handler puts U+FFFD in
                // place of invalid UTF-8 in a folder or values, instead of throwing.
                if (!WriteOut(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                              "\n"))
                    return kExitFailed;
            }
            // With --json and no runs nothing is printed and the status is 0; only the table says
            // that no runs are kept.
            return kExitOk;
        }
        if (runs.empty()) return WriteOut("No runs are kept.\n") ? kExitOk : kExitFailed;
        for (const batch::RunSummary& run : runs) {
            std::string line = std::to_string(run.number) + "  " + When(run.started) + "  " +
                               run.kind + "  " + Counts(run) + "  " + Size(run.bytes) + "  " +
                               batch::StateText(run) + "  " + run.folder;
            if (!run.description.empty()) line += "\n    " + run.description;
            // Listing stops at the first write that fails, with status 1.
            if (!WriteOut(line + "\n")) return kExitFailed;
        }
        return kExitOk;
    }

  private:
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeRunsCommand() {
    return std::make_unique<RunsCommand>();
}

}  // namespace cli
