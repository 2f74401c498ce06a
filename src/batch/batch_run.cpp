#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "batch/file_state.h"
#include "batch/file_values.h"
#include "batch/in_flight.h"
#include "batch/leftovers.h"
#include "batch/run_files.h"
#include "disk/file.h"
#include "disk/replace.h"
#include "id3/id3v1.h"
#include "id3/id3v2_reader.h"
#include "id3/id3v2_writer.h"
#include "journal/folder.h"
#include "journal/records.h"
#include "shell/statement_trap.h"

namespace batch {

namespace {

// Access and modification times of each file, as they were before the run.
using FileTimes = std::array<timespec, 2>;

std::vector<std::optional<FileTimes>> TakeTimes(const std::vector<std::string>& paths, int jobs,
                                                const std::function<void()>& busy) {
    std::vector<std::optional<FileTimes>> times(paths.size());
    InFlight(
        paths.size(), jobs,
        [&](size_t i) {
            struct stat st {};
            if (::stat(paths[i].c_str(), &st) == 0) times[i] = FileTimes{st.st_atim, st.st_mtim};
        },
        [](size_t) { return true; }, busy);
    return times;
}

// What a file's record says of it, kept while the run holds the file: the
// states to check it against before and after each write.
struct Expect {
    int64_t oldTagLength = 0;
    journal::BytesSum oldTagSum;              // of the old tag space
    std::optional<id3::ID3v1Block> end;       // the last 128 bytes as recorded, when a block
    std::optional<id3::ID3v1Block> endAfter;  // the block the run leaves at the end
    int64_t size = 0;
    uint32_t beforeSum = 0;
    int64_t halfwaySize = 0;
    uint32_t halfwaySum = 0;
    int64_t plannedSize = 0;
    int64_t plannedTagLength = 0;
    uint32_t plannedSum = 0;
};

// A file the run holds open from its record on, and locked: by this
// descriptor (`locks`), or by that of an entry that named it earlier.
struct HeldFile {
    size_t entry = 0;
    std::unique_ptr<disk::File> file;
    bool locks = false;
    Expect expect;
};

using FileId = std::pair<uint64_t, uint64_t>;

FileId IdOf(const disk::File& file) {
    return {file.Opened().device, file.Opened().inode};
}

// Whether `file` holds `sum` now: its size, its first `tagLength` bytes
// (read, or their sum `front` when they are known) and its end.
disk::Outcome Holds(disk::File& file, int64_t tagLength, uint32_t sum, bool* holds) {
    uint32_t now = 0;
    if (disk::Outcome summed = journal::RegionSum(file, tagLength, &now); !summed) return summed;
    *holds = now == sum;
    return {};
}

// The sum of `file` with `front` known and its end read.
disk::Outcome SumWithFront(disk::File& file, const journal::BytesSum& front, uint32_t* sum) {
    std::optional<id3::ID3v1Block> end;
    if (disk::Outcome read = id3::ReadEndBlock(file, &end); !read) return read;
    *sum = journal::RegionSum(front, end ? end->data() : nullptr, file.Size());
    return {};
}

constexpr std::string_view kNotAsWritten = "it did not read back as written";

// What the read before a write found, in a run without a journal.
struct Look {
    std::string unnamed;  // why the entry gets no values
    disk::Outcome read;
    FileLook look;
    std::optional<std::pair<uint64_t, uint64_t>> id;  // the file read: device, inode
};

// A write made by a thread of the files in flight, for the run's own thread
// to take as if it made it then: its outcome, or what it threw.
struct Attempt {
    disk::Outcome outcome;
    std::exception_ptr thrown;
    // Left to the run's own thread: a file that grows, or one the list
    // names again.
    bool deferred = false;
    Look before;  // without a journal, the read before the write

    void Make(const std::function<disk::Outcome()>& call) {
        try {
            outcome = call();
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    std::function<disk::Outcome()> Taken() const {
        return [this] {
            if (thrown) std::rethrow_exception(thrown);
            return outcome;
        };
    }
};

// What one file is to hold, and its ID3v1 block, built once.
struct EntryValues {
    id3::ID3Tag v1;
    id3::ID3Tag v2;
    id3::ID3v1Writer block{v1};
};

// A file's values as a reader sees them: its ID3v2 tag's, and its ID3v1
// block's where the tag has none. `file` is the file open already, `end`
// its block when it was read already.
id3::ID3Tag OldValues(const std::string& path, disk::File* file,
                      const std::optional<id3::ID3v1Block>* end) {
    id3::ID3Tag tag;
    id3::ID3Tag block;
    if (file)
        id3::ReadID3v2(*file, tag);
    else
        id3::ReadID3v2(path, tag);
    if (!end)
        id3::ReadID3v1(path, block);
    else if (*end)
        id3::ReadID3v1Block(**end, block);
    for (const id3::TagField& field : id3::kTagFields)
        if ((tag.*field.member).empty()) tag.*field.member = block.*field.member;
    return tag;
}

// Each file's writers, where a run keeps what the old tags held: every file
// gets its own values (ValuesOf) and its old tag's other frames. A run that
// keeps nothing shares one pair of writers, built once. Entries are planned
// by the threads of the files in flight, each its own entry at a time.
class Planner {
  public:
    Planner(const BatchRequest& request, const Writers& shared, size_t count)
        : request_(request), shared_(shared), named_(request), count_(count) {}

    bool PerFile() const { return request_.keepFrames || request_.keepFields || named_.PerFile(); }

    // Why entry `i` gets no values of its own (its name does not match the
    // pattern); "" when it does.
    std::string Unnamed(size_t i, const std::string& path) const {
        return named_.PerFile() ? named_.For(i, count_, path).failure : std::string();
    }

    // The values entry `i` (the file at `path`) is to hold: the request's,
    // with the fields not given taken from the file as its first read found
    // it, so that both passes write the same.
    const EntryValues& ValuesOf(size_t i, const std::string& path, disk::File* file = nullptr,
                                const std::optional<id3::ID3v1Block>* end = nullptr) {
        return EntryOf(i, path, file, end).values;
    }
    // Entry `i` is done: its values and writers go.
    void Forget(size_t i) {
        const std::lock_guard lock(mutex_);
        entries_.erase(i);
    }

    // The writers of entry `i` whose old tag space is `oldTag`; valid until
    // the next For of the entry, or its Forget.
    Writers For(size_t i, const std::string& path, const std::vector<uint8_t>& oldTag,
                disk::File* file = nullptr, const std::optional<id3::ID3v1Block>* end = nullptr) {
        if (!PerFile()) return shared_;
        Entry& entry = EntryOf(i, path, file, end);
        Writers& writers = entry.writers;
        writers = {};
        if (shared_.block) writers.block = &entry.values.block;
        if (shared_.tag) {
            id3::ID3v2Writer tag(entry.values.v2);
            writers.tag = &entry.tag.emplace(
                request_.keepFrames ? tag.Keeping(oldTag.data(), oldTag.size()) : std::move(tag));
        }
        return writers;
    }
    // The same, from the file's first `length` bytes, read through `file`.
    disk::Outcome For(size_t i, const std::string& path, disk::File& file, int64_t length,
                      Writers* writers) {
        std::vector<uint8_t> oldTag(static_cast<size_t>(std::max<int64_t>(length, 0)));
        size_t got = 0;
        if (PerFile() && !oldTag.empty()) {
            if (disk::Outcome read = file.ReadAt(0, oldTag.data(), oldTag.size(), &got); !read)
                return read;
            if (got != oldTag.size())
                return disk::Outcome::Failure("cannot read: the file became shorter");
        }
        *writers = For(i, path, oldTag);
        return {};
    }
    // The writers the last For of entry `i` gave.
    Writers Last(size_t i) {
        if (!PerFile()) return shared_;
        const std::lock_guard lock(mutex_);
        const auto known = entries_.find(i);
        return known != entries_.end() ? known->second.writers : Writers{};
    }
    // The ID3v1 writer of entry `i`.
    id3::ID3v1Writer BlockWriter(size_t i, const std::string& path) {
        return PerFile() ? ValuesOf(i, path).block : *shared_.block;
    }
    WritersFor ForEntry(size_t i, const std::string& path) {
        return [this, i, &path](disk::File& file, const journal::FileRecord& record) {
            return For(i, path, record.oldTag, &file, &record.oldBlock);
        };
    }

  private:
    struct Entry {
        EntryValues values;
        std::optional<id3::ID3v2Writer> tag;
        Writers writers;
    };

    // Entry `i`, planned at its first call. An entry's node stays where it
    // is while others come and go, so it is used outside the lock.
    Entry& EntryOf(size_t i, const std::string& path, disk::File* file,
                   const std::optional<id3::ID3v1Block>* end) {
        {
            const std::lock_guard lock(mutex_);
            if (const auto known = entries_.find(i); known != entries_.end()) return known->second;
        }
        // Numbered or named from the path: the entry's own values.
        EntryTags own{request_.v1, request_.v2, {}};
        if (named_.PerFile()) own = named_.For(i, count_, path);
        std::optional<EntryValues> values;
        if (!request_.keepFields) {
            values.emplace(EntryValues{own.v1, own.v2});
        } else {
            // A field the entry's own values set counts as given.
            const id3::ID3Tag old = OldValues(path, file, end);
            values.emplace(
                EntryValues{Merged(own.v1, request_.givenV1 | SetApart(own.v1, request_.v1), old),
                            Merged(own.v2, request_.givenV2 | SetApart(own.v2, request_.v2), old)});
        }
        const std::lock_guard lock(mutex_);
        return entries_.try_emplace(i, Entry{std::move(*values), {}, {}}).first->second;
    }

    // The fields in which `own` differs from `common`, as given bits.
    static uint32_t SetApart(const id3::ID3Tag& own, const id3::ID3Tag& common) {
        uint32_t bits = 0;
        for (const id3::TagField& field : id3::kTagFields)
            if (own.*field.member != common.*field.member) bits |= GivenBit(field);
        return bits;
    }

    const BatchRequest& request_;
    const Writers& shared_;
    const FileValues named_;
    const size_t count_;
    std::mutex mutex_;
    std::unordered_map<size_t, Entry> entries_;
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
          files_(paths.size()),
          dropsAt_(paths.size(), 0) {
        outcome_.files = paths.size();
        writers_.block = request.writeV1 ? &blockWriter_ : nullptr;
        writers_.tag = request.writeV2 ? &tagWriter_ : nullptr;
    }
    ApplyRun(const ApplyRun&) = delete;

    BatchOutcome Run(const RunOptions* options);

  private:
    bool Begin(const RunOptions& options);
    size_t GroupEnd(size_t first) const { return std::min(paths_.size(), first + group_); }
    bool RecordGroup(size_t first, std::vector<HeldFile>* group);
    Expect ExpectOf(size_t i, const journal::FileRecord& record, const journal::BytesSum& tagSum);
    disk::Outcome Lock(HeldFile& held);
    disk::Outcome Release(HeldFile& held);
    void Note(size_t index, const std::string& version, const std::string& why,
              bool damaged = false);
    bool Failed(size_t index) const { return failedAt_.contains(index); }
    bool Refuses(size_t i, const FileLook& look);
    bool LookBeforeWrite(size_t i);
    Look LookAt(size_t i);
    bool Writes(const Look& look) const;
    bool Judge(size_t i, const Look& look);
    void LookInFlight(size_t first, int jobs, const std::vector<char>& looks,
                      std::vector<Attempt>* made);
    void CountLosses();
    bool Write(int line, const std::function<disk::Outcome()>& call, size_t i, const char* version);
    // One more step done; a run stopped asks no more.
    void Step() {
        ++done_;
        if (going_ && progress_) going_ = progress_(done_, total_);
    }
    // The files in flight now: one while an entry names a file again, as its
    // entries then share the file.
    int Jobs() const { return files_.AnyNamedAgain() ? 1 : jobs_; }
    std::vector<HeldFile*> HeldAt(size_t first, std::vector<HeldFile>& group);
    void BlockPass();
    void WriteBlock(HeldFile& held, const Attempt* made);
    disk::Outcome BlockInto(HeldFile& held);
    void KeepOrRelease(HeldFile& held);
    void TagPass();
    void WriteTag(size_t i, HeldFile* held, disk::ReplaceBatch& grown, const Attempt* made);
    disk::Outcome TagInto(size_t i, HeldFile* held, disk::ReplaceBatch* grown, bool* deferred);
    disk::Outcome OpenForTag(size_t i, HeldFile* fresh, disk::ReplaceBatch& grown);
    void CollectGrown(disk::ReplaceBatch& grown);
    disk::Outcome RecordNewFiles(const std::vector<const disk::ReplaceBatch::Pending*>& made);
    void Verify(size_t i, const Expect& expect);
    // A write of the run's own that read back otherwise: the file holds
    // `state` but for the bytes that write changed, and goes back as from
    // that state.
    disk::Outcome NotAsWritten(size_t i, FileState state) {
        const std::lock_guard lock(mutex_);
        assumed_[i] = state;
        return disk::Outcome::Failure(std::string(kNotAsWritten));
    }
    disk::Outcome RecordBack(size_t i, journal::FileRecord* record);
    void PutBack(size_t i);
    void PutBackHalfway(size_t from);
    void KeepTimes(const std::vector<std::optional<FileTimes>>& before);
    size_t Reached() const;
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
    Planner planner_{request_, writers_, paths_.size()};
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
    // Files recorded together, and flushed to the journal once, open and
    // locked from their record to their write: no more than may be open.
    size_t group_ = disk::FilesOpenAtOnce(kJournalGroup);
    // Files held open and locked from the first pass into the second, so
    // that no other run writes one between its block and its tag, and the
    // second pass neither opens nor checks it again: as many as descriptors
    // allow beside a group and a batch of new files.
    static constexpr size_t kHeldAcrossPasses = 4096;
    size_t heldBudget_ = [] {
        const size_t open = disk::FilesOpenAtOnce(kHeldAcrossPasses + 2 * kJournalGroup);
        return open > 2 * kJournalGroup ? open - 2 * kJournalGroup : 0;
    }();
    std::unordered_map<size_t, HeldFile> held_;
    std::set<FileId> locked_;  // the files this run holds the lock of
    // The entries whose new files wait in the second pass's batch, oldest
    // first, with what they are to hold once renamed.
    std::deque<std::pair<size_t, Expect>> waiting_;
    size_t writing_ = 0;  // the entry whose tag is being written
    // What the threads of the files in flight share: the locks held, and
    // the state each entry's put-back is to assume (NotAsWritten).
    std::mutex mutex_;
    std::map<size_t, FileState> assumed_;
    int jobs_ = 1;
    std::function<void()> busy_;       // while the files in flight go on
    std::function<bool()> whileHeld_;  // while another run holds a file's lock
    // The kinds of old frames each entry's new tag drops (id3::DroppedKind),
    // as its first read found them; counted for the files written whole.
    std::vector<uint8_t> dropsAt_;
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
    jobs_ = JobsFor(options.jobs, paths_);
    busy_ = options.busy;
    // Another run may hold a file (another user's, or a state folder's):
    // the wait is said as the run lock's is, and may be given up.
    whileHeld_ = options.waiting ? options.waiting : [] { return true; };
    RemoveLeftovers(session_.Folder());
    return true;
}

Expect ApplyRun::ExpectOf(size_t i, const journal::FileRecord& record,
                          const journal::BytesSum& tagSum) {
    Expect expect;
    expect.oldTagLength = record.oldTagLength;
    expect.oldTagSum = tagSum;
    expect.end = record.oldBlock;
    expect.endAfter = writers_.block ? std::optional(planner_.BlockWriter(i, paths_[i]).Block())
                                     : record.oldBlock;
    expect.size = record.size;
    expect.beforeSum = record.beforeSum;
    expect.halfwaySize = record.halfwaySize;
    expect.halfwaySum = record.halfwaySum;
    expect.plannedSize = record.plannedSize;
    expect.plannedTagLength = record.plannedTagLength;
    expect.plannedSum = record.plannedSum;
    return expect;
}

// Takes the lock of `held`'s file, unless this run holds it already (a file
// named again).
disk::Outcome ApplyRun::Lock(HeldFile& held) {
    const FileId id = IdOf(*held.file);
    {
        const std::lock_guard lock(mutex_);
        if (locked_.contains(id)) return {};
    }
    if (disk::Outcome locked = held.file->Lock(whileHeld_); !locked) return locked;
    const std::lock_guard lock(mutex_);
    locked_.insert(id);
    held.locks = true;
    return {};
}

// Closes `held`'s file, and so lets its lock go. A write error the system
// deferred shows here.
disk::Outcome ApplyRun::Release(HeldFile& held) {
    if (!held.file) return {};
    if (held.locks) {
        const std::lock_guard lock(mutex_);
        locked_.erase(IdOf(*held.file));
    }
    held.locks = false;
    const disk::Outcome closed = held.file->Close();
    held.file.reset();
    return closed;
}

// Opens, locks and records the files of the group that starts at `first`,
// and puts the records on disk before any of them changes (J1). The files
// stay open and locked for their writes (`group`). They are locked in the
// order of their device and inode numbers: two runs that share files then
// never each wait for the other.
bool ApplyRun::RecordGroup(size_t first, std::vector<HeldFile>* group) {
    const char* version = request_.writeV1 ? "ID3v1" : "ID3v2";
    const size_t count = GroupEnd(first) - first;
    std::vector<std::unique_ptr<disk::File>> files(count);
    std::vector<disk::Outcome> opened(count);
    group->reserve(count);
    InFlight(
        count, jobs_,
        [&](size_t k) {
            files[k] = std::make_unique<disk::File>();
            opened[k] = files[k]->Open(paths_[first + k], disk::File::Access::ReadWriteIfAllowed);
        },
        [&](size_t k) {
            const size_t i = first + k;
            if (!opened[k]) {
                Note(i, version, opened[k].Reason());
                files_.Skip(i);
            } else {
                group->push_back({i, std::move(files[k]), false, {}});
            }
            return true;
        },
        busy_);
    std::vector<HeldFile*> order;
    for (HeldFile& held : *group) order.push_back(&held);
    std::ranges::sort(order, {}, [](const HeldFile* held) { return IdOf(*held->file); });
    for (HeldFile* held : order) {
        if (disk::Outcome locked = Lock(*held); !locked) {
            Note(held->entry, version, locked.Reason());
            files_.Skip(held->entry);
            (void)Release(*held);
        }
    }
    // Each file as it is now, read by the files in flight; recorded in the
    // list's order, each record let go once in the journal's buffer.
    struct Read {
        std::string unnamed;
        disk::Outcome read;
        journal::FileRecord record;
        journal::BytesSum tagSum;
        FileLook look;
    };
    std::vector<Read> reads(group->size());
    InFlight(
        group->size(), jobs_,
        [&](size_t g) {
            HeldFile& held = (*group)[g];
            if (!held.file) return;
            const size_t i = held.entry;
            Read& now = reads[g];
            now.unnamed = planner_.Unnamed(i, paths_[i]);
            if (now.unnamed.empty())
                now.read = RecordApply(*held.file, paths_[i], planner_.ForEntry(i, paths_[i]),
                                       &now.record, &now.tagSum, &now.look);
        },
        [&](size_t g) {
            HeldFile& held = (*group)[g];
            Read now = std::move(reads[g]);
            if (!held.file) return true;
            const size_t i = held.entry;
            if (!now.unnamed.empty()) {
                Note(i, "", now.unnamed);
                files_.Skip(i);
                (void)Release(held);
                return true;
            }
            disk::Outcome& read = now.read;
            if (read && Refuses(i, now.look)) {
                (void)Release(held);
                return true;
            }
            // Applied again, a file must hold what the run found, and is to
            // end as the run left it.
            if (read && again_ &&
                std::make_pair(now.record.beforeSum, now.record.plannedSum) != again_->sums[i])
                read =
                    disk::Outcome::Failure("it changed since run " + std::to_string(again_->run) +
                                           " was taken back: left as it is");
            if (!read) {
                Note(i, version, read.Reason());
                files_.Skip(i);
                (void)Release(held);
                return true;
            }
            held.expect = ExpectOf(i, now.record, now.tagSum);
            // A file named again shares the record of its first entry.
            if (files_.Add(i, &now.record, session_.Journal().Bytes())) {
                session_.Journal().Add(now.record);
                dropsAt_[i] = now.look.dropped;
            }
            return true;
        },
        busy_);
    disk::Outcome ready = session_.MakeRoom(0);
    if (ready) ready = session_.Journal().Flush();
    if (!ready) {
        outcome_.stopped = JournalStopReason(ready);
        going_ = false;
        // The group changes nothing: its files count as not written.
        for (HeldFile& held : *group) {
            files_.Skip(held.entry);
            (void)Release(held);
        }
        return false;
    }
    return true;
}

// A file that plainly holds something else than MPEG audio gets no tag,
// which would break it: it is named, and not written.
bool ApplyRun::Refuses(size_t i, const FileLook& look) {
    if (look.other.empty()) return false;
    Note(i, "", "not an MP3 file but " + std::string(look.other));
    files_.Skip(i);
    return true;
}

// Without a journal, a file's first write is preceded by the read a record
// would make, to see what it holds. False when it is not to be written; a
// file that cannot be read is left to its write, which says why.
bool ApplyRun::LookBeforeWrite(size_t i) {
    // Its first pass named it already.
    if (Failed(i)) return false;
    return Judge(i, LookAt(i));
}

// The read itself, which the files in flight make: it notes nothing.
Look ApplyRun::LookAt(size_t i) {
    Look found;
    found.unnamed = planner_.Unnamed(i, paths_[i]);
    if (!found.unnamed.empty()) return found;
    journal::FileRecord record;
    found.read = RecordApply(paths_[i], planner_.ForEntry(i, paths_[i]), &record, &found.look);
    if (found.read) found.id.emplace(record.device, record.inode);
    return found;
}

// Whether what the read found lets the file be written.
bool ApplyRun::Writes(const Look& look) const {
    if (!look.unnamed.empty()) return false;
    // A run that keeps what the old tag held cannot write a file it cannot
    // read; another lets the write say why.
    if (!look.read) return !planner_.PerFile();
    return look.look.other.empty();
}

// What the read found, noted: as Writes, and why not.
bool ApplyRun::Judge(size_t i, const Look& look) {
    if (!look.unnamed.empty()) {
        Note(i, "", look.unnamed);
        return false;
    }
    if (!look.read) {
        if (!planner_.PerFile()) return true;
        Note(i, request_.writeV1 ? "ID3v1" : "ID3v2", look.read.Reason());
        return false;
    }
    dropsAt_[i] = look.look.dropped;
    return !Refuses(i, look.look);
}

// Without a journal, the reads before the writes of the group at `first`
// (the entries `looks` marks) are made by the files in flight; an entry
// whose file was read for an earlier one is left to the run's own thread,
// which reads it again once the earlier one is written.
void ApplyRun::LookInFlight(size_t first, int jobs, const std::vector<char>& looks,
                            std::vector<Attempt>* made) {
    std::set<FileId> seen;
    InFlight(
        looks.size(), jobs,
        [&](size_t k) {
            if (looks[k]) (*made)[k].before = LookAt(first + k);
        },
        [&](size_t k) {
            Attempt& attempt = (*made)[k];
            if (!looks[k]) return true;
            attempt.deferred = !attempt.before.id || !seen.insert(*attempt.before.id).second;
            return true;
        },
        busy_);
}

void ApplyRun::Note(size_t index, const std::string& version, const std::string& why,
                    bool damaged) {
    const std::string reason = version.empty() ? why : version + ": " + why;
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

// The files the run holds for the entries of the group at `first`: the
// group's own, open since their record, and those held since the first pass.
std::vector<HeldFile*> ApplyRun::HeldAt(size_t first, std::vector<HeldFile>& group) {
    std::vector<HeldFile*> heldAt(GroupEnd(first) - first, nullptr);
    for (HeldFile& held : group)
        if (held.file) heldAt[held.entry - first] = &held;
    for (size_t k = 0; k < heldAt.size(); ++k)
        if (const auto kept = held_.find(first + k); kept != held_.end()) heldAt[k] = &kept->second;
    return heldAt;
}

// The first pass: every file's ID3v1 block.
void ApplyRun::BlockPass() {
    for (size_t first = 0; first < paths_.size() && going_; first += group_) {
        std::vector<HeldFile> group;
        if (journaling_ && !RecordGroup(first, &group)) break;
        const size_t count = GroupEnd(first) - first;
        // The files in flight write the blocks of the files held; the rest
        // is the run's own, in the list's order.
        const int jobs = Jobs();
        const std::vector<HeldFile*> heldAt = HeldAt(first, group);
        std::vector<char> flying(count, 0);
        for (size_t k = 0; k < count; ++k)
            flying[k] = jobs > 1 && heldAt[k] && !files_.Skipped(first + k);
        std::vector<Attempt> made(count);
        // Without a journal, every entry is read before its write.
        std::vector<char> looks(count, 0);
        for (size_t k = 0; k < count; ++k)
            looks[k] = jobs > 1 && !journaling_ && !files_.Skipped(first + k) && !Failed(first + k);
        if (jobs > 1 && !journaling_) LookInFlight(first, jobs, looks, &made);
        // A block written without a journal: through the file's path.
        const auto bare = [this](size_t i) { return planner_.Last(i).block->Write(paths_[i]); };
        InFlight(
            count, jobs,
            [&](size_t k) {
                const size_t i = first + k;
                if (flying[k]) made[k].Make([&] { return BlockInto(*heldAt[k]); });
                if (looks[k] && !made[k].deferred && Writes(made[k].before))
                    made[k].Make([&] { return bare(i); });
            },
            [&](size_t k) {
                const size_t i = first + k;
                if (!files_.Skipped(i)) {
                    if (heldAt[k]) {
                        WriteBlock(*heldAt[k], flying[k] ? &made[k] : nullptr);
                    } else if (looks[k] && !made[k].deferred) {
                        if (Judge(i, made[k].before))
                            Write(kBlockWriteLine, made[k].Taken(), i, "ID3v1");
                    } else if (!journaling_ && LookBeforeWrite(i)) {
                        Write(
                            kBlockWriteLine, [&] { return bare(i); }, i, "ID3v1");
                    }
                }
                made[k] = {};
                blockPassReached_ = i + 1;
                if (!request_.writeV2) planner_.Forget(i);
                Step();
                return going_;
            },
            busy_);
        for (HeldFile& held : group) KeepOrRelease(held);
    }
}

// The block of a held file, written now or by the files in flight (`made`).
void ApplyRun::WriteBlock(HeldFile& held, const Attempt* made) {
    // A file that did not take its block gets no tag either: it is written
    // whole or not at all.
    if (!Write(kBlockWriteLine, made ? made->Taken() : std::function<disk::Outcome()>([&] {
                   return BlockInto(held);
               }),
               held.entry, "ID3v1")) {
        files_.Skip(held.entry);
        PutBack(held.entry);
    }
}

// Writes the block into a held file (a read-only one through a second
// descriptor, once its mode allows), and reads it back (J6): the file must
// be halfway, or as the run leaves it when the run writes no tag.
disk::Outcome ApplyRun::BlockInto(HeldFile& held) {
    disk::File* target = held.file.get();
    disk::File writable;
    if (!target->Writable()) {
        if (disk::Outcome opened = writable.Open(paths_[held.entry], disk::File::Access::ReadWrite);
            !opened)
            return opened;
        target = &writable;
    }
    if (disk::Outcome written = planner_.BlockWriter(held.entry, paths_[held.entry])
                                    .WriteOpen(*target, held.expect.end);
        !written)
        return written;
    uint32_t sum = 0;
    if (disk::Outcome summed = SumWithFront(*target, held.expect.oldTagSum, &sum); !summed)
        return summed;
    const bool halfway = writers_.tag && held.expect.halfwaySize > 0;
    if (sum != (halfway ? held.expect.halfwaySum : held.expect.plannedSum))
        return NotAsWritten(held.entry, halfway ? FileState::Halfway : FileState::After);
    if (writable.IsOpen()) {
        if (disk::Outcome closed = writable.Close(); !closed) return closed;
    }
    // A file that grows in the second pass is replaced only if no other
    // program changed it since it was opened: this run's own block is no
    // such change.
    const bool grows = planner_.PerFile() ? held.expect.plannedTagLength > held.expect.oldTagLength
                                          : tagWriter_.Grows(held.expect.oldTagLength);
    if (writers_.tag && grows) return held.file->Refresh();
    return {};
}

// After its group's first pass, a file stays held for the second when it
// has one and descriptors allow; else it is closed, which may show a write
// error the system deferred.
void ApplyRun::KeepOrRelease(HeldFile& held) {
    if (!held.file) return;
    const size_t i = held.entry;
    if (writers_.tag && !files_.Skipped(i) && i < blockPassReached_ && held_.size() < heldBudget_) {
        held_.emplace(i, std::move(held));
        return;
    }
    if (disk::Outcome closed = Release(held); !closed && !files_.Skipped(i)) {
        Note(i, "ID3v1", closed.Reason());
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
        std::vector<HeldFile> group;
        if (journaling_ && !request_.writeV1 && !RecordGroup(first, &group)) break;
        const size_t count = GroupEnd(first) - first;
        const std::vector<HeldFile*> heldAt = HeldAt(first, group);
        // The files in flight write the tags that fit in place into the
        // files held; the run's own thread the rest (a file that grows joins
        // the batch of new files), in the list's order.
        const int jobs = Jobs();
        std::vector<char> flying(count, 0);
        for (size_t k = 0; k < count; ++k)
            flying[k] = jobs > 1 && journaling_ && heldAt[k] && !files_.Skipped(first + k);
        std::vector<Attempt> made(count);
        // Without a journal, an entry is read before its tag when its block
        // was not (or a run that keeps what the old tag held reads it again),
        // and one its first pass named is not written again.
        std::vector<char> looks(count, 0);
        const bool looksAgain = !request_.writeV1 || planner_.PerFile();
        for (size_t k = 0; k < count; ++k)
            looks[k] = jobs > 1 && !journaling_ && !files_.Skipped(first + k) &&
                       (!looksAgain || !Failed(first + k));
        if (jobs > 1 && !journaling_ && looksAgain) LookInFlight(first, jobs, looks, &made);
        if (jobs > 1 && !journaling_ && !looksAgain) {
            // No read first: an entry whose path the list names again waits
            // for the earlier one, as with one file at a time.
            std::set<std::string> seen;
            for (size_t k = 0; k < count; ++k)
                if (looks[k]) made[k].deferred = !seen.insert(paths_[first + k]).second;
        }
        InFlight(
            count, jobs,
            [&](size_t k) {
                const size_t i = first + k;
                if (flying[k]) {
                    made[k].Make([&] { return TagInto(i, heldAt[k], nullptr, &made[k].deferred); });
                } else if (looks[k] && !made[k].deferred &&
                           (!looksAgain || Writes(made[k].before))) {
                    made[k].Make([&] { return planner_.Last(i).tag->Write(paths_[i]); });
                }
            },
            [&](size_t k) {
                const size_t i = first + k;
                HeldFile* held = heldAt[k];
                if (!files_.Skipped(i)) {
                    if (looks[k] && !made[k].deferred) {
                        if (!looksAgain || Judge(i, made[k].before))
                            Write(kTagWriteLine, made[k].Taken(), i, "ID3v2");
                    } else {
                        WriteTag(i, held, grown,
                                 flying[k] && !made[k].deferred ? &made[k] : nullptr);
                    }
                }
                made[k] = {};
                if (held) (void)Release(*held);
                held_.erase(i);
                planner_.Forget(i);
                tagPassReached_ = i + 1;
                Step();
                return going_;
            },
            busy_);
        for (HeldFile& held : group) (void)Release(held);
    }
    grown.Commit();
    CollectGrown(grown);
    for (auto& [i, held] : held_) (void)Release(held);
    held_.clear();
    PutBackHalfway(tagPassReached_);
}

// The tag of entry `i`, written now or by the files in flight (`made`).
void ApplyRun::WriteTag(size_t i, HeldFile* held, disk::ReplaceBatch& grown, const Attempt* made) {
    writing_ = i;
    if (!journaling_) {
        if ((!request_.writeV1 || planner_.PerFile()) && !LookBeforeWrite(i)) return;
        const uint64_t added = grown.Added();
        Write(
            kTagWriteLine, [&] { return planner_.Last(i).tag->Write(paths_[i], &grown); }, i,
            "ID3v2");
        if (grown.Added() != added) waiting_.emplace_back(i, Expect{});
        CollectGrown(grown);
        return;
    }
    if (!Write(kTagWriteLine, made ? made->Taken() : std::function<disk::Outcome()>([&] {
                   return TagInto(i, held, &grown, nullptr);
               }),
               i, "ID3v2")) {
        if (held) (void)Release(*held);
        PutBack(i);
    }
    CollectGrown(grown);
}

// Opens the file of entry `i` for its tag when the run does not hold it:
// locked, and checked to be as the first pass left it (or as recorded, when
// there is none), or as the run leaves it (a file named again, written).
disk::Outcome ApplyRun::OpenForTag(size_t i, HeldFile* fresh, disk::ReplaceBatch& grown) {
    journal::FileRecord record;
    if (disk::Outcome read = RecordBack(i, &record); !read) return read;
    fresh->entry = i;
    fresh->file = std::make_unique<disk::File>();
    if (disk::Outcome opened = fresh->file->Open(paths_[i], disk::File::Access::ReadWriteIfAllowed);
        !opened)
        return opened;
    // A new file for it waits in the batch (it is named again): its write
    // goes first.
    if (grown.Holds(fresh->file->Opened())) {
        grown.Commit();
        CollectGrown(grown);
        if (disk::Outcome opened =
                fresh->file->Open(paths_[i], disk::File::Access::ReadWriteIfAllowed);
            !opened)
            return opened;
    }
    if (disk::Outcome locked = Lock(*fresh); !locked) return locked;
    FileState state = FileState::Changed;
    if (disk::Outcome known = StateOf(*fresh->file, record, &state); !known) return known;
    const FileState expected =
        writers_.block && record.halfwaySize > 0 ? FileState::Halfway : FileState::Before;
    if (state != expected && state != FileState::After)
        return disk::Outcome::Failure("it changed since its record: left as it is");
    journal::BytesSum none;
    fresh->expect = ExpectOf(i, record, none);
    // Written already (named again): its tag space is the new one.
    if (state == FileState::After) fresh->expect.oldTagLength = record.plannedTagLength;
    return {};
}

// Writes the tag into the file of entry `i`, held since its record or
// opened now, and reads it back (J6); a file that must grow waits in the
// batch (`grown`), and is read back once renamed. Without a batch (a file
// in flight, held, whose list names no file again), a file that must grow
// is left for the run's own thread (`deferred`).
disk::Outcome ApplyRun::TagInto(size_t i, HeldFile* held, disk::ReplaceBatch* grown,
                                bool* deferred) {
    HeldFile fresh;
    if (grown) {
        // Another entry of the same file may have written it since (its
        // block again): the file as it is now is the one to check others
        // against.
        if (held && files_.AnyNamedAgain()) {
            if (disk::Outcome refreshed = held->file->Refresh(); !refreshed) return refreshed;
        }
        if (!held || grown->Holds(held->file->Opened())) {
            if (held) (void)Release(*held);
            if (disk::Outcome opened = OpenForTag(i, &fresh, *grown); !opened) return opened;
            held = &fresh;
        }
    }
    disk::File* target = held->file.get();
    disk::File writable;
    if (!target->Writable()) {
        if (disk::Outcome opened = writable.Open(paths_[i], disk::File::Access::ReadWrite); !opened)
            return opened;
        target = &writable;
    }
    // A run that keeps what the old tag held builds the file's tag from the
    // old tag in front of it now: the one recorded, checked since.
    Writers writers;
    if (disk::Outcome planned =
            planner_.For(i, paths_[i], *target, held->expect.oldTagLength, &writers);
        !planned)
        return planned;
    const id3::ID3v2Writer& tagWriter = *writers.tag;
    if (!grown && tagWriter.Grows(held->expect.oldTagLength)) {
        *deferred = true;
        return {};
    }
    const uint64_t added = grown ? grown->Added() : 0;
    disk::Outcome written =
        tagWriter.WriteOpen(*target, paths_[i], held->expect.oldTagLength, grown);
    if (!written && grown && !grown->Empty() && disk::CommitMayRelieve(written)) {
        // The new files waiting hold descriptors and disk space: commit them
        // and try once more.
        grown->Commit();
        CollectGrown(*grown);
        written = tagWriter.WriteOpen(*target, paths_[i], held->expect.oldTagLength, grown);
    }
    if (!written) return written;
    if (grown && grown->Added() != added) {
        waiting_.emplace_back(i, held->expect);
        return Release(*held);
    }
    // In place: the front read back, the end as the first pass left it.
    std::vector<uint8_t> front(static_cast<size_t>(held->expect.plannedTagLength));
    size_t got = 0;
    if (disk::Outcome read = target->ReadAt(0, front.data(), front.size(), &got); !read)
        return read;
    const auto& end = held->expect.endAfter;
    if (got != front.size() || journal::RegionSum(front, end ? end->data() : nullptr,
                                                  target->Size()) != held->expect.plannedSum)
        return NotAsWritten(i, FileState::After);
    if (writable.IsOpen()) {
        if (disk::Outcome closed = writable.Close(); !closed) return closed;
    }
    return Release(*held);
}

// The new files about to take their names, in the journal first (J5), with
// which file each becomes (J4): a kill may leave one, and the next run
// removes it; an undo knows a grown file by it.
disk::Outcome ApplyRun::RecordNewFiles(
    const std::vector<const disk::ReplaceBatch::Pending*>& made) {
    for (const disk::ReplaceBatch::Pending* file : made) {
        const auto entry = std::ranges::find_if(
            waiting_, [&](const auto& waiting) { return paths_[waiting.first] == file->path; });
        const size_t i = entry != waiting_.end() ? entry->first : writing_;
        if (const RecordedFile* recorded = files_.RecordOf(i))
            session_.Journal().Add(journal::NewFileRecord{files_.NumberOf(*recorded), file->temp,
                                                          file->device, file->inode});
    }
    return session_.Journal().Flush();
}

// The files whose replacement failed when the batch committed could not be
// written: they go back as they were; the others are read back (J6).
void ApplyRun::CollectGrown(disk::ReplaceBatch& grown) {
    for (const auto& failure : grown.TakeFailures()) {
        for (const auto& [i, expect] : waiting_) {
            if (paths_[i] != failure.path) continue;
            Note(i, "ID3v2", failure.reason);
            PutBack(i);
        }
    }
    // Those still waiting are the last ones added; the others are renamed.
    while (waiting_.size() > grown.Waiting()) {
        const auto [i, expect] = waiting_.front();
        waiting_.pop_front();
        if (journaling_ && !Failed(i)) Verify(i, expect);
    }
}

// Reads a renamed file back: it must hold what the run planned.
void ApplyRun::Verify(size_t i, const Expect& expect) {
    disk::File file;
    bool holds = false;
    disk::Outcome read = file.Open(paths_[i], disk::File::Access::Read);
    if (read) read = Holds(file, expect.plannedTagLength, expect.plannedSum, &holds);
    if (read && holds) return;
    Note(i, "ID3v2", read ? NotAsWritten(i, FileState::After).Reason() : read.Reason());
    PutBack(i);
}

// The record of entry `i`, read back from the journal (the run keeps none
// in memory past its group).
disk::Outcome ApplyRun::RecordBack(size_t i, journal::FileRecord* record) {
    const RecordedFile* recorded = files_.RecordOf(i);
    if (!recorded) return disk::Outcome::Failure("it has no record");
    disk::File journal;
    const std::string& path = session_.Journal().Path();
    if (disk::Outcome opened = journal::OpenJournal(path, &journal); !opened) return opened;
    return journal::ReadFileRecordAt(journal, path, recorded->journalAt, record);
}

// A file that could not be written whole goes back to what it was before
// the run, as far as the run changed it, from its record in the journal.
void ApplyRun::PutBack(size_t i) {
    if (!journaling_ || !files_.RecordOf(i)) return;
    journal::FileRecord record;
    if (disk::Outcome read = RecordBack(i, &record); !read) {
        Note(i, "putting it back", read.Reason());
        return;
    }
    FileState state = FileState::Changed;
    std::optional<FileState> assumed;
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = assumed_.find(i); it != assumed_.end()) {
            assumed = it->second;
            assumed_.erase(it);
        }
    }
    if (assumed) {
        state = *assumed;
    } else if (disk::Outcome known = StateOf(paths_[i], record, &state); !known) {
        Note(i, "putting it back", known.Reason());
        return;
    }
    if (state == FileState::Changed) {
        Note(i, "putting it back", "it has changed since the run began: left as it is");
        return;
    }
    // After (a write that failed as it ended, or read back otherwise than
    // written), the old tag goes back from the journal; Before: only its
    // mode, which opening it to write may have changed.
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
    std::vector<char> keeps(before.size(), 0);
    for (size_t i = 0; i < before.size(); ++i)
        keeps[i] = before[i] && !Failed(i) && !files_.Skipped(i);
    std::vector<int> failed(before.size(), 0);
    InFlight(
        before.size(), jobs_,
        [&](size_t i) {
            if (keeps[i] && ::utimensat(AT_FDCWD, paths_[i].c_str(), before[i]->data(), 0) != 0)
                failed[i] = errno;
        },
        [&](size_t i) {
            if (failed[i])
                Note(i, "times", std::string("cannot keep them: ") + std::strerror(failed[i]));
            return true;
        },
        busy_);
}

// Entries the last pass reached: all of them unless the run was stopped.
// Nothing chosen: nothing to write, and nothing that failed.
size_t ApplyRun::Reached() const {
    return request_.writeV2   ? tagPassReached_
           : request_.writeV1 ? blockPassReached_
                              : paths_.size();
}

// Entries that had the last pass's write and were neither named as failed
// nor put back.
size_t ApplyRun::Written() const {
    const size_t reached = Reached();
    size_t missed = 0;
    for (const auto& [i, failure] : failedAt_) missed += i < reached;
    for (size_t i : files_.SkippedEntries()) missed += i < reached && !Failed(i);
    return reached - missed;
}

// What the new tags of the files written whole could not keep.
void ApplyRun::CountLosses() {
    // Nothing chosen: no tag was written, so none dropped anything.
    const size_t reached = request_.writeV1 || request_.writeV2 ? Reached() : 0;
    for (size_t i = 0; i < reached; ++i)
        if (!Failed(i) && !files_.Skipped(i)) outcome_.losses.AddDropped(dropsAt_[i]);
    if (request_.writeV1) {
        outcome_.losses.block = id3::ID3v1Losses(request_.v1);
        outcome_.losses.blockFiles = outcome_.written;
    }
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
    // A stopped run recorded files it then never reached: they are as they
    // were, unless an entry it did reach names the same file, or putting one
    // back from halfway failed (it stays as the failure says).
    if (const size_t reached = Reached(); reached < paths_.size()) {
        std::vector<bool> touched(files_.Recorded().size(), false);
        for (size_t i = 0; i < reached; ++i)
            if (const RecordedFile* recorded = files_.RecordOf(i))
                touched[files_.NumberOf(*recorded)] = true;
        for (size_t i = reached; i < paths_.size(); ++i)
            if (RecordedFile* recorded = files_.RecordOf(i);
                recorded && !touched[files_.NumberOf(*recorded)] && !missed.contains(i))
                recorded->result = journal::Result::Restored;
    }
    // A run that left no file changed leaves nothing to take back.
    if (std::ranges::all_of(files_.Recorded(), [](const RecordedFile& file) {
            return file.result == journal::Result::Restored;
        })) {
        session_.Discard();
        outcome_.journal = 0;
        return;
    }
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
        request_.keepTimes ? TakeTimes(paths_, jobs_, busy_)
                           : std::vector<std::optional<FileTimes>>{};

    if (request_.writeV1) BlockPass();
    if (request_.writeV2 && going_)
        TagPass();
    else if (journaling_)
        PutBackHalfway(0);
    outcome_.interrupted = !going_ && outcome_.stopped.empty();
    KeepTimes(timesBefore);
    outcome_.written = Written();
    CountLosses();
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

BatchOutcome Preview(const std::vector<std::string>& paths, const BatchRequest& request) {
    const id3::ID3v1Writer blockWriter(request.v1);
    const id3::ID3v2Writer tagWriter(request.v2);
    const Writers writers{request.writeV1 ? &blockWriter : nullptr,
                          request.writeV2 ? &tagWriter : nullptr};
    Planner planner(request, writers, paths.size());
    BatchOutcome outcome;
    outcome.files = paths.size();
    if (!request.writeV1 && !request.writeV2) return outcome;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (const std::string why = planner.Unnamed(i, path); !why.empty()) {
            outcome.failures.push_back({path, why});
            continue;
        }
        journal::FileRecord record;
        FileLook look;
        const disk::Outcome read = RecordApply(path, planner.ForEntry(i, path), &record, &look);
        std::string names;  // the frames its tag would leave out
        if (const id3::ID3v2Writer* tag = planner.Last(i).tag)
            for (const std::string& id : tag->Left()) names += (names.empty() ? "" : ", ") + id;
        planner.Forget(i);
        if (!read) {
            outcome.failures.push_back({path, read.Reason()});
            continue;
        }
        if (!look.other.empty()) {
            outcome.failures.push_back({path, "not an MP3 file but " + std::string(look.other)});
            continue;
        }
        ++outcome.written;
        outcome.losses.AddDropped(look.dropped);
        if (!names.empty()) outcome.leftOut.push_back({path, names});
    }
    if (request.writeV1) {
        outcome.losses.block = id3::ID3v1Losses(request.v1);
        outcome.losses.blockFiles = outcome.written;
    }
    return outcome;
}

}  // namespace batch
