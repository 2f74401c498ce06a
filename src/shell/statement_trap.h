#pragma once

// The statement-by-statement trap of the main operations, without any user
// interface: a failing statement is reported with the number of the last
// numbered line, and the operation goes on with its next statement. The
// window reports through the "Application Error" box (error_trap.h); the
// command line prints the report.

#include <functional>
#include <string>

namespace shell {

// Ends a trapped operation at once, past every trap: thrown when the window
// closes in the middle of long work, which then must not go on unseen.
struct Interruption {};

class StatementTrap {
  public:
    virtual ~StatementTrap() = default;

    // Runs one statement; a `line` above 0 is its number (0: the statement
    // has none of its own and a failure reports the last number).
    void Do(int line, const std::function<void()>& statement);
    // The test of a condition. A failing test is reported and counts as
    // true, so the body under it runs.
    bool If(int line, const std::function<bool()>& test);

    int LastLine() const { return lastLine_; }

  protected:
    virtual void Report(const std::string& description, int line) = 0;

  private:
    int lastLine_ = 0;
};

}  // namespace shell
