#include "batch/file_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "disk/file.h"
#include "disk/replace.h"
#include "id3/id3v1.h"
#include "id3/id3v2_header.h"
#include "id3/id3v2_writer.h"

namespace batch {

namespace {

using disk::File;
using disk::Outcome;
using id3::kID3v1Size;
using journal::FileRecord;

using Block = id3::ID3v1Block;

const uint8_t* TailOf(const std::optional<Block>& block) {
    return block ? block->data() : nullptr;
}

// What the file holds now: its first `headLength` bytes (-1: its usable tag
// space), its ID3v1 block, size and mode.
Outcome ReadNow(File& file, const std::string& path, int64_t headLength, FileRecord* record) {
    const disk::FileStamp& stamp = file.Opened();
    record->path = path;
    record->device = stamp.device;
    record->inode = stamp.inode;
    record->size = file.Size();
    record->mode = stamp.mode;
    // One read for the header and, most often, the whole tag.
    std::vector<uint8_t>& head = record->v2;
    head.resize(static_cast<size_t>(std::min<int64_t>(record->size, id3::kFirstRead)));
    size_t got = 0;
    if (Outcome read = file.ReadAt(0, head.data(), head.size(), &got); !read) return read;
    if (got != head.size()) return Outcome::Failure("cannot read: the file became shorter");
    const int64_t length =
        headLength >= 0 ? headLength : id3::TagSpaceAtStart(file, head.data(), head.size());
    const size_t had = head.size();
    head.resize(static_cast<size_t>(std::clamp<int64_t>(length, 0, record->size)));
    if (head.size() > had) {
        if (Outcome read =
                file.ReadAt(static_cast<int64_t>(had), head.data() + had, head.size() - had, &got);
            !read)
            return read;
        if (got != head.size() - had)
            return Outcome::Failure("cannot read: the file became shorter");
    }
    record->v2Length = static_cast<int64_t>(head.size());
    if (Outcome read = id3::ReadEndBlock(file, &record->v1); !read) return read;
    // The tag space is summed once; its record and the sums below reuse it.
    const journal::BytesSum oldTagSum = journal::SumOf(record->v2);
    record->v2Crc = oldTagSum.crc;
    record->beforeSum = journal::RegionSum(oldTagSum, TailOf(record->v1), record->size);
    return {};
}

journal::BytesSum OldTagSum(const FileRecord& record) {
    return {*record.v2Crc, static_cast<int64_t>(record.v2.size())};
}

}  // namespace

Outcome RecordApply(const std::string& path, const Writers& writers, FileRecord* record) {
    File file;
    if (Outcome opened = file.Open(path, File::Access::Read); !opened) return opened;
    return RecordApply(file, path, writers, record);
}

Outcome RecordApply(File& file, const std::string& path, const Writers& writers,
                    FileRecord* record) {
    if (Outcome read = ReadNow(file, path, -1, record); !read) return read;

    // The first step, the ID3v1 pass: the run's block at the end.
    int64_t size = record->size;
    std::optional<Block> tail = record->v1;
    if (writers.block) {
        if (!record->v1) size += kID3v1Size;
        tail = writers.block->Block();
    }
    // The second, the ID3v2 pass: the new tag in front, in the old space
    // when it fits. Empty: the front stays as it is.
    std::vector<uint8_t> tag;
    if (writers.tag) {
        if (Outcome planned = writers.tag->TagFor(record->v2Length, &tag); !planned) return planned;
    }
    const std::vector<uint8_t>& head = tag.empty() ? record->v2 : tag;
    record->plannedSize = size - record->v2Length + static_cast<int64_t>(head.size());
    record->plannedV2 = static_cast<int64_t>(head.size());
    record->plannedSum = journal::RegionSum(tag.empty() ? OldTagSum(*record) : journal::SumOf(tag),
                                            TailOf(tail), record->plannedSize);
    // Halfway: the run's block written, the old tag still in front.
    const bool twoSteps = writers.block && !tag.empty();
    record->halfwaySize = twoSteps ? size : 0;
    record->halfwaySum = twoSteps ? journal::RegionSum(OldTagSum(*record), TailOf(tail), size) : 0;
    return {};
}

Outcome StateOf(const std::string& path, const FileRecord& record, FileState* state) {
    File file;
    if (Outcome opened = file.Open(path, File::Access::Read); !opened) return opened;
    const int64_t size = file.Size();
    uint32_t sum = 0;
    // The sum of the old tag's length serves the states before and halfway.
    bool haveOldSum = false;
    auto oldSum = [&]() -> Outcome {
        if (!haveOldSum) {
            if (Outcome summed = journal::RegionSum(file, record.v2Length, &sum); !summed)
                return summed;
            haveOldSum = true;
        }
        return {};
    };
    if (size == record.size) {
        if (Outcome summed = oldSum(); !summed) return summed;
        if (sum == record.beforeSum) {
            *state = FileState::Before;
            return {};
        }
    }
    if (size == record.plannedSize) {
        uint32_t after = 0;
        if (Outcome summed = journal::RegionSum(file, record.plannedV2, &after); !summed)
            return summed;
        if (after == record.plannedSum) {
            *state = FileState::After;
            return {};
        }
    }
    if (record.halfwaySize > 0 && size == record.halfwaySize) {
        if (Outcome summed = oldSum(); !summed) return summed;
        if (sum == record.halfwaySum) {
            *state = FileState::Halfway;
            return {};
        }
    }
    *state = FileState::Changed;
    return {};
}

Outcome RecordUndo(const std::string& path, const FileRecord& done, FileState state,
                   FileRecord* record) {
    File file;
    if (Outcome opened = file.Open(path, File::Access::Read); !opened) return opened;
    const int64_t front = state == FileState::After ? done.plannedV2 : done.v2Length;
    if (Outcome read = ReadNow(file, path, front, record); !read) return read;
    record->plannedSize = done.size;
    record->plannedV2 = done.v2Length;
    record->plannedSum = done.beforeSum;
    // In place, the end goes back first: halfway, the old end and the front
    // as it is now.
    const bool inPlace = front == done.v2Length;
    const int64_t size = record->size - (record->v1 ? kID3v1Size : 0) + (done.v1 ? kID3v1Size : 0);
    const bool endChanges = size != record->size || record->v1 != done.v1;
    record->halfwaySize = inPlace && endChanges ? size : 0;
    record->halfwaySum =
        inPlace && endChanges ? journal::RegionSum(OldTagSum(*record), TailOf(done.v1), size) : 0;
    return {};
}

Outcome Restore(const std::string& path, const FileRecord& before,
                const std::vector<uint8_t>& oldTag, FileState state, disk::ReplaceBatch* grown) {
    File file;  // opening to write makes a read-only file writable: its mode goes back below
    if (Outcome opened = file.Open(path, File::Access::ReadWrite); !opened) return opened;
    const mode_t mode = static_cast<mode_t>(before.mode & 07777);
    auto putBackMode = [&]() -> Outcome {
        if ((file.Opened().mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0)
            return disk::ErrnoFailure("cannot put back the file's permissions");
        return {};
    };
    if (state == FileState::Before) return putBackMode();

    const int64_t size = file.Size();
    std::optional<Block> end;
    if (Outcome read = id3::ReadEndBlock(file, &end); !read) return read;
    const int64_t audioEnd = size - (end ? kID3v1Size : 0);
    // Halfway, the front is still the old one.
    const int64_t front = state == FileState::After ? before.plannedV2 : before.v2Length;
    const bool frontChanges = state == FileState::After;
    if (frontChanges && static_cast<int64_t>(oldTag.size()) != front) {
        const uint8_t* tail = TailOf(before.v1);
        return disk::ReplaceFile(file, path, oldTag.data(), oldTag.size(), front, audioEnd, tail,
                                 tail ? kID3v1Size : 0, grown, mode);
    }
    // In place: the end first, then the front.
    if (before.v1) {
        if (Outcome written = file.WriteAt(audioEnd, before.v1->data(), before.v1->size());
            !written)
            return written;
    }
    const int64_t newSize = audioEnd + (before.v1 ? kID3v1Size : 0);
    if (file.Size() != newSize) {
        if (Outcome cut = file.Truncate(newSize); !cut) return cut;
    }
    if (frontChanges) {
        if (Outcome written = file.WriteAt(0, oldTag.data(), oldTag.size()); !written)
            return written;
    }
    if (Outcome closed = file.Close(); !closed) return closed;
    return putBackMode();
}

}  // namespace batch
