#include "batch/file_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "disk/file.h"
#include "disk/replace.h"
#include "id3/content.h"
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

// Bytes after the tag that the first read must hold to tell what the file
// is; with fewer, they come with one more read.
constexpr size_t kSeenAfterTag = 16;

const uint8_t* TailOf(const std::optional<Block>& block) {
    return block ? block->data() : nullptr;
}

// `path` joined to the working folder when it is relative: a journal names
// its files by absolute paths, so that an undo started elsewhere finds them.
// The programs never change their working folder, so it is asked once, not
// for every file.
std::string AbsolutePath(const std::string& path) {
    if (path.starts_with('/')) return path;
    static const std::string working = [] {
        char folder[PATH_MAX];
        return ::getcwd(folder, sizeof folder) ? std::string(folder) + "/" : std::string();
    }();
    return working + path;
}

// What the file holds now: its first `headLength` bytes (-1: its usable tag
// space), its ID3v1 block, size, mode and owner. `oldTagSum` receives the
// sum of those first bytes, which the record and its region sums share.
// `other` receives what the bytes after them plainly are when not MPEG
// audio (id3::OtherContent).
Outcome ReadNow(File& file, const std::string& path, int64_t headLength, FileRecord* record,
                journal::BytesSum* oldTagSum, std::string_view* other = nullptr) {
    const disk::FileStamp& stamp = file.Opened();
    record->path = AbsolutePath(path);
    record->device = stamp.device;
    record->inode = stamp.inode;
    record->size = file.Size();
    record->mode = stamp.mode;
    record->viaLink = stamp.viaLink;
    record->owner = stamp.owner;
    record->group = stamp.group;
    // One read for the header and, most often, the whole tag.
    std::vector<uint8_t>& head = record->oldTag;
    head.resize(static_cast<size_t>(std::min<int64_t>(record->size, id3::kFirstRead)));
    size_t got = 0;
    if (Outcome read = file.ReadAt(0, head.data(), head.size(), &got); !read) return read;
    if (got != head.size()) return Outcome::Failure("cannot read: the file became shorter");
    const int64_t length =
        headLength >= 0 ? headLength : id3::TagSpaceAtStart(file, head.data(), head.size());
    const size_t had = head.size();
    const auto space = static_cast<size_t>(std::clamp<int64_t>(length, 0, record->size));
    // What follows the tag is looked at too: in the first read, or with the
    // rest of a tag longer than that.
    size_t wanted = space;
    if (other && space + kSeenAfterTag > had)
        wanted = static_cast<size_t>(
            std::min<int64_t>(record->size, static_cast<int64_t>(space + id3::kContentBytes)));
    head.resize(std::max(had, wanted));
    if (head.size() > had) {
        if (Outcome read =
                file.ReadAt(static_cast<int64_t>(had), head.data() + had, head.size() - had, &got);
            !read)
            return read;
        if (got != head.size() - had)
            return Outcome::Failure("cannot read: the file became shorter");
    }
    if (other) *other = id3::OtherContentAfterTag(head.data(), head.size(), space);
    head.resize(space);
    record->oldTagLength = static_cast<int64_t>(head.size());
    if (Outcome read = id3::ReadEndBlock(file, &record->oldBlock); !read) return read;
    // The tag space is summed once; its record and the sums below reuse it.
    const journal::TagSums sums = journal::SumTag(record->oldTag);
    record->storedCrc = sums.storedCrc;
    record->oldTagStored = sums.stored;
    *oldTagSum = sums.whole;
    record->beforeSum = journal::RegionSum(sums.whole, TailOf(record->oldBlock), record->size);
    return {};
}

}  // namespace

Outcome RecordApply(const std::string& path, const Writers& writers, FileRecord* record,
                    FileLook* look) {
    return RecordApply(
        path, [&](File&, const FileRecord&) { return writers; }, record, look);
}

Outcome RecordApply(File& file, const std::string& path, const Writers& writers, FileRecord* record,
                    journal::BytesSum* tagSum, FileLook* look) {
    return RecordApply(
        file, path, [&](File&, const FileRecord&) { return writers; }, record, tagSum, look);
}

Outcome RecordApply(const std::string& path, const WritersFor& writersFor, FileRecord* record,
                    FileLook* look) {
    File file;
    if (Outcome opened = file.Open(path, File::Access::Read); !opened) return opened;
    return RecordApply(file, path, writersFor, record, nullptr, look);
}

Outcome RecordApply(File& file, const std::string& path, const WritersFor& writersFor,
                    FileRecord* record, journal::BytesSum* tagSum, FileLook* look) {
    journal::BytesSum oldTagSum;
    if (Outcome read = ReadNow(file, path, -1, record, &oldTagSum, look ? &look->other : nullptr);
        !read)
        return read;
    if (tagSum) *tagSum = oldTagSum;
    const Writers writers = writersFor(file, *record);
    if (look && writers.tag)
        look->dropped = writers.tag->Drops(record->oldTag.data(), record->oldTag.size());

    // The first step, the ID3v1 pass: the run's block at the end.
    int64_t size = record->size;
    std::optional<Block> tail = record->oldBlock;
    if (writers.block) {
        if (!record->oldBlock) size += kID3v1Size;
        tail = writers.block->Block();
    }
    // The second, the ID3v2 pass: the new tag in front, in the old space
    // when it fits. Empty: the front stays as it is.
    std::vector<uint8_t> tag;
    if (writers.tag) {
        if (Outcome planned = writers.tag->TagFor(record->oldTagLength, &tag); !planned)
            return planned;
    }
    const int64_t planned = tag.empty() ? record->oldTagLength : static_cast<int64_t>(tag.size());
    record->plannedSize = size - record->oldTagLength + planned;
    record->plannedTagLength = planned;
    record->plannedSum = journal::RegionSum(tag.empty() ? oldTagSum : journal::SumOf(tag),
                                            TailOf(tail), record->plannedSize);
    // Halfway: the run's block written, the old tag still in front.
    const bool twoSteps = writers.block && !tag.empty();
    record->halfwaySize = twoSteps ? size : 0;
    record->halfwaySum = twoSteps ? journal::RegionSum(oldTagSum, TailOf(tail), size) : 0;
    return {};
}

Outcome StateOf(const std::string& path, const FileRecord& record, FileState* state) {
    File file;
    if (Outcome opened = file.Open(path, File::Access::Read); !opened) return opened;
    return StateOf(file, record, state);
}

Outcome StateOf(File& file, const FileRecord& record, FileState* state) {
    const int64_t size = file.Size();
    uint32_t sum = 0;
    // The sum of the old tag's length serves the states before and halfway.
    bool haveOldSum = false;
    auto oldSum = [&]() -> Outcome {
        if (!haveOldSum) {
            if (Outcome summed = journal::RegionSum(file, record.oldTagLength, &sum); !summed)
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
        if (Outcome summed = journal::RegionSum(file, record.plannedTagLength, &after); !summed)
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

Outcome RecordUndo(File& file, const std::string& path, const FileRecord& done, FileState state,
                   FileRecord* record) {
    const int64_t front = state == FileState::After ? done.plannedTagLength : done.oldTagLength;
    journal::BytesSum frontSum;
    if (Outcome read = ReadNow(file, path, front, record, &frontSum); !read) return read;
    record->plannedSize = done.size;
    record->plannedTagLength = done.oldTagLength;
    record->plannedSum = done.beforeSum;
    // In place, the end goes back first: halfway, the old end and the front
    // as it is now.
    const bool inPlace = front == done.oldTagLength;
    const int64_t size =
        record->size - (record->oldBlock ? kID3v1Size : 0) + (done.oldBlock ? kID3v1Size : 0);
    const bool endChanges = size != record->size || record->oldBlock != done.oldBlock;
    record->halfwaySize = inPlace && endChanges ? size : 0;
    record->halfwaySum =
        inPlace && endChanges ? journal::RegionSum(frontSum, TailOf(done.oldBlock), size) : 0;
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

    // Halfway, the front is still the old one.
    const int64_t front = state == FileState::After ? before.plannedTagLength : before.oldTagLength;
    // The audio lies where it lay before the run, moved by the front alone:
    // so it is found even when the run's own write at the end went wrong.
    const int64_t audio = before.size - before.oldTagLength - (before.oldBlock ? kID3v1Size : 0);
    const int64_t audioEnd = front + audio;
    if (audio < 0 || audioEnd > file.Size())
        return Outcome::Failure("it is shorter than the run left it: left as it is");
    const bool frontChanges = state == FileState::After;
    if (frontChanges && static_cast<int64_t>(oldTag.size()) != before.oldTagLength)
        return Outcome::Failure("the old tag is not at hand to put back");
    if (frontChanges && before.oldTagLength != front) {
        const uint8_t* tail = TailOf(before.oldBlock);
        return disk::ReplaceFile(file, path, oldTag.data(), oldTag.size(), front, audioEnd, tail,
                                 tail ? kID3v1Size : 0, grown, mode);
    }
    // In place: the front first, then the end.
    if (frontChanges) {
        if (Outcome written = file.WriteAt(0, oldTag.data(), oldTag.size()); !written)
            return written;
    }
    if (before.oldBlock) {
        if (Outcome written =
                file.WriteAt(audioEnd, before.oldBlock->data(), before.oldBlock->size());
            !written)
            return written;
    }
    const int64_t newSize = audioEnd + (before.oldBlock ? kID3v1Size : 0);
    if (file.Size() != newSize) {
        if (Outcome cut = file.Truncate(newSize); !cut) return cut;
    }
    if (Outcome closed = file.Close(); !closed) return closed;
    return putBackMode();
}

}  // namespace batch
