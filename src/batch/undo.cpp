#include "batch/undo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "batch/batch_run.h"
#include "batch/in_flight.h"
#include "batch/leftovers.h"
#include "disk/file.h"
#include "disk/replace.h"
#include "journal/folder.h"
#include "journal/records.h"

namespace batch {

namespace {

constexpr std::string_view kChangedSince = "changed since the run: left as it is";

bool IsUndo(const RunSummary& run) {
    return run.kind == "undo";
}

RunSummary Summarize(const journal::Journal& journal) {
    RunSummary run;
    run.number = journal.number;
    run.journal = journal.path;
    run.started = journal.run.started;
    run.kind = journal.run.kind;
    run.target = journal.run.target;
    run.folder = journal.run.folder;
    run.description = journal.run.description;
    run.listed = journal.run.files;
    run.files = journal.fileRecords;
    for (const journal::DoneRecord& done : journal.done) {
        switch (done.result) {
            case journal::Result::Written:
                ++run.changed;
                break;
            case journal::Result::Restored:
                ++run.putBack;
                break;
            case journal::Result::Left:
                ++run.left;
                break;
            case journal::Result::Failed:
                ++run.failed;
                break;
        }
    }
    // A run stopped by a crash or a kill said nothing of its files.
    if (!journal.end && journal.done.empty()) run.changed = run.files;
    run.bytes = journal.bytes;
    run.finished = journal.end.has_value();
    run.interrupted = journal.end == journal::EndStatus::Interrupted;
    run.torn = journal.torn;
    if (!journal.takenBack.empty())
        run.state = journal.takenBack.back().whole ? RunState::Undone : RunState::PartlyUndone;
    return run;
}

// The journal folder the caller named, else the user's.
disk::Outcome Folder(const std::string& named, std::string* folder) {
    if (!named.empty()) {
        *folder = named;
        return {};
    }
    return journal::FindJournalFolder(folder);
}

// The newest run of `runs` that `pick` chooses, walking from the newest; the
// walk ends at the first run for which `pick` says so.
enum class Pick { Take, Pass, Stop };
template <typename Choose>
std::optional<RunSummary> Newest(const std::vector<RunSummary>& runs, Choose pick) {
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (IsUndo(*it)) continue;
        const Pick chosen = pick(*it);
        if (chosen == Pick::Take) return *it;
        if (chosen == Pick::Stop) break;
    }
    return std::nullopt;
}

// The undo of one run: its passes over the run's files, group by group.
class UndoRunner {
  public:
    UndoRunner(const journal::Journal& target, const Progress& progress, RunSession& session)
        : target_(target), progress_(progress), session_(session) {
        // The last record of a file's new file says which file it became.
        for (const journal::NewFileRecord& grown : target.newFiles)
            after_[grown.index] = std::make_pair(grown.device, grown.inode);
    }

    BatchOutcome Run(const RunOptions& options, bool dryRun, std::vector<UndoStep>* steps);

  private:
    disk::Outcome RecordNewFiles(const std::vector<const disk::ReplaceBatch::Pending*>& made);
    // A file of the run that goes back, the run's state it holds, and the
    // file open and locked until it is back.
    struct Back {
        size_t index;
        FileState state;
        std::unique_ptr<disk::File> held;
    };
    // Where a file of the run stands.
    struct Look {
        FileState state = FileState::Changed;
        std::string problem;  // it cannot go back (or cannot be read): why
        bool modeDiffers = false;
    };
    // What putting a file back in flight came to.
    struct Put {
        disk::Outcome outcome;
        bool reached = false;  // its old tag was at hand: the file itself was written
    };

    Look LookAt(const journal::FileRecord& record, disk::File& file) const;
    void Leave(size_t index, const std::string& why, journal::Result result, bool damaged = false);
    bool Group(size_t first);
    bool RecordGroup(size_t first, size_t last, std::vector<Back>* back);
    std::vector<char> InTurn(const std::vector<Back>& back) const;
    disk::Outcome LoadTag(const Back& file, std::vector<uint8_t>& oldTag) const;
    Put PutBackInPlace(const Back& file) const;
    void PutBack(const Back& file, std::vector<uint8_t>& oldTag);
    void Settle(const Back& file, const Put& put);
    void DryRun(std::vector<UndoStep>* steps);
    void CollectGrown();
    void InListOrder();
    void End();

    const journal::Journal& target_;
    const Progress& progress_;
    BatchOutcome outcome_;
    RunSession& session_;
    disk::ReplaceBatch grown_;
    std::unordered_map<std::string, std::vector<size_t>> recordOfPath_;
    // Which file a grown file of the run became (its index: device, inode).
    std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> after_;
    std::vector<journal::Result> results_;  // one per file of the run
    std::vector<size_t> failedAt_;          // the file of each failure
    std::function<bool()> waiting_;         // while another run holds a file's lock
    // Files put back together, open and locked at once: no more than may be open.
    size_t group_ = disk::FilesOpenAtOnce(kJournalGroup);
    int jobs_ = 1;                // files in flight
    std::function<void()> busy_;  // while the files in flight go on
    size_t already_ = 0;          // files as before the run already
    bool going_ = true;
    size_t done_ = 0;
    size_t reached_ = 0;  // files looked at
};

// The state of the file of `record`, open in `file`, and whether it may go
// back: it must be the run's file, reached as at the run.
UndoRunner::Look UndoRunner::LookAt(const journal::FileRecord& record, disk::File& file) const {
    Look look;
    const disk::FileStamp& now = file.Opened();
    // A link that stands where the file stood would lead the undo to
    // another file.
    if (!record.earlier && now.viaLink && !record.viaLink) {
        look.problem = "a symbolic link stands where the file was: left as it is";
        return look;
    }
    if (disk::Outcome known = StateOf(file, record, &look.state); !known) {
        look.problem = known.Reason();
        return look;
    }
    const auto grown = after_.find(record.index);
    const bool same = record.earlier ||
                      (now.device == record.device && now.inode == record.inode) ||
                      (grown != after_.end() &&
                       grown->second == std::make_pair(uint64_t{now.device}, uint64_t{now.inode}));
    // Another file with the same bytes is left as it is, mode and all.
    if (!same && look.state != FileState::Before) {
        look.problem = "another file has its name now: left as it is";
        return look;
    }
    look.modeDiffers = same && (now.mode & 07777) != (record.mode & 07777);
    return look;
}

void UndoRunner::Leave(size_t index, const std::string& why, journal::Result result, bool damaged) {
    outcome_.failures.push_back({target_.files[index].path, why, damaged});
    failedAt_.push_back(index);
    results_[index] = result;
}

// Puts back the files of one group: their undo records on disk first.
bool UndoRunner::Group(size_t first) {
    const size_t last = std::min(target_.files.size(), first + group_);
    std::vector<Back> back;
    if (!RecordGroup(first, last, &back)) return false;
    const std::vector<char> inTurn = InTurn(back);
    std::vector<Put> puts(back.size());
    std::vector<uint8_t> oldTag;
    InFlight(
        back.size(), jobs_,
        [&](size_t k) {
            if (inTurn[k]) return;
            puts[k] = PutBackInPlace(back[k]);
            back[k].held.reset();  // its lock goes
        },
        [&](size_t k) {
            if (inTurn[k]) {
                PutBack(back[k], oldTag);
                back[k].held.reset();
            } else {
                Settle(back[k], puts[k]);
            }
            return true;
        },
        busy_);
    reached_ = last;
    for (size_t i = first; i < last && going_; ++i)
        going_ = !progress_ || progress_(++done_, target_.files.size());
    return going_;
}

// Finds the files of [first, last) that go back and records each in the
// undo's journal, on disk before any of them changes. A file as before the
// run goes back no further, but for its mode, which a run stopped while it
// was open to write may have left widened.
bool UndoRunner::RecordGroup(size_t first, size_t last, std::vector<Back>* back) {
    const size_t count = last - first;
    std::vector<std::unique_ptr<disk::File>> files(count);
    std::vector<disk::Outcome> opened(count);
    InFlight(
        count, jobs_,
        [&](size_t k) {
            auto file = std::make_unique<disk::File>();
            opened[k] = file->Open(target_.files[first + k].path, disk::File::Access::Read);
            if (opened[k]) files[k] = std::move(file);
        },
        [&](size_t k) {
            if (opened[k]) return true;
            // A file that is gone is left; one that could not be opened now
            // (an error of the disk, a limit) waits for the next undo.
            const bool gone = opened[k].Error() == ENOENT || opened[k].Error() == ENOTDIR;
            Leave(first + k, opened[k].Reason(),
                  gone ? journal::Result::Left : journal::Result::Restored);
            return true;
        },
        busy_);
    // Open and locked, in the order of device and inode as a run locks its
    // files: two runs that share files never each wait for the other.
    std::vector<disk::File*> order;
    for (const auto& file : files)
        if (file) order.push_back(file.get());
    std::ranges::sort(order, {}, [](const disk::File* file) {
        return std::make_pair(file->Opened().device, file->Opened().inode);
    });
    for (disk::File* file : order) {
        if (disk::Outcome locked = file->Lock(waiting_); !locked) {
            outcome_.stopped = "stopped before its next file: " + locked.Reason();
            return false;
        }
    }
    // Each file's state, and the record of its undo, read through the files
    // in flight.
    struct Seen {
        Look look;
        journal::FileRecord undo;
        disk::Outcome read;
    };
    std::vector<Seen> seen(count);
    const bool journaling = session_.Journaling();
    InFlight(
        count, jobs_,
        [&](size_t k) {
            if (!files[k]) return;
            const journal::FileRecord& record = target_.files[first + k];
            Seen& file = seen[k];
            file.look = LookAt(record, *files[k]);
            const bool goesBack = file.look.problem.empty() &&
                                  file.look.state != FileState::Changed &&
                                  (file.look.state != FileState::Before || file.look.modeDiffers);
            if (goesBack && journaling)
                file.read = RecordUndo(*files[k], record.path, record, file.look.state, &file.undo);
        },
        [&](size_t k) {
            const size_t i = first + k;
            if (!files[k]) return true;
            const Look& look = seen[k].look;
            if (!look.problem.empty()) {
                Leave(i, look.problem, journal::Result::Restored);
                return true;
            }
            if (look.state == FileState::Changed) {
                Leave(i, std::string(kChangedSince), journal::Result::Left);
                return true;
            }
            if (look.state == FileState::Before && !look.modeDiffers) {
                ++already_;
                return true;
            }
            if (journaling) {
                if (!seen[k].read) {
                    Leave(i, seen[k].read.Reason(), journal::Result::Restored);
                    return true;
                }
                seen[k].undo.index = static_cast<uint32_t>(i);
                session_.Journal().Add(seen[k].undo);
            }
            back->push_back({i, look.state, std::move(files[k])});
            return true;
        },
        busy_);
    if (!journaling) return true;
    disk::Outcome ready = session_.MakeRoom(0);
    if (ready) ready = session_.Journal().Flush();
    if (!ready) {
        outcome_.stopped = JournalStopReason(ready);
        back->clear();  // the group changes nothing
        return false;
    }
    return true;
}

// Which files of a group go back in the list's turn on the run's own thread
// rather than in flight: a file whose front changes size goes through the
// run's one batch of new files (its names recorded in the journal first),
// and a file that an earlier one of the group turned out to be is not
// written by two threads at once. With one job, every file.
std::vector<char> UndoRunner::InTurn(const std::vector<Back>& back) const {
    std::vector<char> inTurn(back.size(), 1);
    if (jobs_ <= 1) return inTurn;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (size_t k = 0; k < back.size(); ++k) {
        const journal::FileRecord& record = target_.files[back[k].index];
        const disk::FileStamp& now = back[k].held->Opened();
        const bool grows =
            back[k].state == FileState::After && record.oldTagLength != record.plannedTagLength;
        const bool again = !seen.emplace(now.device, now.inode).second;
        inTurn[k] = grows || again;
    }
    return inTurn;
}

// The old tag space of a file that goes back from after the run, from the
// journal, into `oldTag` (empty otherwise).
disk::Outcome UndoRunner::LoadTag(const Back& file, std::vector<uint8_t>& oldTag) const {
    oldTag.clear();
    if (file.state != FileState::After) return {};
    return journal::LoadOldTag(target_.path, target_.files[file.index], &oldTag);
}

// Puts one file back in place. Touches nothing the runner keeps, so that
// files in flight go back at once.
UndoRunner::Put UndoRunner::PutBackInPlace(const Back& file) const {
    std::vector<uint8_t> oldTag;
    if (disk::Outcome loaded = LoadTag(file, oldTag); !loaded) return {loaded, false};
    const journal::FileRecord& record = target_.files[file.index];
    return {Restore(record.path, record, oldTag, file.state), true};
}

// Puts one file back in its turn: after the run, with its old tag space from
// the journal (read into `oldTag`); a change of size through the run's batch
// of new files, whose names the journal is told through the file's path.
void UndoRunner::PutBack(const Back& file, std::vector<uint8_t>& oldTag) {
    if (disk::Outcome loaded = LoadTag(file, oldTag); !loaded) {
        Settle(file, {loaded, false});
        return;
    }
    const journal::FileRecord& record = target_.files[file.index];
    recordOfPath_[record.path].push_back(file.index);
    Settle(file, {Restore(record.path, record, oldTag, file.state, &grown_), false});
}

// What putting a file back came to, told in the list's order.
void UndoRunner::Settle(const Back& file, const Put& put) {
    if (put.reached) recordOfPath_[target_.files[file.index].path].push_back(file.index);
    if (!put.outcome) {
        const bool damaged = put.outcome.MayHaveDamagedFile();
        Leave(file.index, put.outcome.Reason(),
              damaged ? journal::Result::Failed : journal::Result::Restored, damaged);
    } else {
        ++outcome_.written;
    }
    CollectGrown();
}

// The new files about to take their names, in the undo's journal first.
disk::Outcome UndoRunner::RecordNewFiles(
    const std::vector<const disk::ReplaceBatch::Pending*>& made) {
    for (const disk::ReplaceBatch::Pending* file : made) {
        const auto index = recordOfPath_.find(file->path);
        if (index == recordOfPath_.end()) continue;
        session_.Journal().Add(journal::NewFileRecord{static_cast<uint32_t>(index->second.back()),
                                                      file->temp, file->device, file->inode});
    }
    return session_.Journal().Flush();
}

// The files whose replacement failed when the batch committed.
void UndoRunner::CollectGrown() {
    for (const auto& failure : grown_.TakeFailures()) {
        const size_t index = recordOfPath_[failure.path].front();
        --outcome_.written;
        Leave(index, failure.reason, journal::Result::Restored);
    }
}

// The failures in the order of the run's files: a group finds some as it
// opens its files, some as it reads them and some as it puts them back, and
// its new files may fail when a later group commits them.
void UndoRunner::InListOrder() {
    std::vector<size_t> order(failedAt_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::ranges::stable_sort(order, {}, [&](size_t k) { return failedAt_[k]; });
    std::vector<FileFailure> failures;
    failures.reserve(order.size());
    for (const size_t k : order) failures.push_back(std::move(outcome_.failures[k]));
    outcome_.failures = std::move(failures);
}

// What became of each file, in the undo's journal, and the undo's note in
// the journal of the run it took back.
void UndoRunner::End() {
    bool whole = going_ && outcome_.stopped.empty();
    // An undo that changed no file leaves no journal (its note in the run's
    // journal says what it found).
    const bool changed =
        outcome_.written > 0 || std::ranges::count(results_, journal::Result::Failed) > 0;
    if (session_.Journaling() && !changed) {
        session_.Discard();
        outcome_.journal = 0;
    }
    if (session_.Journaling()) {
        for (size_t i = 0; i < results_.size(); ++i) {
            const journal::FileRecord& record = target_.files[i];
            const bool back = results_[i] == journal::Result::Written;
            session_.Journal().Add(journal::DoneRecord{
                static_cast<uint32_t>(i), results_[i], back ? record.size : record.plannedSize,
                back ? record.beforeSum : record.plannedSum});
        }
        if (disk::Outcome ended =
                session_.Journal().End(outcome_.interrupted ? journal::EndStatus::Interrupted
                                                            : journal::EndStatus::Finished);
            !ended && outcome_.stopped.empty())
            outcome_.stopped = JournalEndReason(ended);
    }
    for (size_t i = 0; i < reached_; ++i)
        whole = whole &&
                (results_[i] == journal::Result::Written || results_[i] == journal::Result::Left);
    whole = whole && reached_ == target_.files.size();
    const journal::TakenBack note{session_.Number(), whole};
    if (disk::Outcome noted = journal::AppendTakenBack(target_.path, note);
        !noted && outcome_.stopped.empty())
        outcome_.stopped = "ended, but " + noted.Reason();
}

// What an undo would do, changing nothing.
void UndoRunner::DryRun(std::vector<UndoStep>* steps) {
    std::vector<Look> looks(target_.files.size());
    InFlight(
        target_.files.size(), jobs_,
        [&](size_t i) {
            const journal::FileRecord& record = target_.files[i];
            disk::File file;
            if (disk::Outcome opened = file.Open(record.path, disk::File::Access::Read); !opened)
                looks[i].problem = opened.Reason();
            else
                looks[i] = LookAt(record, file);
        },
        [&](size_t i) {
            const Look look = std::move(looks[i]);
            UndoStep step{target_.files[i].path, look.state, look.problem};
            if (!look.problem.empty() || look.state == FileState::Changed)
                Leave(i, look.problem.empty() ? std::string(kChangedSince) : look.problem,
                      journal::Result::Left);
            else if (look.state == FileState::Before)
                ++already_;
            else
                ++outcome_.written;
            if (steps) steps->push_back(std::move(step));
            return true;
        },
        busy_);
    outcome_.files = target_.files.size() - already_;
    outcome_.already = already_;
}

BatchOutcome UndoRunner::Run(const RunOptions& options, bool dryRun, std::vector<UndoStep>* steps) {
    results_.assign(target_.files.size(), journal::Result::Written);
    waiting_ = options.waiting ? options.waiting : [] { return true; };
    busy_ = options.busy;
    jobs_ = JobsFor(options.jobs, target_.files.size(),
                    [&](size_t i) -> const std::string& { return target_.files[i].path; });
    // Each file in flight may hold a second descriptor while the group's
    // stay open.
    if (jobs_ > 1) {
        const size_t jobs = static_cast<size_t>(jobs_);
        group_ = std::max<size_t>(disk::FilesOpenAtOnce(kJournalGroup + jobs), jobs + 1) - jobs;
    }
    if (dryRun) {
        DryRun(steps);
        return outcome_;
    }
    journal::RunRecord run;
    run.kind = "undo";
    run.target = target_.number;
    run.description = "undo of run " + std::to_string(target_.number);
    run.files = target_.files.size();
    run.request = target_.run.request;
    if (disk::Outcome started = session_.StartJournal(options, std::move(run)); !started) {
        outcome_.stopped = started.Reason();
        return outcome_;
    }
    outcome_.journal = session_.Number();
    RemoveLeftovers(session_.Folder());
    if (session_.Journaling())
        grown_.SetNamingHook([this](const std::vector<const disk::ReplaceBatch::Pending*>& made) {
            return RecordNewFiles(made);
        });
    for (size_t first = 0; first < target_.files.size(); first += group_)
        if (!Group(first)) break;
    grown_.Commit();
    CollectGrown();
    InListOrder();
    outcome_.interrupted = !going_ && outcome_.stopped.empty();
    outcome_.files = reached_ - std::min(reached_, already_);
    outcome_.already = already_;
    End();
    return outcome_;
}

// The journal of run `number` among the kept runs, read whole.
disk::Outcome ReadRun(const std::vector<RunSummary>& runs, int number, journal::Journal* journal) {
    const auto it = std::ranges::find(runs, number, &RunSummary::number);
    if (it == runs.end())
        return disk::Outcome::Failure("there is no run " + std::to_string(number));
    return journal::ReadJournal(it->journal, journal);
}

}  // namespace

namespace {

// The kept runs, read as `read` says (Summary: with their counts; Brief:
// enough to tell which to take back or apply again).
disk::Outcome ReadRuns(const std::string& named, journal::Read read,
                       std::vector<RunSummary>* runs) {
    runs->clear();
    std::string folder;
    if (disk::Outcome found = Folder(named, &folder); !found) return found;
    // No folder yet: no run yet.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return {};
    std::vector<std::string> journals;
    if (disk::Outcome listed = journal::ListJournals(folder, &journals); !listed) return listed;
    for (const std::string& path : journals) {
        journal::Journal journal;
        if (journal::ReadJournal(path, &journal, read)) runs->push_back(Summarize(journal));
    }
    // A run an undo began to take back, which no undo has finished taking
    // back, is partly undone.
    for (const RunSummary& undo : *runs) {
        if (!IsUndo(undo)) continue;
        for (RunSummary& run : *runs)
            if (run.number == undo.target && run.state == RunState::Applied)
                run.state = RunState::PartlyUndone;
    }
    return {};
}

// The run chosen among runs read briefly, with its counts.
std::optional<RunSummary> Counted(std::optional<RunSummary> run) {
    journal::Journal journal;
    if (run && journal::ReadJournal(run->journal, &journal, journal::Read::Summary)) {
        const RunState state = run->state;
        *run = Summarize(journal);
        run->state = state;
    }
    return run;
}

std::optional<RunSummary> NewestToUndo(const std::vector<RunSummary>& runs) {
    return Newest(runs, [](const RunSummary& run) {
        return run.state == RunState::Undone ? Pick::Pass : Pick::Take;
    });
}

std::optional<RunSummary> NewestToRedo(const std::vector<RunSummary>& runs) {
    std::set<int> appliedAgain;
    for (const RunSummary& run : runs)
        if (run.kind == "redo") appliedAgain.insert(run.target);
    // A run in place that is newer ends the walk, as in an editor: what it
    // wrote would be written over.
    return Newest(runs, [&](const RunSummary& run) {
        if (run.state != RunState::Undone) return Pick::Stop;
        return appliedAgain.contains(run.number) ? Pick::Pass : Pick::Take;
    });
}

}  // namespace

disk::Outcome ListRuns(const std::string& folder, std::vector<RunSummary>* runs) {
    return ReadRuns(folder, journal::Read::Summary, runs);
}

disk::Outcome UndoTarget(const std::string& folder, std::optional<RunSummary>* run) {
    std::vector<RunSummary> runs;
    if (disk::Outcome listed = ReadRuns(folder, journal::Read::Brief, &runs); !listed)
        return listed;
    *run = Counted(NewestToUndo(runs));
    return {};
}

disk::Outcome RedoTarget(const std::string& folder, std::optional<RunSummary>* run) {
    std::vector<RunSummary> runs;
    if (disk::Outcome listed = ReadRuns(folder, journal::Read::Brief, &runs); !listed)
        return listed;
    *run = Counted(NewestToRedo(runs));
    return {};
}

std::string StateText(const RunSummary& run) {
    if (IsUndo(run)) return run.interrupted ? "interrupted" : run.finished ? "finished" : "stopped";
    switch (run.state) {
        case RunState::Undone:
            return "undone";
        case RunState::PartlyUndone:
            return "partly undone";
        case RunState::Applied:
            break;
    }
    const std::string of = " of " + std::to_string(run.listed);
    if (run.interrupted) return "interrupted at " + std::to_string(run.changed) + of;
    if (!run.finished) return "stopped at " + std::to_string(run.files) + of;
    return "applied";
}

BatchOutcome UndoRun(int number, const RunOptions& options, const Progress& progress, bool dryRun,
                     std::vector<UndoStep>* steps) {
    RunOptions settled = options;
    BatchOutcome refused;
    if (disk::Outcome found = Folder(options.folder, &settled.folder); !found) {
        refused.stopped = "did not start: " + found.Reason();
        return refused;
    }
    RunSession session;
    // The run to take back is found under the lock: no other run may add a
    // journal or change its files meanwhile.
    if (!dryRun) {
        if (disk::Outcome locked = session.Lock(settled); !locked) {
            refused.stopped = locked.Reason();
            return refused;
        }
    }
    std::vector<RunSummary> runs;
    if (disk::Outcome listed = ReadRuns(settled.folder, journal::Read::Brief, &runs); !listed) {
        refused.stopped = "did not start: " + listed.Reason();
        return refused;
    }
    const std::optional<RunSummary> newest = number == 0 ? NewestToUndo(runs) : std::nullopt;
    if (number == 0 && !newest) {
        refused.stopped = "did not start: there is no run to undo";
        return refused;
    }
    const int wanted = number == 0 ? newest->number : number;
    journal::Journal target;
    if (disk::Outcome found = ReadRun(runs, wanted, &target); !found) {
        refused.stopped = "did not start: " + found.Reason();
        return refused;
    }
    if (target.run.kind == "undo") {
        refused.stopped = "did not start: run " + std::to_string(wanted) +
                          " is an undo; 'marlitune-cli redo " + std::to_string(target.run.target) +
                          "' applies run " + std::to_string(target.run.target) + " again";
        return refused;
    }
    return UndoRunner(target, progress, session).Run(settled, dryRun, steps);
}

BatchOutcome RedoRun(int number, const RunOptions& options, const Progress& progress,
                     shell::StatementTrap* trap) {
    RunOptions settled = options;
    BatchOutcome refused;
    if (disk::Outcome found = Folder(options.folder, &settled.folder); !found) {
        refused.stopped = "did not start: " + found.Reason();
        return refused;
    }
    std::vector<RunSummary> runs;
    if (disk::Outcome listed = ReadRuns(settled.folder, journal::Read::Brief, &runs); !listed) {
        refused.stopped = "did not start: " + listed.Reason();
        return refused;
    }
    std::optional<RunSummary> chosen;
    if (number == 0) {
        chosen = NewestToRedo(runs);
        if (!chosen) {
            refused.stopped = "did not start: there is no run taken back to apply again";
            return refused;
        }
    } else if (const auto it = std::ranges::find(runs, number, &RunSummary::number);
               it != runs.end()) {
        chosen = *it;
    }
    journal::Journal target;
    if (disk::Outcome found = ReadRun(runs, chosen ? chosen->number : number, &target); !found) {
        refused.stopped = "did not start: " + found.Reason();
        return refused;
    }
    if (target.run.kind == "undo") {
        refused.stopped = "did not start: run " + std::to_string(target.number) +
                          " is an undo; 'marlitune-cli undo " + std::to_string(target.run.target) +
                          "' takes run " + std::to_string(target.run.target) + " back";
        return refused;
    }
    const std::optional<BatchRequest> request = RequestOf(target.run.request);
    if (!request) {
        refused.stopped = "did not start: run " + std::to_string(target.number) +
                          " keeps no values to apply again (an earlier version made it)";
        return refused;
    }
    // A track number came from each file's place in the run's list, which
    // the journal does not keep: applied again, the files would be numbered
    // otherwise.
    if (request->number != Numbering::None) {
        refused.stopped = "did not start: run " + std::to_string(target.number) +
                          " numbered its files by their places in its list, which a redo cannot "
                          "know; apply it again with the same list";
        return refused;
    }
    // The files the run wrote; a run stopped by a crash or a kill said
    // nothing of them: all it recorded.
    std::vector<bool> written(target.files.size(), target.done.empty());
    for (const journal::DoneRecord& done : target.done)
        if (done.index < written.size() && done.result == journal::Result::Written)
            written[done.index] = true;
    std::vector<std::string> paths;
    Again again{target.number, {}};
    for (size_t i = 0; i < target.files.size(); ++i) {
        if (!written[i]) continue;
        paths.push_back(target.files[i].path);
        again.sums.emplace_back(target.files[i].beforeSum, target.files[i].plannedSum);
    }
    settled.description = target.run.description;
    return ApplyAgain(paths, *request, again, progress, trap, settled);
}

}  // namespace batch
