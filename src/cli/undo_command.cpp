// undo: takes a run back, every file to its bytes from before it.

#include <CLI/CLI.hpp>

#include "batch/undo.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/run_options.h"

namespace cli {

namespace {

// Run parses RUN and the flags, asks batch::UndoRun to take the run back, or with --dry-run only
// to report the state of each file in `steps`. It then prints either that list and a "would"
// summary, or the ordinary summary, and both end in Conclude.
class UndoCommand final : public Command {
  public:
    std::string_view Name() const override { return "undo"; }
    std::string_view Summary() const override {
        return "take back the last run, or a given one, byte for byte";
    }

    void Define(CLI::App& app) override {
        // The option is kept so that Run can tell an absent RUN, passed on as 0, from one that was
        // given.
        runOption_ =
            app.add_option("RUN", runText_, "the run's number, as 'marlitune-cli runs' lists it");
        // A dry run still goes through UndoRun, which fills the steps that the list is printed
        // from.
        app.add_flag("--dry-run", dryRun_, "list what would go back; change nothing");
        DefineRunFlags(app, flags_, false);
        app.footer(
            "Puts every file that the run changed back to its exact bytes from before\n"
            "it: the old ID3v2 tag with every frame, the old ID3v1 block or none, the\n"
            "old size and permissions. A file changed since the run, gone, or no longer\n"
            "the file of the run is left alone and named with the reason. Without RUN,\n"
            "the newest run not yet wholly taken back is; an undo that was interrupted\n"
            "is finished so. 'marlitune-cli redo' applies a run taken back again. On a\n"
            "terminal, standard error shows how many files are done as it goes.\n"
            "\n"
            "Exit status: 0 when every file went back, 1 when some could not (each is\n"
            "named on standard error with the reason) or there is no such run, 2 on a\n"
            "usage error, 130 or 143 when it was interrupted.");
    }

    int Run() override {
        // RUN is parsed before interruptions are caught and before the undo starts, so a bad
        // number is a usage error with nothing touched.
        const int run = runOption_->count() > 0 ? RunNumber(runText_) : 0;
        CatchInterruptions();
        batch::RunOptions options = MakeRunOptions(flags_, {});
        std::vector<batch::UndoStep> steps;
        ProgressLine progress;
        const batch::BatchOutcome outcome =
            batch::UndoRun(run, options, progress.Callback(0), dryRun_, &steps);
        progress.Clear();
        // A dry run that stopped lists nothing and falls through to the ordinary summary; Conclude
        // then adds why it stopped.
        if (dryRun_ && outcome.stopped.empty()) {
            for (const batch::UndoStep& step : steps)
                if (!WriteOut(step.path + ": " + Said(step) + "\n")) return kExitFailed;
            // Failures and the exit status still come from Conclude, just as for a real undo.
            return Conclude(outcome, "Dry run: would put back " + std::to_string(outcome.written) +
                                         " of " + FileCount(outcome.files) + Already(outcome) +
                                         "; nothing was changed");
        }
        std::string summary =
            "Put back " + std::to_string(outcome.written) + " of " + FileCount(outcome.files);
        if (!outcome.failures.empty())
            summary += "; " + std::to_string(outcome.failures.size()) + " could not be";
        summary += Already(outcome);
        // Only a positive journal number is added to the summary, as "; run N".
        if (outcome.journal > 0) summary += "; run " + std::to_string(outcome.journal);
        return Conclude(outcome, summary);
    }

  private:
    // The files the run changed that were as before it already (put back by
    // an undo that was interrupted, or never reached by a run that was).
    static std::string Already(const batch::BatchOutcome& outcome) {
        // With no such files nothing is added, so the summary reads as plain "Put back k of N
        // files".
        if (outcome.already == 0) return "";
        return "; " + std::to_string(outcome.already) + " already as before it";
    }

    static std::string Said(const batch::UndoStep& step) {
        // A recorded problem wins over the file's state, so such a file always reads as "left
        // alone".
        if (!step.problem.empty()) return "left alone: " + step.problem;
        switch (step.state) {
            case batch::FileState::Before:
                return "unchanged since before the run";
            // Halfway and After both read "goes back".
            case batch::FileState::Halfway:
            case batch::FileState::After:
                return "goes back";
            case batch::FileState::Changed:
                // Changed breaks out to the closing return, which also serves any value outside
                // the enum, so every path returns a text.
                break;
        }
        return "left alone: changed since the run";
    }

    CLI::Option* runOption_ = nullptr;
    std::string runText_;
    bool dryRun_ = false;
    RunFlags flags_;
};

}  // namespace

std::unique_ptr<Command> MakeUndoCommand() {
    return std::make_unique<UndoCommand>();
}

}  // namespace cli
