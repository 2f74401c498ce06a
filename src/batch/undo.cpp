#include "batch/undo.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "disk/replace.h"
#include "journal/folder.h"
#include "journal/records.h"

namespace batch {

namespace {

RunSummary Summarize(const journal::Journal& journal) {
    RunSummary run;
    run.number = journal.number;
    run.journal = journal.path;
    run.started = journal.run.started;
    run.kind = journal.run.kind;
    run.folder = journal.run.folder;
    run.description = journal.run.description;
    run.files = journal.files.size();
    for (const journal::DoneRecord& done : journal.done)
        if (done.result != journal::Result::Written) ++run.putBack;
    run.bytes = journal.bytes;
    run.finished = journal.end.has_value();
    run.interrupted = journal.end == journal::EndStatus::Interrupted;
    run.torn = journal.torn;
    return run;
}

std::string Folder(const std::string& folder) {
    return folder.empty() ? journal::JournalFolder() : folder;
}

// The journal of run `number` (0: the newest).
disk::Outcome FindRun(const std::string& folder, int number, journal::Journal* journal) {
    const std::vector<std::string> journals = journal::ListJournals(folder);
    if (journals.empty()) return disk::Outcome::Failure("there is no run to undo");
    const auto it = number == 0 ? journals.end() - 1
                                : std::ranges::find_if(journals, [&](const std::string& path) {
                                      return journal::JournalNumber(path) == number;
                                  });
    if (it == journals.end())
        return disk::Outcome::Failure("there is no run " + std::to_string(number));
    return journal::ReadJournal(*it, journal);
}

// The undo of one run: its passes over the run's files, group by group.
class UndoRunner {
  public:
    UndoRunner(const journal::Journal& target, const Progress& progress, RunSession& session)
        : target_(target), progress_(progress), session_(session) {
        outcome_.files = target.files.size();
    }

    BatchOutcome Run(const RunOptions& options, bool dryRun, std::vector<UndoStep>* steps);

  private:
    // A file of the run that goes back, and the run's state it holds.
    struct Back {
        size_t index;
        FileState state;
    };

    void Fail(const journal::FileRecord& record, const std::string& why, bool damaged = false) {
        outcome_.failures.push_back({record.path, why, damaged});
    }
    bool Group(size_t first);
    bool RecordGroup(size_t first, size_t last, std::vector<Back>* back);
    std::optional<FileState> GoesBack(const journal::FileRecord& record);
    void PutBack(const Back& file, std::vector<uint8_t>& oldTag);
    void CollectGrown();

    const journal::Journal& target_;
    const Progress& progress_;
    BatchOutcome outcome_;
    RunSession& session_;
    disk::ReplaceBatch grown_;
    std::unordered_map<std::string, std::vector<size_t>> recordOfPath_;
    bool going_ = true;
    size_t done_ = 0;
    size_t reached_ = 0;  // files looked at
};

// Puts back the files of one group: their undo records on disk first.
bool UndoRunner::Group(size_t first) {
    const size_t last = std::min(target_.files.size(), first + kJournalGroup);
    std::vector<Back> back;
    if (!RecordGroup(first, last, &back)) return false;
    std::vector<uint8_t> oldTag;
    for (const Back& file : back) PutBack(file, oldTag);
    reached_ = last;
    for (size_t i = first; i < last && going_; ++i)
        going_ = !progress_ || progress_(++done_, target_.files.size());
    return going_;
}

// The state of a file that goes back; none for one as before the run, or
// one that cannot go back (named).
std::optional<FileState> UndoRunner::GoesBack(const journal::FileRecord& record) {
    FileState state = FileState::Changed;
    if (disk::Outcome known = StateOf(record.path, record, &state); !known) {
        Fail(record, known.Reason());
        return std::nullopt;
    }
    if (state == FileState::Changed) {
        Fail(record, "changed since the run: left as it is");
        return std::nullopt;
    }
    if (state == FileState::Before) return std::nullopt;
    return state;
}

// Finds the files of [first, last) that go back and records each in the
// undo's journal, on disk before any of them changes.
bool UndoRunner::RecordGroup(size_t first, size_t last, std::vector<Back>* back) {
    for (size_t i = first; i < last; ++i) {
        const journal::FileRecord& record = target_.files[i];
        const std::optional<FileState> state = GoesBack(record);
        if (!state) continue;
        if (session_.Journaling()) {
            journal::FileRecord undo;
            if (disk::Outcome read = RecordUndo(record.path, record, *state, &undo); !read) {
                Fail(record, read.Reason());
                continue;
            }
            undo.index = static_cast<uint32_t>(i);
            session_.Journal().Add(undo);
        }
        back->push_back({i, *state});
    }
    if (!session_.Journaling()) return true;
    if (disk::Outcome flushed = session_.Journal().Flush(); !flushed) {
        outcome_.stopped = JournalStopReason(flushed);
        return false;
    }
    return true;
}

// Puts one file back: after the run, with its old tag space from the
// journal (read into `oldTag`).
void UndoRunner::PutBack(const Back& file, std::vector<uint8_t>& oldTag) {
    const journal::FileRecord& record = target_.files[file.index];
    if (file.state == FileState::After) {
        if (disk::Outcome loaded = journal::LoadOldTag(target_.path, record, &oldTag); !loaded) {
            Fail(record, loaded.Reason());
            return;
        }
    }
    recordOfPath_[record.path].push_back(file.index);
    if (disk::Outcome restored = Restore(record.path, record, oldTag, file.state, &grown_);
        !restored)
        Fail(record, restored.Reason(), restored.MayHaveDamagedFile());
    CollectGrown();
}

// The files whose replacement failed when the batch committed.
void UndoRunner::CollectGrown() {
    for (const auto& failure : grown_.TakeFailures())
        Fail(target_.files[recordOfPath_[failure.path].front()], failure.reason);
}

BatchOutcome UndoRunner::Run(const RunOptions& options, bool dryRun, std::vector<UndoStep>* steps) {
    if (dryRun) {
        for (const journal::FileRecord& record : target_.files) {
            UndoStep step{record.path, FileState::Changed, {}};
            if (disk::Outcome known = StateOf(record.path, record, &step.state); !known)
                step.problem = known.Reason();
            if (!step.problem.empty() || step.state == FileState::Changed)
                Fail(record,
                     step.problem.empty() ? "changed since the run: left as it is" : step.problem);
            if (steps) steps->push_back(std::move(step));
        }
        outcome_.written = outcome_.files - outcome_.failures.size();
        return outcome_;
    }
    journal::RunRecord run;
    run.kind = "undo";
    run.description = "undo of run " + std::to_string(target_.number);
    run.files = target_.files.size();
    if (disk::Outcome started = session_.StartJournal(options, std::move(run)); !started) {
        outcome_.stopped = started.Reason();
        return outcome_;
    }
    outcome_.journal = session_.Number();
    for (size_t first = 0; first < target_.files.size(); first += kJournalGroup)
        if (!Group(first)) break;
    grown_.Commit();
    CollectGrown();
    outcome_.interrupted = !going_ && outcome_.stopped.empty();
    outcome_.written = reached_ - std::min(reached_, outcome_.failures.size());
    if (session_.Journaling()) {
        if (disk::Outcome ended =
                session_.Journal().End(outcome_.interrupted ? journal::EndStatus::Interrupted
                                                            : journal::EndStatus::Finished);
            !ended && outcome_.stopped.empty())
            outcome_.stopped = JournalEndReason(ended);
    }
    return outcome_;
}

}  // namespace

std::vector<RunSummary> ListRuns(const std::string& folder) {
    std::vector<RunSummary> runs;
    for (const std::string& path : journal::ListJournals(Folder(folder))) {
        journal::Journal journal;
        if (journal::ReadJournal(path, &journal)) runs.push_back(Summarize(journal));
    }
    return runs;
}

std::optional<RunSummary> LastRun(const std::string& folder) {
    journal::Journal journal;
    if (!FindRun(Folder(folder), 0, &journal)) return std::nullopt;
    return Summarize(journal);
}

BatchOutcome UndoRun(int number, const RunOptions& options, const Progress& progress, bool dryRun,
                     std::vector<UndoStep>* steps) {
    RunOptions settled = options;
    settled.folder = Folder(options.folder);
    RunSession session;
    BatchOutcome refused;
    // The run to take back is found under the lock: no other run may add a
    // journal or change its files meanwhile.
    if (!dryRun) {
        if (disk::Outcome locked = session.Lock(settled); !locked) {
            refused.stopped = locked.Reason();
            return refused;
        }
    }
    journal::Journal target;
    if (disk::Outcome found = FindRun(settled.folder, number, &target); !found) {
        refused.stopped = "did not start: " + found.Reason();
        return refused;
    }
    return UndoRunner(target, progress, session).Run(settled, dryRun, steps);
}

}  // namespace batch
