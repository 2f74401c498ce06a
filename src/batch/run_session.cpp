#include "batch/run_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

#include "journal/folder.h"

namespace batch {

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(100);

// What a run adds to its journal at its end (journal/records.h): a done
// record per file (a head of 9 bytes, fields of 17) and the end record (9
// and 1).
constexpr int64_t kDoneRecordBytes = 26;
constexpr int64_t kEndRecordBytes = 10;
// Room kept free beyond the journal's own bytes: a file system gives out
// whole blocks, and takes some for its own records.
constexpr int64_t kRoomSlack = int64_t{64} << 10;

std::string WorkingFolder() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// "12 MiB needed, 3 MiB free": in the largest unit that still shows the
// need with two digits; the need rounded up and what is free down, so that
// the two never read the same.
std::string NeededAndFree(int64_t needed, int64_t free) {
    constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    int64_t scale = 1;
    while (unit + 1 < std::size(kUnits) && needed >= scale * 1024 * 10) {
        scale *= 1024;
        ++unit;
    }
    const std::string name = kUnits[unit];
    return std::to_string((needed + scale - 1) / scale) + " " + name + " needed, " +
           std::to_string(std::max<int64_t>(free, 0) / scale) + " " + name + " free";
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
    closing_ = static_cast<int64_t>(run.files) * kDoneRecordBytes + kEndRecordBytes;
    if (disk::Outcome made = journal_.Create(folder_, run); !made)
        return disk::Outcome::Failure("did not start: " + made.Reason());
    journaling_ = true;
    // Old journals go beyond the bounds; a file system without room for
    // even the run's closing records stops it here, before its first file.
    if (disk::Outcome room = MakeRoom(0); !room) {
        Discard();
        return disk::Outcome::Failure("did not start: " + room.Reason());
    }
    return {};
}

disk::Outcome RunSession::MakeRoom(int64_t bytes) {
    if (!journaling_) return {};
    const int64_t ahead = journal_.Bytes() + std::max<int64_t>(bytes, 0);
    if (disk::Outcome pruned = journal::PruneJournals(
            folder_, journal::kKeptRuns, journal::kKeptBytes, journal_.Number(), ahead);
        !pruned)
        return pruned;
    int64_t free = 0;
    int64_t written = 0;
    if (disk::Outcome measured = journal::MeasureRoom(folder_, journal_.Path(), &free, &written);
        !measured)
        return measured;
    const int64_t needed = ahead - written + closing_ + kRoomSlack;
    if (needed > free)
        return disk::Outcome::Failure(
            "the journal folder " + folder_ +
            " has no room for the run's journal: " + NeededAndFree(needed, free));
    return {};
}

void RunSession::Discard() {
    if (!journaling_) return;
    journaling_ = false;
    (void)journal::RemoveJournal(journal_.Path());
}

std::string JournalEndReason(const disk::Outcome& failure) {
    return "ended, but its journal could not be completed: " + failure.Reason();
}

std::string JournalStopReason(const disk::Outcome& failure) {
    return "stopped before its next file: " + failure.Reason();
}

}  // namespace batch
