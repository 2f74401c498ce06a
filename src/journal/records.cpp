#include "journal/records.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "disk/file.h"
#include "disk/sys.h"
#include "journal/folder.h"

namespace journal {

using disk::ErrnoFailure;
using disk::File;
using disk::Outcome;

namespace {

constexpr char kMagic[4] = {'M', 'T', 'J', '1'};
constexpr uint8_t kRunType = 1, kFileType1 = 2, kDoneType = 3, kEndType = 4, kFileType = 5,
                  kNewFileType = 6, kTakenBackType = 7;
constexpr uint8_t kTagKeptFlag = 1, kViaLinkFlag = 2;
constexpr size_t kRecordHead = 9;  // length, checksum, type
// A record never needs more: a tag space is at most 256 MiB.
constexpr uint32_t kMaxRecord = (uint32_t{1} << 29);
// Records wait in memory up to this much before they are written: a group
// of files with small tags is written at once, and a run's done records
// take no more memory however many files it has.
constexpr size_t kBufferLimit = size_t{1} << 20;
// Bytes of a record read at once: its fields before a file record's tag
// space, and the pieces the checksum is computed over.
constexpr size_t kReadPiece = size_t{1} << 20;

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t n) {
    // zlib starts afresh (returns 0) when given no buffer, which an empty
    // vector's data() may be: nothing to add is the sum so far.
    if (n == 0) return crc;
    return static_cast<uint32_t>(crc32_z(crc, data, n));
}

// The CRC-32 of A followed by B, from those of A and of B (`length` bytes).
uint32_t Combine(uint32_t crcA, uint32_t crcB, int64_t length) {
    if (length == 0) return crcA;
    return static_cast<uint32_t>(crc32_combine(crcA, crcB, static_cast<z_off_t>(length)));
}

// A read of the journal `path` that failed, said of the journal: "cannot
// read" is for music files.
Outcome CannotRead(const std::string& path, const Outcome& read) {
    return Outcome::Failure("the run journal " + path + " cannot be read: " +
                                (std::strerror(read.Error() ? read.Error() : EIO)),
                            read.Error());
}

// ---- encoding ----

void PutU8(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(v);
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
    PutU32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), data, data + n);
}
void PutText(std::vector<uint8_t>& out, std::string_view text) {
    PutBytes(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A whole record: head, type, payload and `last` (of which `lastCrc` is the
// CRC-32).
void PutRecord(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& payload,
               const uint8_t* last, size_t lastLength, uint32_t lastCrc) {
    const uint32_t length = static_cast<uint32_t>(payload.size() + lastLength + 1);
    uint32_t checksum = Crc(0, &type, 1);
    checksum = Crc(checksum, payload.data(), payload.size());
    checksum = Combine(checksum, lastCrc, static_cast<int64_t>(lastLength));
    PutU32(out, length);
    PutU32(out, checksum);
    PutU8(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    if (lastLength > 0) out.insert(out.end(), last, last + lastLength);
}

std::vector<uint8_t> RunPayload(const RunRecord& run) {
    std::vector<uint8_t> payload;
    PutU64(payload, static_cast<uint64_t>(run.started));
    PutText(payload, run.kind);
    PutText(payload, run.folder);
    PutText(payload, run.description);
    PutU64(payload, run.files);
    PutBytes(payload, run.block.data(), run.block.size());
    PutU32(payload, static_cast<uint32_t>(run.target));
    PutU32(payload, static_cast<uint32_t>(run.request.size()));
    for (const auto& [key, value] : run.request) {
        PutText(payload, key);
        PutText(payload, value);
    }
    return payload;
}

// ---- decoding: a cursor over one payload that fails once and stays failed ----

class Reader {
  public:
    Reader(const uint8_t* data, size_t n) : begin_(data), p_(data), end_(data + n) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return p_ == end_; }
    // Bytes taken so far.
    size_t Used() const { return static_cast<size_t>(p_ - begin_); }

    uint64_t Int(int bytes) {
        if (!Take(static_cast<size_t>(bytes))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t{p_[i - bytes]} << (8 * i);
        return v;
    }
    std::vector<uint8_t> Bytes() {
        const size_t n = static_cast<size_t>(Int(4));
        if (!Take(n)) return {};
        return {p_ - n, p_};
    }
    std::string Text() {
        const std::vector<uint8_t> bytes = Bytes();
        return {bytes.begin(), bytes.end()};
    }
    std::optional<id3::ID3v1Block> Block() {
        const std::vector<uint8_t> bytes = Bytes();
        if (bytes.size() != id3::kID3v1Size) return std::nullopt;
        id3::ID3v1Block block;
        std::copy(bytes.begin(), bytes.end(), block.begin());
        return block;
    }

  private:
    bool Take(size_t n) {
        if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
            ok_ = false;
            return false;
        }
        p_ += n;
        return true;
    }

    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

}  // namespace

// ---- sums ----

uint32_t RegionSum(const std::vector<uint8_t>& head, const uint8_t* tail, int64_t size) {
    return RegionSum(SumOf(head), tail, size);
}

BytesSum SumOf(const std::vector<uint8_t>& bytes) {
    return {Crc(0, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size())};
}

TagSums SumTag(const std::vector<uint8_t>& tag) {
    size_t stored = tag.size();
    while (stored > 0 && tag[stored - 1] == 0) --stored;
    TagSums sums;
    sums.stored = static_cast<int64_t>(stored);
    sums.storedCrc = Crc(0, tag.data(), stored);
    sums.whole = {Crc(sums.storedCrc, tag.data() + stored, tag.size() - stored),
                  static_cast<int64_t>(tag.size())};
    return sums;
}

uint32_t RegionSum(const BytesSum& head, const uint8_t* tail, int64_t size) {
    std::vector<uint8_t> sizeBytes;
    PutU64(sizeBytes, static_cast<uint64_t>(size));
    uint32_t crc = Crc(0, sizeBytes.data(), sizeBytes.size());
    crc = Combine(crc, head.crc, head.length);
    if (tail) crc = Crc(crc, tail, id3::kID3v1Size);
    return crc;
}

Outcome RegionSum(File& file, int64_t tagLength, uint32_t* sum) {
    const int64_t size = file.Size();
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(tagLength, 0, size)));
    if (Outcome read = file.ReadAt(0, head.data(), head.size()); !read) return read;
    std::optional<id3::ID3v1Block> tail;
    if (Outcome read = id3::ReadEndBlock(file, &tail); !read) return read;
    *sum = RegionSum(head, tail ? tail->data() : nullptr, size);
    return {};
}

// ---- writing ----

std::vector<uint8_t> JournalStart(const RunRecord& run) {
    std::vector<uint8_t> start(kMagic, kMagic + sizeof kMagic);
    PutRecord(start, kRunType, RunPayload(run), nullptr, 0, 0);
    return start;
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome JournalWriter::Create(const std::string& folder, const RunRecord& run) {
    const std::vector<uint8_t> start = JournalStart(run);
    if (Outcome created = CreateJournal(folder, start, &fd_, &path_, &number_); !created)
        return created;
    written_ = static_cast<int64_t>(start.size());
    return {};
}

void JournalWriter::Append(uint8_t type, const std::vector<uint8_t>& payload, const uint8_t* last,
                           size_t lastLength, uint32_t lastCrc) {
    PutRecord(buffer_, type, payload, last, lastLength, lastCrc);
    if (buffer_.size() >= kBufferLimit && writeFailure_) writeFailure_ = Write();
}

Outcome JournalWriter::Write() {
    if (fd_ < 0) return Outcome::Failure("the run journal is not open");
    if (buffer_.empty()) return {};
    if (!disk::sys::WriteAll(fd_, -1, buffer_.data(), buffer_.size())) {
        // What was written in part is a torn end: readers stop there (J2).
        return ErrnoFailure("cannot write the run journal " + path_);
    }
    written_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    return {};
}

void JournalWriter::Add(const FileRecord& r) {
    std::vector<uint8_t> payload;
    payload.reserve(r.path.size() + 256);
    PutU32(payload, r.index);
    PutText(payload, r.path);
    PutU64(payload, r.device);
    PutU64(payload, r.inode);
    PutU64(payload, static_cast<uint64_t>(r.size));
    PutU32(payload, r.mode);
    PutU32(payload, r.owner);
    PutU32(payload, r.group);
    if (r.oldBlock)
        PutBytes(payload, r.oldBlock->data(), r.oldBlock->size());
    else
        PutBytes(payload, nullptr, 0);
    PutU32(payload, r.beforeSum);
    PutU64(payload, static_cast<uint64_t>(r.plannedSize));
    PutU64(payload, static_cast<uint64_t>(r.plannedTagLength));
    PutU32(payload, r.plannedSum);
    PutU64(payload, static_cast<uint64_t>(r.halfwaySize));
    PutU32(payload, r.halfwaySum);
    PutU8(payload,
          static_cast<uint8_t>((r.tagKept ? kTagKeptFlag : 0) | (r.viaLink ? kViaLinkFlag : 0)));
    // The tag space last, without the zeros that end it (J4); summed once
    // for the run already.
    TagSums sums;
    if (r.tagKept && !r.storedCrc) sums = SumTag(r.oldTag);
    const size_t stored = !r.tagKept    ? 0
                          : r.storedCrc ? static_cast<size_t>(r.oldTagStored)
                                        : sums.stored;
    PutU64(payload, static_cast<uint64_t>(r.tagKept ? r.oldTag.size() : r.oldTagLength));
    PutU32(payload, static_cast<uint32_t>(stored));
    Append(kFileType, payload, r.oldTag.data(), stored,
           r.storedCrc ? *r.storedCrc : sums.storedCrc);
}

void JournalWriter::Add(const DoneRecord& r) {
    std::vector<uint8_t> payload;
    PutU32(payload, r.index);
    PutU8(payload, static_cast<uint8_t>(r.result));
    PutU64(payload, static_cast<uint64_t>(r.size));
    PutU32(payload, r.sum);
    Append(kDoneType, payload);
}

void JournalWriter::Add(const NewFileRecord& r) {
    std::vector<uint8_t> payload;
    PutU32(payload, r.index);
    PutText(payload, r.name);
    PutU64(payload, r.device);
    PutU64(payload, r.inode);
    Append(kNewFileType, payload);
}

Outcome JournalWriter::Flush() {
    if (!writeFailure_) return writeFailure_;
    if (Outcome written = Write(); !written) {
        writeFailure_ = written;
        return written;
    }
    if (!disk::sys::FlushData(fd_)) {
        writeFailure_ = ErrnoFailure("cannot write the run journal " + path_);
        return writeFailure_;
    }
    return {};
}

Outcome JournalWriter::End(EndStatus status) {
    Append(kEndType, {static_cast<uint8_t>(status)});
    return Flush();
}

// ---- reading ----

namespace {

// One record as it lies in the journal, its checksum verified.
struct StoredRecord {
    uint8_t type = 0;
    // The payload after the type: whole, but for a file record's tag space
    // beyond the first piece read, which stays on disk.
    std::vector<uint8_t> fields;
    int64_t start = 0;  // the journal offset of its type byte
    int64_t end = 0;    // the journal offset after it
};

// The head of the record at `at`: its length, checksum and type; `whole`
// when the head was there and its length is neither 0 nor past the end.
struct RecordHead {
    uint32_t length = 0;
    uint32_t checksum = 0;
    uint8_t type = 0;
    bool whole = false;
};
Outcome ReadRecordHead(File& file, int64_t at, RecordHead* head) {
    uint8_t bytes[kRecordHead];
    size_t got = 0;
    if (Outcome read = file.ReadAt(at, bytes, sizeof bytes, &got); !read) return read;
    Reader h(bytes, got);
    head->length = static_cast<uint32_t>(h.Int(4));
    head->checksum = static_cast<uint32_t>(h.Int(4));
    head->type = static_cast<uint8_t>(h.Int(1));
    head->whole = h.Ok() && head->length != 0 && at + 8 + head->length <= file.Size();
    return {};
}

// Reads the record at `at` into `record`; `*torn` says that there is none:
// its length runs past the end of the journal or its checksum does not match
// (J2).
Outcome ReadStored(File& file, int64_t at, StoredRecord* record, bool* torn) {
    *torn = true;
    RecordHead head;
    if (Outcome read = ReadRecordHead(file, at, &head); !read) return read;
    const uint32_t length = head.length;
    const uint32_t checksum = head.checksum;
    if (!head.whole || length > kMaxRecord) return {};
    // The checksum, over the record in pieces; the first piece holds every
    // field but a file record's tag space.
    record->start = at + 8;
    record->end = record->start + length;
    std::vector<uint8_t> piece;
    uint32_t crc = 0;
    for (int64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length - done, kReadPiece));
        piece.resize(n);
        if (Outcome read = file.ReadAt(record->start + done, piece.data(), n); !read) return read;
        crc = Crc(crc, piece.data(), n);
        if (done == 0) {
            record->type = piece[0];
            record->fields.assign(piece.begin() + 1, piece.end());
        }
        done += static_cast<int64_t>(n);
    }
    *torn = crc != checksum;
    return {};
}

bool DecodeRun(const StoredRecord& stored, RunRecord* run) {
    Reader r(stored.fields.data(), stored.fields.size());
    run->started = static_cast<int64_t>(r.Int(8));
    run->kind = r.Text();
    run->folder = r.Text();
    run->description = r.Text();
    run->files = r.Int(8);
    run->block = r.Bytes();
    if (!r.Ok()) return false;
    // A journal of an earlier version ends here.
    if (r.AtEnd()) return true;
    run->target = static_cast<int>(r.Int(4));
    const uint32_t pairs = static_cast<uint32_t>(r.Int(4));
    for (uint32_t i = 0; i < pairs && r.Ok(); ++i) {
        std::string key = r.Text();
        std::string value = r.Text();
        if (r.Ok()) run->request.emplace_back(std::move(key), std::move(value));
    }
    return r.Ok();
}

// A file record's fields; its tag space stays on disk, where `oldTagAt`
// and `oldTagStored` say.
bool DecodeFile(const StoredRecord& stored, FileRecord* f) {
    const bool first = stored.type == kFileType1;
    Reader r(stored.fields.data(), stored.fields.size());
    f->index = static_cast<uint32_t>(r.Int(4));
    f->path = r.Text();
    f->device = r.Int(8);
    f->inode = r.Int(8);
    f->size = static_cast<int64_t>(r.Int(8));
    f->mode = static_cast<uint32_t>(r.Int(4));
    if (!first) {
        f->owner = static_cast<uint32_t>(r.Int(4));
        f->group = static_cast<uint32_t>(r.Int(4));
    }
    f->oldBlock = r.Block();
    f->beforeSum = static_cast<uint32_t>(r.Int(4));
    f->plannedSize = static_cast<int64_t>(r.Int(8));
    f->plannedTagLength = static_cast<int64_t>(r.Int(8));
    f->plannedSum = static_cast<uint32_t>(r.Int(4));
    f->halfwaySize = static_cast<int64_t>(r.Int(8));
    f->halfwaySum = static_cast<uint32_t>(r.Int(4));
    if (first) {
        f->tagKept = true;
        f->earlier = true;
    } else {
        const uint8_t flags = static_cast<uint8_t>(r.Int(1));
        f->tagKept = (flags & kTagKeptFlag) != 0;
        f->viaLink = (flags & kViaLinkFlag) != 0;
        f->oldTagLength = static_cast<int64_t>(r.Int(8));
    }
    f->oldTagStored = static_cast<int64_t>(r.Int(4));
    if (first) f->oldTagLength = f->oldTagStored;
    f->oldTagAt = stored.start + 1 + static_cast<int64_t>(r.Used());
    return r.Ok() && f->oldTagAt + f->oldTagStored == stored.end &&
           f->oldTagStored <= f->oldTagLength;
}

bool DecodeDone(const StoredRecord& stored, DoneRecord* d) {
    Reader r(stored.fields.data(), stored.fields.size());
    d->index = static_cast<uint32_t>(r.Int(4));
    d->result = static_cast<Result>(r.Int(1));
    d->size = static_cast<int64_t>(r.Int(8));
    d->sum = static_cast<uint32_t>(r.Int(4));
    return r.Ok();
}

bool DecodeEnd(const StoredRecord& stored, EndStatus* status) {
    Reader r(stored.fields.data(), stored.fields.size());
    *status = static_cast<EndStatus>(r.Int(1));
    return r.Ok();
}

bool DecodeNewFile(const StoredRecord& stored, NewFileRecord* n) {
    Reader r(stored.fields.data(), stored.fields.size());
    n->index = static_cast<uint32_t>(r.Int(4));
    n->name = r.Text();
    n->device = r.Int(8);
    n->inode = r.Int(8);
    return r.Ok();
}

bool DecodeTakenBack(const StoredRecord& stored, TakenBack* t) {
    Reader r(stored.fields.data(), stored.fields.size());
    t->by = static_cast<int>(r.Int(4));
    t->whole = r.Int(1) != 0;
    return r.Ok();
}

bool IsFileRecord(uint8_t type) {
    return type == kFileType || type == kFileType1;
}

// Adds a file, done, end, new-file or taken-back record to `journal`; a
// record that does not decode, or of a type a later version added, is passed
// over.
void Take(const StoredRecord& stored, Journal* journal) {
    if (IsFileRecord(stored.type)) {
        if (FileRecord f; DecodeFile(stored, &f)) {
            journal->files.push_back(std::move(f));
            ++journal->fileRecords;
        }
    } else if (stored.type == kTakenBackType) {
        if (TakenBack t; DecodeTakenBack(stored, &t)) journal->takenBack.push_back(t);
    } else if (stored.type == kDoneType) {
        if (DoneRecord d; DecodeDone(stored, &d)) journal->done.push_back(d);
    } else if (stored.type == kEndType) {
        if (EndStatus status; DecodeEnd(stored, &status)) journal->end = status;
    } else if (stored.type == kNewFileType) {
        if (NewFileRecord n; DecodeNewFile(stored, &n)) journal->newFiles.push_back(std::move(n));
    }
}

Outcome CheckMagic(File& file, const std::string& path) {
    uint8_t magic[sizeof kMagic];
    size_t got = 0;
    if (Outcome read = file.ReadAt(0, magic, sizeof magic, &got); !read)
        return CannotRead(path, read);
    if (got != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return Outcome::Failure(path + " is not a run journal");
    return {};
}

}  // namespace

// Passes over the file record at `at` when it is one: true, with `*next`
// the offset after it.
Outcome SkipFileRecord(File& file, int64_t at, int64_t* next, bool* skipped) {
    *skipped = false;
    RecordHead head;
    if (Outcome read = ReadRecordHead(file, at, &head); !read) return read;
    if (!head.whole || !IsFileRecord(head.type)) return {};
    *next = at + 8 + head.length;
    *skipped = true;
    return {};
}

namespace {

// What a journal ends in: the notes of undos, after its end record when the
// run ended; read from its last bytes alone.
struct Tail {
    std::optional<EndStatus> end;
    std::vector<TakenBack> notes;  // oldest first
};

Outcome ReadTail(File& file, const std::string& path, Tail* tail) {
    // The fixed sizes of an end record and of a note, head included.
    constexpr int64_t kEnd = kRecordHead + 1, kNote = kRecordHead + 5;
    // One read of the last bytes: the end, after the notes of many undos.
    const int64_t length = std::min<int64_t>(file.Size(), 4096);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (Outcome read = file.ReadAt(file.Size() - length, bytes.data(), bytes.size()); !read)
        return CannotRead(path, read);
    // The record of `type` and `size` bytes that ends at `end`, whole and
    // with its checksum; nullptr when there is none.
    auto recordEndingAt = [&](int64_t end, uint8_t type, int64_t size) -> const uint8_t* {
        if (end < size) return nullptr;
        const uint8_t* p = bytes.data() + (end - size);
        Reader r(p, kRecordHead);
        const uint32_t recordLength = static_cast<uint32_t>(r.Int(4));
        const uint32_t checksum = static_cast<uint32_t>(r.Int(4));
        const bool whole =
            recordLength == size - 8 && p[8] == type && Crc(0, p + 8, recordLength) == checksum;
        return whole ? p + kRecordHead : nullptr;
    };
    int64_t end = length;
    while (const uint8_t* note = recordEndingAt(end, kTakenBackType, kNote)) {
        Reader r(note, 5);
        const int by = static_cast<int>(r.Int(4));
        tail->notes.insert(tail->notes.begin(), TakenBack{by, r.Int(1) != 0});
        end -= kNote;
    }
    if (const uint8_t* status = recordEndingAt(end, kEndType, kEnd))
        tail->end = static_cast<EndStatus>(*status);
    return {};
}

}  // namespace

Outcome ReadJournal(const std::string& path, Journal* journal, Read read) {
    *journal = Journal{};
    journal->path = path;
    journal->number = JournalNumber(path);
    File file;
    if (Outcome opened = OpenJournal(path, &file); !opened) return opened;
    journal->bytes = file.Size();
    if (Outcome checked = CheckMagic(file, path); !checked) return checked;
    if (read == Read::Brief) {
        StoredRecord stored;
        if (Outcome first = ReadStored(file, sizeof kMagic, &stored, &journal->torn); !first)
            return CannotRead(path, first);
        if (journal->torn || stored.type != kRunType || !DecodeRun(stored, &journal->run))
            return Outcome::Failure(path + " has no run record");
        Tail tail;
        if (Outcome ended = ReadTail(file, path, &tail); !ended) return ended;
        journal->end = tail.end;
        journal->takenBack = std::move(tail.notes);
        return {};
    }
    bool sawRun = false;
    for (int64_t at = sizeof kMagic; at < file.Size();) {
        if (read == Read::Summary && sawRun) {
            bool skipped = false;
            if (Outcome passed = SkipFileRecord(file, at, &at, &skipped); !passed)
                return CannotRead(path, passed);
            if (skipped) {
                ++journal->fileRecords;
                continue;
            }
        }
        StoredRecord stored;
        if (Outcome read = ReadStored(file, at, &stored, &journal->torn); !read)
            return CannotRead(path, read);
        if (journal->torn) break;
        if (stored.type == kRunType)
            sawRun = DecodeRun(stored, &journal->run);
        else
            Take(stored, journal);
        at = stored.end;
    }
    if (!sawRun) return Outcome::Failure(path + " has no run record");
    // An earlier version named files as they were given: they lie in the
    // run's folder.
    for (FileRecord& f : journal->files)
        if (!f.path.starts_with('/') && journal->run.folder.starts_with('/'))
            f.path = journal->run.folder + "/" + f.path;
    return {};
}

Outcome HasEnd(const std::string& path, bool* ended) {
    *ended = false;
    File file;
    if (Outcome opened = OpenJournal(path, &file); !opened) return opened;
    Tail tail;
    if (Outcome read = ReadTail(file, path, &tail); !read) return read;
    *ended = tail.end.has_value();
    return {};
}

Outcome AppendTakenBack(const std::string& path, const TakenBack& note) {
    std::vector<uint8_t> payload;
    PutU32(payload, static_cast<uint32_t>(note.by));
    PutU8(payload, note.whole ? 1 : 0);
    std::vector<uint8_t> record;
    PutRecord(record, kTakenBackType, payload, nullptr, 0, 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ErrnoFailure("cannot write to the run journal " + path);
    const bool written =
        disk::sys::WriteAll(fd, -1, record.data(), record.size()) && disk::sys::FlushData(fd);
    Outcome done = written ? Outcome() : ErrnoFailure("cannot write to the run journal " + path);
    ::close(fd);
    return done;
}

Outcome ReadFileRecordAt(File& journal, const std::string& path, int64_t at, FileRecord* record) {
    StoredRecord stored;
    bool torn = false;
    if (Outcome read = ReadStored(journal, at, &stored, &torn); !read)
        return CannotRead(path, read);
    if (torn || (stored.type != kFileType && stored.type != kFileType1) ||
        !DecodeFile(stored, record))
        return Outcome::Failure("the run journal " + path +
                                " has no file record where it was written");
    return {};
}

Outcome LoadOldTag(const std::string& path, const FileRecord& record, std::vector<uint8_t>* tag) {
    tag->clear();
    if (!record.tagKept) return Outcome::Failure("the run journal " + path + " keeps no old tag");
    if (record.oldTagLength == 0) return {};
    File file;
    if (Outcome opened = OpenJournal(path, &file); !opened) return opened;
    tag->assign(static_cast<size_t>(record.oldTagLength), 0);
    size_t got = 0;
    const size_t stored = static_cast<size_t>(record.oldTagStored);
    if (Outcome read = file.ReadAt(record.oldTagAt, tag->data(), stored, &got); !read)
        return CannotRead(path, read);
    if (got != stored) return Outcome::Failure("the run journal " + path + " is cut short");
    return {};
}

}  // namespace journal
