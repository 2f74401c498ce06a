#include "batch/run_session.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

#include "journal/folder.h"

namespace batch {

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::string WorkingFolder() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

disk::Outcome RunSession::Begin(const RunOptions& options, journal::RunRecord run) {
    if (disk::Outcome locked = Lock(options); !locked) return locked;
    return StartJournal(options, std::move(run));
}

disk::Outcome RunSession::Lock(const RunOptions& options) {
    folder_ = options.folder;
    if (folder_.empty()) {
        if (disk::Outcome found = journal::FindJournalFolder(&folder_); !found)
            return disk::Outcome::Failure("did not start: " + found.Reason());
    }
    for (;;) {
        bool busy = false;
        // Also checks the folder: the user's own, and one that can be listed.
        if (disk::Outcome taken = lock_.TryAcquire(folder_, &busy); !taken)
            return disk::Outcome::Failure("did not start: " + taken.Reason());
        if (!busy) break;
        if (!options.wait)
            return disk::Outcome::Failure("did not start: another run is in progress");
        if (options.waiting && !options.waiting())
            return disk::Outcome::Failure(
                "did not start: it was stopped while another run went on");
        std::this_thread::sleep_for(kWaitStep);
    }
    return {};
}

disk::Outcome RunSession::StartJournal(const RunOptions& options, journal::RunRecord run) {
    if (!options.journal) return {};
    run.started = static_cast<int64_t>(std::time(nullptr));
    run.folder = WorkingFolder();
    if (disk::Outcome made = journal_.Create(folder_, run); !made)
        return disk::Outcome::Failure("did not start: " + made.Reason());
    journaling_ = true;
    // The newest journal always stays; older ones go beyond the bounds.
    journal::PruneJournals(folder_, journal::kKeptRuns, journal::kKeptBytes);
    return {};
}

std::string JournalEndReason(const disk::Outcome& failure) {
    return "ended, but its journal could not be completed: " + failure.Reason();
}

std::string JournalStopReason(const disk::Outcome& failure) {
    return "stopped before its next file: " + failure.Reason();
}

}  // namespace batch
