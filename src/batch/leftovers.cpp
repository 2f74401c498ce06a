#include "batch/leftovers.h"

#include "disk/replace.h"
#include "journal/folder.h"
#include "journal/records.h"

namespace batch {

void RemoveLeftovers(const std::string& folder) {
    for (const std::string& path : journal::ListJournals(folder)) {
        journal::Journal journal;
        // A run that ended renamed or removed every new file it made.
        if (!journal::ReadJournal(path, &journal, journal::Read::Summary) || journal.end) continue;
        for (const journal::NewFileRecord& made : journal.newFiles)
            disk::RemoveAbandoned(made.name);
    }
}

}  // namespace batch
