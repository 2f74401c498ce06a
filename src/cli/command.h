#pragma once

// One command of marlitune-cli: its name, its line in the program's help,
// its options and what it does. The parser (CLI11) reads the options into the
// command's own members; main() registers each command with one line and runs
// the one that was named.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Exit statuses shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // some file could not be read or written, or output was lost
constexpr int kExitUsage = 2;

// A command line that parsed but asks for something the command refuses
// (exit 2, like a parse error).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What stops a command before it changes anything, other than its line:
// standard input that cannot be read (exit 1).
class CommandFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Command {
  public:
    virtual ~Command() = default;

    virtual std::string_view Name() const = 0;
    // One line for the program's list of commands.
    virtual std::string_view Summary() const = 0;
    // Declares the options and arguments on the command's own parser, with
    // the help text around them.
    virtual void Define(CLI::App& app) = 0;
    // Runs the command once its options are read; returns the exit status.
    // Throws UsageError or CommandFailure before changing anything.
    virtual int Run() = 0;
};

std::unique_ptr<Command> MakeShowCommand();
std::unique_ptr<Command> MakeApplyCommand();
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeRunsCommand();
std::unique_ptr<Command> MakeUndoCommand();
std::unique_ptr<Command> MakeRedoCommand();

}  // namespace cli
