#pragma once

// The sample files installed in "Samples" beside the program: their paths are
// recorded, scrambled, under "Snapshot" while none are recorded, and the
// sample button adds the recorded files that still exist to the file list.

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "samples/scramble.h"

namespace shell {
class Desktop;
class SettingsStore;
}  // namespace shell

namespace samples {

// What the sample button needs of the file list: its entries' paths (the
// file system's bytes) and a way to append one.
class EntryList {
  public:
    virtual ~EntryList() = default;
    virtual int Count() const = 0;
    virtual std::string PathAt(int row) const = 0;
    virtual void Append(const std::string& path) = 0;
};

// Fixed, because the list is scrambled and unscrambled on different runs.
inline constexpr std::string_view kScrambleKey = "quillfen";
// Put into both comment boxes by the sample button, to show a value to write.
inline constexpr std::string_view kDemoComment = "My New Collection";

// Stores the paths of the files in programFolder + "/Samples" (every file,
// hidden ones too, no sub-folders, in name order) joined by "|" and
// scrambled, under "Snapshot"; "" when there are none. A failure to store
// throws, for the caller's trap.
void RecordSampleList(shell::SettingsStore& store, const QString& programFolder,
                      const std::function<void()>& yield = {});

// True when some entry of `list` is exactly `path` (byte for byte).
bool ListContainsPath(const EntryList& list, const std::string& path);

// Appends each recorded path that exists and is not listed yet, in recorded
// order, then always offers to open the sample folder.
void AddSampleFiles(EntryList& list, shell::SettingsStore& store, shell::Desktop& desktop,
                    const QString& programFolder, const std::function<void()>& yield = {});

}  // namespace samples
