#pragma once

// What an operation of the engine came to: done, or not done and why, in
// words for the user. The one way a failure travels out of the engine.

#include <string>
#include <string_view>
#include <utility>

namespace disk {

class [[nodiscard]] Outcome {
  public:
    // Done.
    Outcome() = default;
    // Not done; `error` is the system's error number when a system call
    // failed.
    static Outcome Failure(std::string reason, int error = 0) {
        Outcome outcome;
        outcome.ok_ = false;
        outcome.reason_ = std::move(reason);
        outcome.error_ = error;
        return outcome;
    }
    // Not done, and the file may be left neither as it was nor as asked: a
    // write failed part-way and putting the old bytes back failed too.
    static Outcome Damage(std::string reason) {
        Outcome outcome = Failure(std::move(reason));
        outcome.damaged_ = true;
        return outcome;
    }

    explicit operator bool() const { return ok_; }
    bool Ok() const { return ok_; }
    // Empty when done.
    const std::string& Reason() const { return reason_; }
    // The errno of the system call that failed; 0 when done or when no call
    // failed.
    int Error() const { return error_; }
    bool MayHaveDamagedFile() const { return damaged_; }

  private:
    bool ok_ = true;
    bool damaged_ = false;
    int error_ = 0;
    std::string reason_;
};

// A failure of `what`, with the text of the current errno ("cannot write: No
// space left on device").
Outcome ErrnoFailure(std::string_view what);

// The failed write `failed` whose undo failed too (`undo`): the file's tag
// may be damaged, and the reason says so.
Outcome UndoFailed(const Outcome& failed, const Outcome& undo);

}  // namespace disk
