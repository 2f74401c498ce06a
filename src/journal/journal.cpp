#include "journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "disk/file.h"
#include "disk/sys.h"

namespace journal {

using disk::ErrnoFailure;
using disk::File;
using disk::Outcome;

namespace {

constexpr char kMagic[4] = {'M', 'T', 'J', '1'};
constexpr uint8_t kRunType = 1, kFileType = 2, kDoneType = 3, kEndType = 4;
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
constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".journal";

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

// ---- decoding: a cursor over one payload that fails once and stays failed ----

class Reader {
  public:
    Reader(const uint8_t* data, size_t n) : begin_(data), p_(data), end_(data + n) {}
    bool Ok() const { return ok_; }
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

int NumberOf(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::atoi(std::string(digits).c_str());
}

std::string JournalName(int number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return std::string(kPrefix) + digits + std::string(kSuffix);
}

Outcome MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Outcome::Failure("cannot make the journal folder " + folder + ": " +
                                error.message());
    return {};
}

}  // namespace

std::string JournalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/marlitune";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/state/marlitune";
}

uint32_t RegionSum(const std::vector<uint8_t>& head, const uint8_t* tail, int64_t size) {
    return RegionSum(SumOf(head), tail, size);
}

BytesSum SumOf(const std::vector<uint8_t>& bytes) {
    return {Crc(0, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size())};
}

uint32_t RegionSum(const BytesSum& head, const uint8_t* tail, int64_t size) {
    std::vector<uint8_t> sizeBytes;
    PutU64(sizeBytes, static_cast<uint64_t>(size));
    uint32_t crc = Crc(0, sizeBytes.data(), sizeBytes.size());
    crc = Combine(crc, head.crc, head.length);
    if (tail) crc = Crc(crc, tail, id3::kID3v1Size);
    return crc;
}

Outcome RegionSum(File& file, int64_t v2Length, uint32_t* sum) {
    const int64_t size = file.Size();
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(v2Length, 0, size)));
    if (Outcome read = file.ReadAt(0, head.data(), head.size()); !read) return read;
    std::optional<id3::ID3v1Block> tail;
    if (Outcome read = id3::ReadEndBlock(file, &tail); !read) return read;
    *sum = RegionSum(head, tail ? tail->data() : nullptr, size);
    return {};
}

// ---- writing ----

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome JournalWriter::Create(const std::string& folder, const RunRecord& run) {
    if (Outcome made = MakeFolder(folder); !made) return made;
    const std::vector<std::string> existing = ListJournals(folder);
    number_ = existing.empty()
                  ? 1
                  : NumberOf(std::filesystem::path(existing.back()).filename().string()) + 1;
    path_ = folder + "/" + JournalName(number_);
    // Written under another name and renamed once its run record is on
    // disk, so that a journal is never seen without one, however a run
    // ends. A name left by a run that ended before its rename is reused:
    // the run lock is held.
    const std::string fresh = folder + "/." + JournalName(number_) + ".new";
    fd_ = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND | O_NOFOLLOW,
                 0600);
    if (fd_ < 0) return ErrnoFailure("cannot create the run journal " + path_);
    buffer_.assign(kMagic, kMagic + sizeof kMagic);
    std::vector<uint8_t> payload;
    PutU64(payload, static_cast<uint64_t>(run.started));
    PutText(payload, run.kind);
    PutText(payload, run.folder);
    PutText(payload, run.description);
    PutU64(payload, run.files);
    PutBytes(payload, run.v1.data(), run.v1.size());
    Append(kRunType, payload);
    if (Outcome flushed = Flush(); !flushed) return flushed;
    if (!disk::sys::Rename(fresh.c_str(), path_.c_str()))
        return ErrnoFailure("cannot create the run journal " + path_);
    // The journal's name on disk too: flush the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return ErrnoFailure("cannot open the journal folder");
    const bool synced = disk::sys::FlushData(dir);
    ::close(dir);
    if (!synced) return ErrnoFailure("cannot write the run journal");
    return {};
}

void JournalWriter::Append(uint8_t type, const std::vector<uint8_t>& payload,
                           const std::vector<uint8_t>& last, uint32_t lastCrc) {
    const uint32_t length = static_cast<uint32_t>(payload.size() + last.size() + 1);
    uint32_t checksum = Crc(0, &type, 1);
    checksum = Crc(checksum, payload.data(), payload.size());
    checksum = Combine(checksum, lastCrc, static_cast<int64_t>(last.size()));
    PutU32(buffer_, length);
    PutU32(buffer_, checksum);
    PutU8(buffer_, type);
    buffer_.insert(buffer_.end(), payload.begin(), payload.end());
    buffer_.insert(buffer_.end(), last.begin(), last.end());
    if (buffer_.size() >= kBufferLimit && writeFailure_) writeFailure_ = Write();
}

Outcome JournalWriter::Write() {
    if (fd_ < 0) return Outcome::Failure("the run journal is not open");
    if (buffer_.empty()) return {};
    if (!disk::sys::WriteAll(fd_, -1, buffer_.data(), buffer_.size())) {
        // What was written in part is a torn end: readers stop there.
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
    if (r.v1)
        PutBytes(payload, r.v1->data(), r.v1->size());
    else
        PutBytes(payload, nullptr, 0);
    PutU32(payload, r.beforeSum);
    PutU64(payload, static_cast<uint64_t>(r.plannedSize));
    PutU64(payload, static_cast<uint64_t>(r.plannedV2));
    PutU32(payload, r.plannedSum);
    PutU64(payload, static_cast<uint64_t>(r.halfwaySize));
    PutU32(payload, r.halfwaySum);
    // The tag space last, summed once for the run already.
    PutU32(payload, static_cast<uint32_t>(r.v2.size()));
    Append(kFileType, payload, r.v2, r.v2Crc ? *r.v2Crc : SumOf(r.v2).crc);
}

void JournalWriter::Add(const DoneRecord& r) {
    std::vector<uint8_t> payload;
    PutU32(payload, r.index);
    PutU8(payload, static_cast<uint8_t>(r.result));
    PutU64(payload, static_cast<uint64_t>(r.size));
    PutU32(payload, r.sum);
    Append(kDoneType, payload);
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

// Reads the record at `at` into `record`; `*torn` says that there is none:
// its length runs past the end of the journal or its checksum does not match.
Outcome ReadStored(File& file, int64_t at, StoredRecord* record, bool* torn) {
    *torn = true;
    uint8_t head[kRecordHead];
    size_t got = 0;
    if (Outcome read = file.ReadAt(at, head, sizeof head, &got); !read) return read;
    Reader h(head, got);
    const uint32_t length = static_cast<uint32_t>(h.Int(4));
    const uint32_t checksum = static_cast<uint32_t>(h.Int(4));
    if (!h.Ok() || length == 0 || length > kMaxRecord || at + 8 + length > file.Size()) return {};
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
    run->v1 = r.Bytes();
    return r.Ok();
}

// A file record's fields; its tag space stays on disk, where `v2Offset`
// and `v2Length` say.
bool DecodeFile(const StoredRecord& stored, FileRecord* f) {
    Reader r(stored.fields.data(), stored.fields.size());
    f->index = static_cast<uint32_t>(r.Int(4));
    f->path = r.Text();
    f->device = r.Int(8);
    f->inode = r.Int(8);
    f->size = static_cast<int64_t>(r.Int(8));
    f->mode = static_cast<uint32_t>(r.Int(4));
    const std::vector<uint8_t> v1 = r.Bytes();
    f->v1.reset();
    if (v1.size() == id3::kID3v1Size) {
        f->v1.emplace();
        std::copy(v1.begin(), v1.end(), f->v1->begin());
    }
    f->beforeSum = static_cast<uint32_t>(r.Int(4));
    f->plannedSize = static_cast<int64_t>(r.Int(8));
    f->plannedV2 = static_cast<int64_t>(r.Int(8));
    f->plannedSum = static_cast<uint32_t>(r.Int(4));
    f->halfwaySize = static_cast<int64_t>(r.Int(8));
    f->halfwaySum = static_cast<uint32_t>(r.Int(4));
    f->v2Length = static_cast<int64_t>(r.Int(4));
    f->v2Offset = stored.start + 1 + static_cast<int64_t>(r.Used());
    return r.Ok() && f->v2Offset + f->v2Length == stored.end;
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

// Adds a file, done or end record to `journal`; a record that does not
// decode, or of a type a later version added, is passed over.
void Take(const StoredRecord& stored, Journal* journal) {
    if (stored.type == kFileType) {
        if (FileRecord f; DecodeFile(stored, &f)) journal->files.push_back(std::move(f));
    } else if (stored.type == kDoneType) {
        if (DoneRecord d; DecodeDone(stored, &d)) journal->done.push_back(d);
    } else if (stored.type == kEndType) {
        if (EndStatus status; DecodeEnd(stored, &status)) journal->end = status;
    }
}

Outcome CheckMagic(File& file, const std::string& path) {
    uint8_t magic[sizeof kMagic];
    size_t got = 0;
    if (Outcome read = file.ReadAt(0, magic, sizeof magic, &got); !read) return read;
    if (got != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return Outcome::Failure(path + " is not a run journal");
    return {};
}

}  // namespace

Outcome ReadJournal(const std::string& path, Journal* journal) {
    *journal = Journal{};
    journal->path = path;
    journal->number = NumberOf(std::filesystem::path(path).filename().string());
    File file;
    if (Outcome opened = file.Open(path, File::Access::Read); !opened) return opened;
    journal->bytes = file.Size();
    if (Outcome checked = CheckMagic(file, path); !checked) return checked;
    bool sawRun = false;
    for (int64_t at = sizeof kMagic; at < file.Size();) {
        StoredRecord stored;
        if (Outcome read = ReadStored(file, at, &stored, &journal->torn); !read) return read;
        if (journal->torn) break;
        if (stored.type == kRunType)
            sawRun = DecodeRun(stored, &journal->run);
        else
            Take(stored, journal);
        at = stored.end;
    }
    if (!sawRun) return Outcome::Failure(path + " has no run record");
    return {};
}

Outcome ReadFileRecordAt(File& journal, const std::string& path, int64_t at, FileRecord* record) {
    StoredRecord stored;
    bool torn = false;
    if (Outcome read = ReadStored(journal, at, &stored, &torn); !read) return read;
    if (torn || stored.type != kFileType || !DecodeFile(stored, record))
        return Outcome::Failure("the run journal " + path +
                                " has no file record where it was written");
    return {};
}

Outcome LoadOldTag(const Journal& journal, const FileRecord& record, std::vector<uint8_t>* v2) {
    v2->clear();
    if (record.v2Length == 0) return {};
    File file;
    if (Outcome opened = file.Open(journal.path, File::Access::Read); !opened) return opened;
    v2->resize(static_cast<size_t>(record.v2Length));
    size_t got = 0;
    if (Outcome read = file.ReadAt(record.v2Offset, v2->data(), v2->size(), &got); !read)
        return read;
    if (got != v2->size())
        return Outcome::Failure("the run journal " + journal.path + " is cut short");
    return {};
}

int JournalNumber(const std::string& path) {
    return NumberOf(std::filesystem::path(path).filename().string());
}

std::vector<std::string> ListJournals(const std::string& folder) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (const int number = NumberOf(name); number > 0)
            found.emplace_back(number, entry.path().string());
    }
    std::ranges::sort(found);
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

void PruneJournals(const std::string& folder, size_t keepRuns, int64_t maxBytes) {
    std::vector<std::string> journals = ListJournals(folder);
    std::vector<int64_t> sizes;
    int64_t total = 0;
    for (const std::string& path : journals) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        sizes.push_back(error ? 0 : static_cast<int64_t>(size));
        total += sizes.back();
    }
    for (size_t i = 0; i + 1 < journals.size(); ++i) {
        if (journals.size() - i <= keepRuns && total <= maxBytes) break;
        if (::unlink(journals[i].c_str()) == 0 || errno == ENOENT) total -= sizes[i];
    }
}

// ---- the run lock ----

RunLock::~RunLock() {
    Release();
}

Outcome RunLock::TryAcquire(const std::string& folder, bool* busy) {
    *busy = false;
    if (fd_ >= 0) return {};
    if (Outcome made = MakeFolder(folder); !made) return made;
    const std::string path = folder + "/run.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return ErrnoFailure("cannot open the run lock " + path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            *busy = true;
            return {};
        }
        errno = error;
        return ErrnoFailure("cannot take the run lock " + path);
    }
    fd_ = fd;
    return {};
}

void RunLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing lets the lock go
    fd_ = -1;
}

}  // namespace journal
