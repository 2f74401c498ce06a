// redo: applies a run taken back again, byte for byte.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <vector>

#include "batch/undo.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/run_options.h"

namespace cli {

namespace {

// Run reads the optional RUN and the shared run flags, then hands the redo to batch::RedoRun with
// a progress callback. It turns the outcome into one summary line, and Conclude turns that line
// into the exit status.
class RedoCommand final : public Command {
  public:
    std::string_view Name() const override { return "redo"; }
    std::string_view Summary() const override {
        return "apply a run taken back again, byte for byte";
    }

    void Define(CLI::App& app) override {
        // The option is kept so that Run can tell whether RUN was given at all; when it was not, 0
        // is passed on, and RedoRun picks the run itself.
        runOption_ =
            app.add_option("RUN", runText_, "the run's number, as 'marlitune-cli runs' lists it");
        // With false no --no-journal is declared, so flags_.noJournal stays false and
        // MakeRunOptions always asks for the redo to be journaled.
        DefineRunFlags(app, flags_, false);
        app.footer(
            "Writes the values of a run that was taken back into the files it wrote,\n"
            "again: each file ends byte for byte as the run left it. A file that no\n"
            "longer holds what it held before the run is left alone and named. A redo\n"
            "is recorded like any run, so 'marlitune-cli undo' takes it back. Without\n"
            "RUN, the newest run taken back is applied again, when no run in place is\n"
            "newer. On a terminal, standard error shows how many files are done as it\n"
            "goes.\n"
            "\n"
            "Exit status: 0 when every file was written, 1 when some could not be (each\n"
            "is named on standard error with the reason) or there is no such run, 2 on\n"
            "a usage error, 130 or 143 when it was interrupted.");
    }

    int Run() override {
        // RUN is parsed before interruptions are caught and before RedoRun starts, so a bad RUN
        // ends in a UsageError with no file touched.
        const int run = runOption_->count() > 0 ? RunNumber(runText_) : 0;
        CatchInterruptions();
        const batch::RunOptions options = MakeRunOptions(flags_, {});
        ProgressLine progress;
        const batch::BatchOutcome outcome =
            batch::RedoRun(run, options, progress.Callback(progress.Shown() ? FilesOf(run) : 0));
        // The line is wiped first so the summary and failures start on a row of their own.
        progress.Clear();
        std::string summary = "Applied again to " + std::to_string(outcome.written) + " of " +
                              FileCount(outcome.files);
        if (!outcome.failures.empty())
            summary += "; " + std::to_string(outcome.failures.size()) + " could not be";
        if (outcome.journal > 0) summary += "; run " + std::to_string(outcome.journal);
        return Conclude(outcome, summary);
    }

  private:
    // The files a redo of `run` (0: the one redo picks) writes, for its
    // progress: the run counts each file once per version it writes. 0 when
    // that cannot be told.
    static size_t FilesOf(int run) {
        std::optional<batch::RunSummary> target;
        if (run == 0) {
            if (!batch::RedoTarget("", &target)) return 0;
        } else if (std::vector<batch::RunSummary> runs; batch::ListRuns("", &runs)) {
            if (const auto it = std::ranges::find(runs, run, &batch::RunSummary::number);
                it != runs.end())
                target = *it;
        }
        // The target's changed count is the files the redo writes again; no target gives 0.
        return target ? target->changed : 0;
    }

    CLI::Option* runOption_ = nullptr;
    std::string runText_;
    RunFlags flags_;
};

}  // namespace

std::unique_ptr<Command> MakeRedoCommand() {
    return std::make_unique<RedoCommand>();
}

}  // namespace cli
