#include "batch/leftovers.h"

#include "disk/replace.h"
#include "journal/folder.h"
#include "journal/records.h"

namespace batch {

void RemoveLeftovers(const std::string& folder) {
    for (const std::string& path : journal::ListJournals(folder)) {
        // A run that ended renamed or removed every new file it made.
        bool ended = false;
        if (!journal::HasEnd(path, &ended) || ended) continue;
        journal::Journal journal;
        if (!journal::ReadJournal(path, &journal, journal::Read::Summary)) continue;
        for (const journal::NewFileRecord& made : journal.newFiles)
            disk::RemoveAbandoned(made.name);
    }
}

}  // namespace batch
