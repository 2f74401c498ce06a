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

    Look LookAt(const journal::FileRecord& record, disk::File& file);
    void Leave(size_t index, const std::string& why, journal::Result result, bool damaged = false);
    bool Group(size_t first);
    bool RecordGroup(size_t first, size_t last, std::vector<Back>* back);
    void PutBack(const Back& file, std::vector<uint8_t>& oldTag);
    void CollectGrown();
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
    std::function<bool()> waiting_;         // while another run holds a file's lock
    // Files put back together, open and locked at once: no more than may be open.
    size_t group_ = disk::FilesOpenAtOnce(kJournalGroup);
    size_t already_ = 0;  // files as before the run already
    bool going_ = true;
    size_t done_ = 0;
    size_t reached_ = 0;  // files looked at
};

// The state of the file of `record`, open in `file`, and whether it may go
// back: it must be the run's file, reached as at the run.
UndoRunner::Look UndoRunner::LookAt(const journal::FileRecord& record, disk::File& file) {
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
    results_[index] = result;
}

// Puts back the files of one group: their undo records on disk first.
bool UndoRunner::Group(size_t first) {
    const size_t last = std::min(target_.files.size(), first + group_);
    std::vector<Back> back;
    if (!RecordGroup(first, last, &back)) return false;
    std::vector<uint8_t> oldTag;
    for (Back& file : back) {
        PutBack(file, oldTag);
        file.held.reset();  // its lock goes
    }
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
    // Open and locked, in the order of device and inode as a run locks its
    // files: two runs that share files never each wait for the other.
    std::vector<std::unique_ptr<disk::File>> files(last - first);
    std::vector<disk::File*> order;
    for (size_t i = first; i < last; ++i) {
        auto& file = files[i - first];
        file = std::make_unique<disk::File>();
        if (disk::Outcome opened = file->Open(target_.files[i].path, disk::File::Access::Read);
            !opened) {
            // A file that is gone is left; one that could not be opened now
            // (an error of the disk, a limit) waits for the next undo.
            const bool gone = opened.Error() == ENOENT || opened.Error() == ENOTDIR;
            Leave(i, opened.Reason(), gone ? journal::Result::Left : journal::Result::Restored);
            file.reset();
            continue;
        }
        order.push_back(file.get());
    }
    std::ranges::sort(order, {}, [](const disk::File* file) {
        return std::make_pair(file->Opened().device, file->Opened().inode);
    });
    for (disk::File* file : order) {
        if (disk::Outcome locked = file->Lock(waiting_); !locked) {
            outcome_.stopped = "stopped before its next file: " + locked.Reason();
            return false;
        }
    }
    for (size_t i = first; i < last; ++i) {
        const journal::FileRecord& record = target_.files[i];
        std::unique_ptr<disk::File>& file = files[i - first];
        if (!file) continue;
        const Look look = LookAt(record, *file);
        if (!look.problem.empty()) {
            Leave(i, look.problem, journal::Result::Restored);
            continue;
        }
        if (look.state == FileState::Changed) {
            Leave(i, std::string(kChangedSince), journal::Result::Left);
            continue;
        }
        if (look.state == FileState::Before && !look.modeDiffers) {
            ++already_;
            continue;
        }
        if (session_.Journaling()) {
            journal::FileRecord undo;
            if (disk::Outcome read = RecordUndo(*file, record.path, record, look.state, &undo);
                !read) {
                Leave(i, read.Reason(), journal::Result::Restored);
                continue;
            }
            undo.index = static_cast<uint32_t>(i);
            session_.Journal().Add(undo);
        }
        back->push_back({i, look.state, std::move(file)});
    }
    if (!session_.Journaling()) return true;
    disk::Outcome ready = session_.MakeRoom(0);
    if (ready) ready = session_.Journal().Flush();
    if (!ready) {
        outcome_.stopped = JournalStopReason(ready);
        back->clear();  // the group changes nothing
        return false;
    }
    return true;
}

// Puts one file back: after the run, with its old tag space from the
// journal (read into `oldTag`).
void UndoRunner::PutBack(const Back& file, std::vector<uint8_t>& oldTag) {
    const journal::FileRecord& record = target_.files[file.index];
    oldTag.clear();
    if (file.state == FileState::After) {
        if (disk::Outcome loaded = journal::LoadOldTag(target_.path, record, &oldTag); !loaded) {
            Leave(file.index, loaded.Reason(), journal::Result::Restored);
            return;
        }
    }
    recordOfPath_[record.path].push_back(file.index);
    if (disk::Outcome restored = Restore(record.path, record, oldTag, file.state, &grown_);
        !restored)
        Leave(file.index, restored.Reason(),
              restored.MayHaveDamagedFile() ? journal::Result::Failed : journal::Result::Restored,
              restored.MayHaveDamagedFile());
    else
        ++outcome_.written;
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

BatchOutcome UndoRunner::Run(const RunOptions& options, bool dryRun, std::vector<UndoStep>* steps) {
    results_.assign(target_.files.size(), journal::Result::Written);
    waiting_ = options.waiting ? options.waiting : [] { return true; };
    if (dryRun) {
        for (size_t i = 0; i < target_.files.size(); ++i) {
            const journal::FileRecord& record = target_.files[i];
            disk::File file;
            Look look;
            if (disk::Outcome opened = file.Open(record.path, disk::File::Access::Read); !opened)
                look.problem = opened.Reason();
            else
                look = LookAt(record, file);
            UndoStep step{record.path, look.state, look.problem};
            if (!look.problem.empty() || look.state == FileState::Changed)
                Leave(i, look.problem.empty() ? std::string(kChangedSince) : look.problem,
                      journal::Result::Left);
            else if (look.state == FileState::Before)
                ++already_;
            else
                ++outcome_.written;
            if (steps) steps->push_back(std::move(step));
        }
        outcome_.files = target_.files.size() - already_;
        outcome_.already = already_;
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
