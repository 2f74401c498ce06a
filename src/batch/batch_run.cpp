#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "batch/file_state.h"
#include "disk/file.h"
#include "disk/replace.h"
#include "id3/id3v1.h"
#include "id3/id3v2_writer.h"
#include "shell/statement_trap.h"

namespace batch {

namespace {

// Access and modification times of each file, as they were before the run.
using FileTimes = std::array<timespec, 2>;

std::vector<std::optional<FileTimes>> TakeTimes(const std::vector<std::string>& paths) {
    std::vector<std::optional<FileTimes>> times(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) == 0) times[i] = FileTimes{st.st_atim, st.st_mtim};
    }
    return times;
}

// One batch run: its passes, its journal, and the files it puts back.
class ApplyRun {
  public:
    ApplyRun(const std::vector<std::string>& paths, const BatchRequest& request,
             const Progress& progress, shell::StatementTrap* trap)
        : paths_(paths),
          request_(request),
          progress_(progress),
          trap_(trap),
          v1_(request.v1),
          v2_(request.v2),
          recordOf_(paths.size(), kNone),
          v1Written_(paths.size()),
          v2Written_(paths.size()),
          skipped_(paths.size()) {
        outcome_.files = paths.size();
        writers_.v1 = request.writeV1 ? &v1_ : nullptr;
        writers_.v2 = request.writeV2 ? &v2_ : nullptr;
    }

    BatchOutcome Run(const RunOptions* options);

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    bool Begin(const RunOptions& options);
    bool RecordGroup(size_t first, bool keepOpen);
    void Note(size_t index, const std::string& version, const std::string& why,
              bool damaged = false);
    bool Write(int line, const std::function<disk::Outcome()>& call, size_t i, const char* version);
    void Step() { going_ = !progress_ || progress_(++done_, total_); }
    void V1Pass();
    void V2Pass();
    void PutBack(size_t i);
    void PutBackHalfway(size_t from);
    void KeepTimes(const std::vector<std::optional<FileTimes>>& before);
    void End();

    const std::vector<std::string>& paths_;
    const BatchRequest& request_;
    const Progress& progress_;
    shell::StatementTrap* trap_;
    const id3::ID3v1Writer v1_;
    const id3::ID3v2Writer v2_;
    Writers writers_;
    BatchOutcome outcome_;
    size_t done_ = 0;
    size_t total_ = 0;
    bool going_ = true;

    RunSession session_;
    bool journaling_ = false;
    // The journal's record of each entry (one per file: an entry naming a
    // file again shares it), without the old tag space.
    std::vector<size_t> recordOf_;
    std::vector<journal::FileRecord> records_;
    std::map<std::pair<uint64_t, uint64_t>, size_t> recordOfFile_;
    std::vector<bool> v1Written_;
    std::vector<bool> v2Written_;
    std::vector<bool> skipped_;  // not to be written (or no further): noted already
    // Files recorded together, and flushed to the journal once: in the first
    // pass they stay open until their write, so no more than may be open.
    size_t group_ = disk::FilesOpenAtOnce(kJournalGroup);
    std::unordered_map<size_t, std::unique_ptr<disk::File>> opened_;
    std::unordered_map<size_t, size_t> failedAt_;
};

bool ApplyRun::Begin(const RunOptions& options) {
    journal::RunRecord run;
    run.kind = "apply";
    run.description = options.description;
    run.files = paths_.size();
    if (writers_.v1) run.v1.assign(v1_.Block().begin(), v1_.Block().end());
    if (disk::Outcome begun = session_.Begin(options, std::move(run)); !begun) {
        outcome_.stopped = begun.Reason();
        return false;
    }
    journaling_ = session_.Journaling();
    outcome_.journal = session_.Number();
    return true;
}

// Records the files of the group that starts at `first` and puts the
// records on disk, before any of them changes.
bool ApplyRun::RecordGroup(size_t first, bool keepOpen) {
    if (!journaling_ || first % group_ != 0) return true;
    opened_.clear();
    for (size_t i = first; i < paths_.size() && i < first + group_; ++i) {
        if (recordOf_[i] != kNone || skipped_[i]) continue;
        journal::FileRecord record;
        // In the first pass each file stays open for its write, when it may
        // be written without a change of its mode (that waits for its record).
        auto file = std::make_unique<disk::File>();
        disk::Outcome read = file->Open(paths_[i], keepOpen ? disk::File::Access::ReadWriteIfAllowed
                                                            : disk::File::Access::Read);
        if (read) read = RecordApply(*file, paths_[i], writers_, &record);
        if (!read) {
            Note(i, request_.writeV1 ? "ID3v1" : "ID3v2", read.Reason());
            skipped_[i] = true;
            continue;
        }
        const auto key = std::make_pair(record.device, record.inode);
        if (const auto it = recordOfFile_.find(key); it != recordOfFile_.end()) {
            recordOf_[i] = it->second;
            continue;
        }
        record.index = static_cast<uint32_t>(records_.size());
        session_.Journal().Add(record);
        record.v2.clear();
        record.v2.shrink_to_fit();
        record.v2Crc.reset();
        recordOf_[i] = records_.size();
        recordOfFile_.emplace(key, records_.size());
        records_.push_back(std::move(record));
        if (keepOpen && file->Writable()) opened_.emplace(i, std::move(file));
    }
    if (disk::Outcome flushed = session_.Journal().Flush(); !flushed) {
        outcome_.stopped = JournalStopReason(flushed);
        going_ = false;
        return false;
    }
    return true;
}

void ApplyRun::Note(size_t index, const std::string& version, const std::string& why,
                    bool damaged) {
    const std::string reason = version + ": " + why;
    if (auto it = failedAt_.find(index); it != failedAt_.end()) {
        outcome_.failures[it->second].reason += "; " + reason;
        outcome_.failures[it->second].damaged |= damaged;
        return;
    }
    failedAt_.emplace(index, outcome_.failures.size());
    outcome_.failures.push_back({paths_[index], reason, damaged});
}

// Runs one write, under the caller's trap when there is one; a write that
// raises there could not be written.
bool ApplyRun::Write(int line, const std::function<disk::Outcome()>& call, size_t i,
                     const char* version) {
    disk::Outcome done;
    if (trap_) {
        trap_->Do(line, [&] {
            // A write that raises is reported by the trap, and is one more
            // file that could not be written.
            done = disk::Outcome::Failure("Unknown error");
            try {
                done = call();
            } catch (const std::exception& e) {
                done = disk::Outcome::Failure(e.what());
                throw;
            }
        });
    } else {
        done = call();
    }
    if (!done) Note(i, version, done.Reason(), done.MayHaveDamagedFile());
    return done.Ok();
}

void ApplyRun::V1Pass() {
    for (size_t i = 0; i < paths_.size() && going_; ++i) {
        if (!RecordGroup(i, true)) break;
        if (!skipped_[i]) {
            const auto open = opened_.find(i);
            v1Written_[i] = Write(
                kV1WriteLine,
                [&] {
                    // An open file's end was read for its record.
                    return open != opened_.end()
                               ? v1_.WriteTo(*open->second, records_[recordOf_[i]].v1)
                               : v1_.Write(paths_[i]);
                },
                i, "ID3v1");
            if (open != opened_.end()) opened_.erase(open);
            // A file that did not take its block gets no tag either: it is
            // written whole or not at all.
            if (!v1Written_[i] && journaling_) {
                skipped_[i] = true;
                PutBack(i);
            }
        }
        Step();
    }
}

void ApplyRun::V2Pass() {
    // Files that must grow are flushed to disk together, not one by one.
    disk::ReplaceBatch grown;
    std::unordered_map<std::string, std::vector<size_t>> indexOf;
    auto collect = [&] {
        for (const auto& failure : grown.TakeFailures()) {
            for (size_t i : indexOf[failure.path]) {
                v2Written_[i] = false;
                Note(i, "ID3v2", failure.reason);
                PutBack(i);
            }
        }
    };
    size_t i = 0;
    for (; i < paths_.size() && going_; ++i) {
        if (!request_.writeV1 && !RecordGroup(i, false)) break;
        if (!skipped_[i]) {
            indexOf[paths_[i]].push_back(i);
            v2Written_[i] = Write(
                kV2WriteLine, [&] { return v2_.Write(paths_[i], &grown); }, i, "ID3v2");
            if (!v2Written_[i]) PutBack(i);
            collect();
        }
        Step();
    }
    grown.Commit();
    collect();
    PutBackHalfway(i);
}

// A file that could not be written whole goes back to what it was before
// the run, as far as the run changed it.
void ApplyRun::PutBack(size_t i) {
    if (!journaling_ || recordOf_[i] == kNone) return;
    const journal::FileRecord& record = records_[recordOf_[i]];
    FileState state = FileState::Changed;
    if (disk::Outcome known = StateOf(paths_[i], record, &state); !known) {
        Note(i, "putting it back", known.Reason());
        return;
    }
    if (state == FileState::Changed) {
        Note(i, "putting it back", "it has changed since the run began: left as it is");
        return;
    }
    // Before: only its mode, which opening it to write may have changed.
    if (disk::Outcome restored = Restore(paths_[i], record, {}, state); !restored)
        Note(i, "putting it back", restored.Reason(), true);
}

// Files from `from` on that took their ID3v1 block but not yet their tag,
// when the run stopped part-way, go back as they were.
void ApplyRun::PutBackHalfway(size_t from) {
    if (!request_.writeV2) return;
    for (size_t i = from; i < paths_.size(); ++i) {
        if (!v1Written_[i] || skipped_[i]) continue;
        skipped_[i] = true;
        PutBack(i);
    }
}

void ApplyRun::KeepTimes(const std::vector<std::optional<FileTimes>>& before) {
    // Every file has had its last write now, a grown one through its new
    // file's rename; earlier, the times would go to a file whose new file
    // still waits. A file that failed is left as it is.
    for (size_t i = 0; i < before.size(); ++i) {
        if (!before[i] || failedAt_.contains(i) || skipped_[i]) continue;
        if (::utimensat(AT_FDCWD, paths_[i].c_str(), before[i]->data(), 0) != 0)
            Note(i, "times", std::string("cannot keep them: ") + std::strerror(errno));
    }
}

// What became of each file, and the end of the run, in its journal.
void ApplyRun::End() {
    if (!journaling_) return;
    std::vector<journal::Result> results(records_.size(), journal::Result::Written);
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (recordOf_[i] == kNone) continue;
        const auto failed = failedAt_.find(i);
        if (failed == failedAt_.end() && !skipped_[i]) continue;
        const bool damaged = failed != failedAt_.end() && outcome_.failures[failed->second].damaged;
        results[recordOf_[i]] = damaged ? journal::Result::Failed : journal::Result::Restored;
    }
    for (size_t r = 0; r < records_.size(); ++r) {
        const journal::FileRecord& record = records_[r];
        const bool written = results[r] == journal::Result::Written;
        session_.Journal().Add(journal::DoneRecord{record.index, results[r],
                                                   written ? record.plannedSize : record.size,
                                                   written ? record.plannedSum : record.beforeSum});
    }
    if (disk::Outcome ended = session_.Journal().End(
            outcome_.interrupted ? journal::EndStatus::Interrupted : journal::EndStatus::Finished);
        !ended && outcome_.stopped.empty())
        outcome_.stopped = JournalEndReason(ended);
}

BatchOutcome ApplyRun::Run(const RunOptions* options) {
    if (options && !Begin(*options)) return outcome_;
    const size_t passes = size_t{request_.writeV1} + size_t{request_.writeV2};
    total_ = paths_.size() * passes;
    const std::vector<std::optional<FileTimes>> timesBefore =
        request_.keepTimes ? TakeTimes(paths_) : std::vector<std::optional<FileTimes>>{};

    if (request_.writeV1) V1Pass();
    if (request_.writeV2 && going_)
        V2Pass();
    else if (journaling_)
        PutBackHalfway(0);
    outcome_.interrupted = !going_ && outcome_.stopped.empty();
    KeepTimes(timesBefore);
    for (size_t i = 0; i < paths_.size(); ++i) {
        // Nothing chosen: nothing to write, and nothing that failed.
        const bool last = request_.writeV2   ? v2Written_[i]
                          : request_.writeV1 ? v1Written_[i]
                                             : true;
        if (last && !skipped_[i] && !failedAt_.contains(i)) ++outcome_.written;
    }
    End();
    return outcome_;
}

}  // namespace

BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress, shell::StatementTrap* trap,
                       const RunOptions* run) {
    return ApplyRun(paths, request, progress, trap).Run(run);
}

std::string DescribeValues(const id3::ID3Tag& tag,
                           const std::function<std::string(const std::string&)>& quote) {
    std::string text;
    for (const id3::TagField& field : id3::kTagFields) {
        const std::string& value = tag.*field.member;
        if (value.empty()) continue;
        if (!text.empty()) text += ", ";
        text += std::string(field.name) + " " + quote(value);
    }
    return text.empty() ? std::string("every field empty") : text;
}

std::string DescribeRequest(const BatchRequest& request) {
    const auto values = [](const id3::ID3Tag& tag) {
        return DescribeValues(tag, [](const std::string& value) {
            std::string quoted = "\"";
            for (char c : value) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            return quoted + '"';
        });
    };
    std::string text;
    if (request.writeV1) text += "ID3v1: " + values(request.v1);
    if (request.writeV2)
        text += (text.empty() ? "" : "; ") + std::string("ID3v2: ") + values(request.v2);
    return text;
}

std::string DoneMessage(const BatchOutcome& outcome, size_t shown, std::string_view notDone) {
    std::string text = "Done.";
    if (!outcome.stopped.empty()) text += "\n\nThe run " + outcome.stopped + ".";
    const size_t failed = outcome.failures.size();
    if (failed == 0) return text;
    std::vector<const FileFailure*> listed;
    for (const FileFailure& failure : outcome.failures)
        if (failure.damaged) listed.push_back(&failure);
    const size_t damaged = listed.size();
    for (const FileFailure& failure : outcome.failures)
        if (!failure.damaged) listed.push_back(&failure);

    text += "\n\n" + std::to_string(failed) + (failed == 1 ? " file " : " files ") +
            std::string(notDone);
    if (damaged > 0)
        text += failed == 1 ? " and its tag may be damaged"
                            : "; the tag of " + std::to_string(damaged) + " of them may be damaged";
    text += ":";
    for (size_t i = 0; i < failed && i < shown; ++i)
        text += "\n" + listed[i]->path + " (" + listed[i]->reason + ")";
    if (failed > shown) text += "\n... and " + std::to_string(failed - shown) + " more.";
    return text;
}

}  // namespace batch
