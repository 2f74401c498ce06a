#pragma once

// One run at a time per user: a lock on a file in the journal folder, held
// for the whole run and let go when the process ends, however it ends.

#include <string>

#include "disk/outcome.h"

namespace journal {

class RunLock {
  public:
    RunLock() = default;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    // Takes the lock if no other run holds it; `*busy` says whether one did.
    disk::Outcome TryAcquire(const std::string& folder, bool* busy);
    void Release();
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace journal
