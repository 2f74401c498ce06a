#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "batch/file_state.h"
#include "batch/leftovers.h"
#include "batch/run_files.h"
#include "disk/file.h"
#include "disk/replace.h"
#include "id3/id3v1.h"
#include "id3/id3v2_writer.h"
#include "journal/records.h"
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

// A file of the group in hand that stays open from its record to its ID3v1
// write, with the last 128 bytes read for the record (its ID3v1 block, or
// none).
struct OpenFile {
    size_t entry = 0;
    std::unique_ptr<disk::File> file;
    std::optional<id3::ID3v1Block> end;
};

// One batch run: its passes over the list, group by group, its journal, and
// the files it puts back.
class ApplyRun {
  public:
    ApplyRun(const std::vector<std::string>& paths, const BatchRequest& request,
             const Progress& progress, shell::StatementTrap* trap, const Again* again = nullptr)
        : paths_(paths),
          request_(request),
          progress_(progress),
          trap_(trap),
          again_(again),
          blockWriter_(request.v1),
          tagWriter_(request.v2),
          files_(paths.size()) {
        outcome_.files = paths.size();
        writers_.block = request.writeV1 ? &blockWriter_ : nullptr;
        writers_.tag = request.writeV2 ? &tagWriter_ : nullptr;
    }

    BatchOutcome Run(const RunOptions* options);

  private:
    bool Begin(const RunOptions& options);
    size_t GroupEnd(size_t first) const { return std::min(paths_.size(), first + group_); }
    bool RecordGroup(size_t first, bool keepOpen, std::vector<OpenFile>* open);
    void Note(size_t index, const std::string& version, const std::string& why,
              bool damaged = false);
    bool Failed(size_t index) const { return failedAt_.contains(index); }
    bool Write(int line, const std::function<disk::Outcome()>& call, size_t i, const char* version);
    void Step() { going_ = !progress_ || progress_(++done_, total_); }
    void BlockPass();
    void WriteBlock(size_t i, OpenFile* open);
    void TagPass();
    void WriteTag(size_t i, disk::ReplaceBatch& grown);
    void CollectGrown(disk::ReplaceBatch& grown);
    disk::Outcome RecordNewFiles(const std::vector<const disk::ReplaceBatch::Pending*>& made);
    void PutBack(size_t i);
    void PutBackHalfway(size_t from);
    void KeepTimes(const std::vector<std::optional<FileTimes>>& before);
    size_t Written() const;
    void End();

    const std::vector<std::string>& paths_;
    const BatchRequest& request_;
    const Progress& progress_;
    shell::StatementTrap* trap_;
    const Again* again_;
    const id3::ID3v1Writer blockWriter_;
    const id3::ID3v2Writer tagWriter_;
    Writers writers_;
    BatchOutcome outcome_;
    size_t done_ = 0;
    size_t total_ = 0;
    bool going_ = true;
    // Entries each pass reached: the ones before these had their write.
    size_t blockPassReached_ = 0;
    size_t tagPassReached_ = 0;

    RunFiles files_;
    RunSession session_;
    bool journaling_ = false;
    // Entries that could not be written, each with its failure.
    std::map<size_t, size_t> failedAt_;
    // Files recorded together, and flushed to the journal once: in the first
    // pass they stay open until their write, so no more than may be open.
    size_t group_ = disk::FilesOpenAtOnce(kJournalGroup);
    // The entries whose new files wait in the second pass's batch, oldest
    // first.
    std::deque<size_t> waiting_;
    size_t writing_ = 0;  // the entry whose tag is being written
};

bool ApplyRun::Begin(const RunOptions& options) {
    journal::RunRecord run;
    run.kind = again_ ? "redo" : "apply";
    run.target = again_ ? again_->run : 0;
    run.description = options.description;
    run.files = paths_.size();
    if (writers_.block) run.block.assign(blockWriter_.Block().begin(), blockWriter_.Block().end());
    run.request = PairsOf(request_);
    if (disk::Outcome begun = session_.Begin(options, std::move(run)); !begun) {
        outcome_.stopped = begun.Reason();
        return false;
    }
    journaling_ = session_.Journaling();
    outcome_.journal = session_.Number();
    RemoveLeftovers(session_.Folder());
    return true;
}

// Records the files of the group that starts at `first` and puts the
// records on disk, before any of them changes. In the first pass each file
// stays open for its write (`open`), when it may be written without a change
// of its mode (that waits for its record).
bool ApplyRun::RecordGroup(size_t first, bool keepOpen, std::vector<OpenFile>* open) {
    for (size_t i = first; i < GroupEnd(first); ++i) {
        auto file = std::make_unique<disk::File>();
        journal::FileRecord record;
        disk::Outcome read = file->Open(paths_[i], keepOpen ? disk::File::Access::ReadWriteIfAllowed
                                                            : disk::File::Access::Read);
        if (read) read = RecordApply(*file, paths_[i], writers_, &record);
        if (!read) {
            Note(i, request_.writeV1 ? "ID3v1" : "ID3v2", read.Reason());
            files_.Skip(i);
            continue;
        }
        // Applied again, a file must hold what the run found, and is to end
        // as the run left it.
        if (again_ && std::make_pair(record.beforeSum, record.plannedSum) != again_->sums[i]) {
            Note(i, "left alone",
                 "it changed since run " + std::to_string(again_->run) + " was taken back");
            files_.Skip(i);
            continue;
        }
        // A file named again shares the record of its first entry.
        if (!files_.Add(i, &record, session_.Journal().Bytes())) continue;
        session_.Journal().Add(record);
        if (keepOpen && file->Writable()) open->push_back({i, std::move(file), record.oldBlock});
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

// The first pass: every file's ID3v1 block.
void ApplyRun::BlockPass() {
    for (size_t first = 0; first < paths_.size() && going_; first += group_) {
        std::vector<OpenFile> open;
        if (journaling_ && !RecordGroup(first, true, &open)) break;
        auto next = open.begin();
        for (size_t i = first; i < GroupEnd(first) && going_; ++i) {
            OpenFile* held = next != open.end() && next->entry == i ? &*next++ : nullptr;
            if (!files_.Skipped(i)) WriteBlock(i, held);
            blockPassReached_ = i + 1;
            Step();
        }
    }
}

void ApplyRun::WriteBlock(size_t i, OpenFile* open) {
    const bool written = Write(
        kBlockWriteLine,
        [&] {
            // An open file's end was read for its record.
            return open ? blockWriter_.WriteTo(*open->file, open->end)
                        : blockWriter_.Write(paths_[i]);
        },
        i, "ID3v1");
    if (open) open->file.reset();
    // A file that did not take its block gets no tag either: it is written
    // whole or not at all.
    if (!written && journaling_) {
        files_.Skip(i);
        PutBack(i);
    }
}

// The second pass: every file's ID3v2 tag.
void ApplyRun::TagPass() {
    // Files that must grow are flushed to disk together, not one by one.
    disk::ReplaceBatch grown;
    if (journaling_)
        grown.SetNamingHook([this](const std::vector<const disk::ReplaceBatch::Pending*>& made) {
            return RecordNewFiles(made);
        });
    for (size_t first = 0; first < paths_.size() && going_; first += group_) {
        if (journaling_ && !request_.writeV1 && !RecordGroup(first, false, nullptr)) break;
        for (size_t i = first; i < GroupEnd(first) && going_; ++i) {
            if (!files_.Skipped(i)) WriteTag(i, grown);
            tagPassReached_ = i + 1;
            Step();
        }
    }
    grown.Commit();
    CollectGrown(grown);
    PutBackHalfway(tagPassReached_);
}

// The new files about to take their names, in the journal first (J5), with
// which file each becomes (J4): a kill may leave one, and the next run
// removes it; an undo knows a grown file by it.
disk::Outcome ApplyRun::RecordNewFiles(
    const std::vector<const disk::ReplaceBatch::Pending*>& made) {
    for (const disk::ReplaceBatch::Pending* file : made) {
        const auto entry =
            std::ranges::find_if(waiting_, [&](size_t i) { return paths_[i] == file->path; });
        const size_t i = entry != waiting_.end() ? *entry : writing_;
        if (const RecordedFile* recorded = files_.RecordOf(i))
            session_.Journal().Add(journal::NewFileRecord{files_.NumberOf(*recorded), file->temp,
                                                          file->device, file->inode});
    }
    return session_.Journal().Flush();
}

void ApplyRun::WriteTag(size_t i, disk::ReplaceBatch& grown) {
    writing_ = i;
    const uint64_t added = grown.Added();
    if (!Write(
            kTagWriteLine, [&] { return tagWriter_.Write(paths_[i], &grown); }, i, "ID3v2"))
        PutBack(i);
    if (grown.Added() != added) waiting_.push_back(i);
    CollectGrown(grown);
}

// The files whose replacement failed when the batch committed could not be
// written: they go back as they were.
void ApplyRun::CollectGrown(disk::ReplaceBatch& grown) {
    for (const auto& failure : grown.TakeFailures()) {
        for (size_t i : waiting_) {
            if (paths_[i] != failure.path) continue;
            Note(i, "ID3v2", failure.reason);
            PutBack(i);
        }
    }
    // Those still waiting are the last ones added.
    while (waiting_.size() > grown.Waiting()) waiting_.pop_front();
}

// A file that could not be written whole goes back to what it was before
// the run, as far as the run changed it, from its record in the journal.
void ApplyRun::PutBack(size_t i) {
    if (!journaling_) return;
    const RecordedFile* recorded = files_.RecordOf(i);
    if (!recorded) return;
    journal::FileRecord record;
    disk::File journal;
    disk::Outcome read = journal.Open(session_.Journal().Path(), disk::File::Access::Read);
    if (read)
        read = journal::ReadFileRecordAt(journal, session_.Journal().Path(), recorded->journalAt,
                                         &record);
    if (!read) {
        Note(i, "putting it back", read.Reason());
        return;
    }
    FileState state = FileState::Changed;
    if (disk::Outcome known = StateOf(paths_[i], record, &state); !known) {
        Note(i, "putting it back", known.Reason());
        return;
    }
    if (state == FileState::Changed) {
        Note(i, "putting it back", "it has changed since the run began: left as it is");
        return;
    }
    // After (a write that failed as it ended: its close), the old tag goes
    // back from the journal; Before: only its mode, which opening it to write
    // may have changed.
    std::vector<uint8_t> oldTag;
    if (state == FileState::After) {
        if (disk::Outcome loaded = journal::LoadOldTag(session_.Journal().Path(), record, &oldTag);
            !loaded) {
            Note(i, "putting it back", loaded.Reason());
            return;
        }
    }
    if (disk::Outcome restored = Restore(paths_[i], record, oldTag, state); !restored)
        Note(i, "putting it back", restored.Reason(), true);
}

// Files from `from` on that took their ID3v1 block but not yet their tag,
// when the run stopped part-way, go back as they were.
void ApplyRun::PutBackHalfway(size_t from) {
    if (!request_.writeV2) return;
    for (size_t i = from; i < blockPassReached_; ++i) {
        if (Failed(i) || files_.Skipped(i)) continue;
        files_.Skip(i);
        PutBack(i);
    }
}

void ApplyRun::KeepTimes(const std::vector<std::optional<FileTimes>>& before) {
    // Every file has had its last write now, a grown one through its new
    // file's rename; earlier, the times would go to a file whose new file
    // still waits. A file that failed is left as it is.
    for (size_t i = 0; i < before.size(); ++i) {
        if (!before[i] || Failed(i) || files_.Skipped(i)) continue;
        if (::utimensat(AT_FDCWD, paths_[i].c_str(), before[i]->data(), 0) != 0)
            Note(i, "times", std::string("cannot keep them: ") + std::strerror(errno));
    }
}

// Entries that had the last pass's write and were neither named as failed
// nor put back. Nothing chosen: nothing to write, and nothing that failed.
size_t ApplyRun::Written() const {
    const size_t reached = request_.writeV2   ? tagPassReached_
                           : request_.writeV1 ? blockPassReached_
                                              : paths_.size();
    size_t missed = 0;
    for (const auto& [i, failure] : failedAt_) missed += i < reached;
    for (size_t i : files_.SkippedEntries()) missed += i < reached && !Failed(i);
    return reached - missed;
}

// What became of each file, and the end of the run, in its journal.
void ApplyRun::End() {
    if (!journaling_) return;
    // A file is not written when one of its entries was not: the last such
    // entry says whether it may be damaged.
    std::map<size_t, bool> missed;
    for (size_t i : files_.SkippedEntries()) missed.emplace(i, false);
    for (const auto& [i, failure] : failedAt_) missed[i] = outcome_.failures[failure].damaged;
    for (const auto& [i, damaged] : missed)
        if (RecordedFile* recorded = files_.RecordOf(i))
            recorded->result = damaged ? journal::Result::Failed : journal::Result::Restored;
    uint32_t index = 0;
    for (const RecordedFile& file : files_.Recorded()) {
        const bool written = file.result == journal::Result::Written;
        session_.Journal().Add(journal::DoneRecord{index++, file.result,
                                                   written ? file.plannedSize : file.size,
                                                   written ? file.plannedSum : file.beforeSum});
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

    if (request_.writeV1) BlockPass();
    if (request_.writeV2 && going_)
        TagPass();
    else if (journaling_)
        PutBackHalfway(0);
    outcome_.interrupted = !going_ && outcome_.stopped.empty();
    KeepTimes(timesBefore);
    outcome_.written = Written();
    End();
    return outcome_;
}

}  // namespace

BatchOutcome ApplyTags(const std::vector<std::string>& paths, const BatchRequest& request,
                       const Progress& progress, shell::StatementTrap* trap,
                       const RunOptions* run) {
    return ApplyRun(paths, request, progress, trap).Run(run);
}

BatchOutcome ApplyAgain(const std::vector<std::string>& paths, const BatchRequest& request,
                        const Again& again, const Progress& progress, shell::StatementTrap* trap,
                        const RunOptions& run) {
    return ApplyRun(paths, request, progress, trap, &again).Run(&run);
}

namespace {

constexpr std::string_view kVersions = "versions";
constexpr std::string_view kKeepTimes = "keep times";

}  // namespace

RequestPairs PairsOf(const BatchRequest& request) {
    std::string versions = request.writeV1 ? "v1" : "";
    if (request.writeV2) versions += versions.empty() ? "v2" : " v2";
    RequestPairs pairs{{std::string(kVersions), versions},
                       {std::string(kKeepTimes), request.keepTimes ? "1" : "0"}};
    for (const auto& [prefix, tag] : {std::pair{"v1.", &request.v1}, {"v2.", &request.v2}})
        for (const id3::TagField& field : id3::kTagFields)
            if (const std::string& value = tag->*field.member; !value.empty())
                pairs.emplace_back(prefix + std::string(field.name), value);
    return pairs;
}

std::optional<BatchRequest> RequestOf(const RequestPairs& pairs) {
    BatchRequest request;
    bool versions = false;
    for (const auto& [key, value] : pairs) {
        if (key == kVersions) {
            versions = true;
            request.writeV1 = value.find("v1") != std::string::npos;
            request.writeV2 = value.find("v2") != std::string::npos;
        } else if (key == kKeepTimes) {
            request.keepTimes = value == "1";
        } else if (key.size() > 3 && (key.starts_with("v1.") || key.starts_with("v2."))) {
            const id3::TagField* field = id3::FieldNamed(std::string_view(key).substr(3));
            if (!field) return std::nullopt;  // a field this version does not know
            (key[1] == '1' ? request.v1 : request.v2).*field->member = value;
        }
    }
    if (!versions) return std::nullopt;
    return request;
}

}  // namespace batch
