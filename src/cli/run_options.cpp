/*
 * Turns the run flags that the undo and redo commands share into command-line options and then
 * into batch::RunOptions. It also parses RUN and turns a batch outcome into the closing lines and
 * an exit status. DefineRunFlags binds the options to a RunFlags owned by the command, so
 * MakeRunOptions must read it only after parsing. Conclude asks Interrupted() both for the
 * summary's wording and for the exit status.
 */
#include "cli/run_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

#include "batch/in_flight.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "journal/folder.h"

namespace cli {

void DefineRunFlags(CLI::App& app, RunFlags& flags, bool journal) {
    // CLI11 writes into `flags` by reference when it parses, so the RunFlags must outlive the
    // parse.
    app.add_flag("--no-wait", flags.noWait,
                 "fail at once when another run is in progress, instead of waiting for it");
    app.add_option("--jobs", flags.jobs,
                   "files in flight at once (default: " + std::to_string(batch::kRemoteJobs) +
                       " on a network or FUSE file system, else 1)")
        ->check(CLI::Range(1, batch::kMostJobs));
    // Undo and redo pass false, so only commands that pass true offer --no-journal.
    if (journal)
        app.add_flag("--no-journal", flags.noJournal,
                     "do not record the run: it cannot be undone (a little faster)");
}

batch::RunOptions MakeRunOptions(const RunFlags& flags, std::string description) {
    batch::RunOptions options;
    options.journal = !flags.noJournal;
    options.wait = !flags.noWait;
    options.jobs = flags.jobs;
    options.description = std::move(description);
    // Root with another user's environment keeps its journals in its own
    // folder: said once, so the user knows where the run went. A folder
    // that cannot be found is the run's to report.
    std::string folder, note;
    // The note is printed only when the folder was found and there is something to say; a lookup
    // that fails is left silent here.
    if (journal::FindJournalFolder(&folder, &note) && !note.empty())
        std::cerr << "marlitune-cli: " << note << "\n";
    // `said` lives inside the callback, so however often the run waits, the message appears once
    // per copy. Once an interruption arrives it returns false, so the wait gives up.
    options.waiting = [said = false]() mutable {
        if (!said) std::cerr << "marlitune-cli: waiting for another run to finish...\n";
        said = true;
        return !Interrupted();
    };
    return options;
}

int RunNumber(const std::string& text) {
    if (text.empty()) throw UsageError("RUN is empty (see 'marlitune-cli runs')");
    // Quoted short and on one line, whatever was typed.
    std::string shown = text.size() > 16 ? text.substr(0, 16) + "..." : text;
    for (char& c : shown)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
    // Only digits pass, so "+5", " 5" and "-1" are all refused here.
    if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError("not a run number: '" + shown + "' (see 'marlitune-cli runs')");
    int number = 0;
    // The text is all digits, so from_chars can only fail here by overflow, as "99999999999" does
    // for an int.
    if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc{})
        throw UsageError("there is no run " + shown + ": far too large a number");
    // "0" and "000" pass the digit test and parse to 0.
    if (number == 0) throw UsageError("there is no run 0: runs are numbered from 1");
    return number;
}

std::string FileCount(size_t files) {
    return std::to_string(files) + (files == 1 ? " file" : " files");
}

int Conclude(const batch::BatchOutcome& outcome, std::string summary) {
    for (const batch::FileFailure& failure : outcome.failures)
        std::cerr << "marlitune-cli: " << failure.path << ": " << failure.reason << "\n";
    // After an interruption the stop reason is not printed, since the summary then ends in "
    // (interrupted)".
    if (!outcome.stopped.empty() && !Interrupted())
        std::cerr << "marlitune-cli: the run " << outcome.stopped << "\n";
    if (Interrupted()) summary += " (interrupted)";
    WriteOut(summary + ".\n");
    // What the new tags could not keep, after a blank line.
    if (const std::string notes = batch::LossNotes(
            outcome.losses, outcome.journal > 0 ? "'marlitune-cli undo' takes the run back." : "");
        !notes.empty())
        WriteOut(notes.substr(1) + "\n");
    // An interruption sets the status even when files also failed.
    if (Interrupted()) return InterruptedStatus();
    return outcome.failures.empty() && outcome.stopped.empty() ? kExitOk : kExitFailed;
}

}  // namespace cli
