// marlitune-cli: the tag engine and the batch run from a shell. Each command
// is a small class (cli/command.h); this file registers them, parses the
// line with CLI11 and runs the command named.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/output.h"
#include "disk/replace.h"

namespace {

constexpr const char* kProgram = "marlitune-cli";

// CLI11's layout, with the usage line first and "COMMAND" for what CLI11
// calls a subcommand, as help2man and readers of a man page expect.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter() {
        label("SUBCOMMAND", "COMMAND");
        label("Positionals", "Arguments");
        column_width(26);
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::ostringstream out;
        out << make_usage(app, name) << app->get_description() << "\n"
            << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode);
        if (!app->get_footer().empty()) out << "\n" << make_footer(app);
        // CLI11 leaves two blank lines between groups of options.
        std::string text = out.str();
        for (size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    }

    // Every run names a command; the parser is not told so (main() sees to
    // it), or it would report a missing command before an unknown option.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, name);
        if (const size_t at = usage.find("[COMMAND]"); at != std::string::npos)
            usage.replace(at, 9, "COMMAND [ARGUMENTS]...");
        return usage;
    }

    // "-h, --help", where CLI11 writes "-h,--help".
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        for (size_t at = 0; (at = name.find(',', at)) != std::string::npos; at += 2)
            name.insert(at + 1, " ");
        return name;
    }

    // "PATH...", where CLI11 writes "PATH TEXT ... REQUIRED".
    std::string make_option_opts(const CLI::Option* option) const override {
        if (!option->get_positional()) return CLI::Formatter::make_option_opts(option);
        return option->get_items_expected_max() > 1 ? "..." : "";
    }
};

// Reports a usage error, of `command` when one was named.
int ReportUsageError(const std::string& message, const std::string& command = "") {
    const std::string named = command.empty() ? "" : command + " ";
    std::cerr << kProgram << ": " << (command.empty() ? "" : command + ": ") << message << "\n"
              << "Try '" << kProgram << " " << named << "--help'.\n";
    return cli::kExitUsage;
}

// The layout and help option every parser shares.
void Describe(CLI::App& app) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "print this help and exit");
}

// The option of `app` that `arg` names ("--title", "-0"), when it takes a value.
const CLI::Option* ValuedOption(const CLI::App& app, const std::string& arg) {
    const CLI::Option* option = app.get_option_no_throw(arg);
    return option && !option->get_positional() && option->get_items_expected_max() > 0 ? option
                                                                                       : nullptr;
}

// CLI11 reads "--title=" as "--title" without a value, and so takes the next
// argument for it: the first path would become the title. An option given
// an empty value after "=" is given it apart ("--title" ""), so that it
// holds the empty value and takes nothing else.
std::vector<std::string> EmptyValuesApart(const CLI::App& app, std::vector<std::string> args) {
    std::vector<std::string> apart;
    apart.reserve(args.size());
    bool valueNext = false;  // the argument is the value of the option before it
    for (size_t i = 0; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (arg == "--" && !valueNext) {
            apart.insert(apart.end(), std::make_move_iterator(args.begin() + i),
                         std::make_move_iterator(args.end()));
            break;
        }
        const bool isValue = valueNext;
        valueNext = false;
        if (!isValue && arg.starts_with('-')) {
            if (arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=') &&
                ValuedOption(app, arg.substr(0, arg.size() - 1))) {
                arg.pop_back();
                apart.push_back(std::move(arg));
                apart.emplace_back();
                continue;
            }
            valueNext = arg.find('=') == std::string::npos && ValuedOption(app, arg);
        }
        apart.push_back(std::move(arg));
    }
    return apart;
}

// Reads `args` into `app`. Returns the exit status when nothing is left to
// run: help or version printed, or a usage error of `command` reported.
std::optional<int> Parse(CLI::App& app, std::vector<std::string> args, const std::string& command) {
    args = EmptyValuesApart(app, std::move(args));
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        // Not app.help(), which after "--help show" would describe the empty
        // entry "show" of the program's list of commands.
        cli::WriteOut(
            app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal));
        return cli::kExitOk;
    } catch (const CLI::CallForVersion& version) {
        cli::WriteOut(std::string(version.what()) + "\n");
        return cli::kExitOk;
    } catch (const CLI::ParseError& error) {
        return ReportUsageError(error.what(), command);
    }
    return std::nullopt;
}

// Runs `command` with the arguments that follow its name. It has a parser of
// its own, not a CLI11 subcommand: CLI11 2.1 hands a "--" met in a
// subcommand back to its parent, which then refuses the paths after it.
int RunCommand(cli::Command& command, const std::vector<std::string>& args) {
    const std::string name(command.Name());
    std::string description(command.Summary());
    if (!description.empty())
        description[0] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
    CLI::App app(description + ".", std::string(kProgram) + " " + name);
    Describe(app);
    command.Define(app);
    if (const std::optional<int> status = Parse(app, args, name)) return *status;
    try {
        return command.Run();
    } catch (const cli::UsageError& error) {
        return ReportUsageError(error.what(), name);
    } catch (const cli::CommandFailure& failure) {
        std::cerr << kProgram << ": " << name << ": " << failure.what() << "\n";
        return cli::kExitFailed;
    }
}

// The program's own options (--help with the list of commands, --version).
int RunProgramOptions(const std::vector<std::unique_ptr<cli::Command>>& commands,
                      const std::vector<std::string>& args) {
    CLI::App app("Writes the same ID3 tag values into many MP3 files.", kProgram);
    Describe(app);
    app.set_version_flag("--version", std::string(kProgram) + " " + MARLITUNE_VERSION,
                         "print the program's version and exit");
    for (const auto& command : commands)
        app.add_subcommand(std::string(command->Name()), std::string(command->Summary()))
            ->group("Commands");
    app.footer("Run 'marlitune-cli COMMAND --help' for the options of a command.");
    if (const std::optional<int> status = Parse(app, args, "")) return *status;
    return ReportUsageError("no command given");
}

int Main(std::vector<std::string> args) {
    std::vector<std::unique_ptr<cli::Command>> commands;
    // One line per command; the program's help lists them in this order.
    commands.push_back(cli::MakeShowCommand());
    commands.push_back(cli::MakeApplyCommand());
    commands.push_back(cli::MakeListCommand());
    commands.push_back(cli::MakeRunsCommand());
    commands.push_back(cli::MakeUndoCommand());
    commands.push_back(cli::MakeRedoCommand());

    if (args.empty()) return ReportUsageError("no command given");
    for (const auto& command : commands)
        if (command->Name() == args[0]) return RunCommand(*command, {args.begin() + 1, args.end()});
    // "help" was a command before it was an option.
    if (args[0] == "help") args[0] = "--help";
    if (!args[0].starts_with('-')) return ReportUsageError("unknown command " + args[0]);
    return RunProgramOptions(commands, args);
}

}  // namespace

int main(int argc, char** argv) {
    disk::RaiseOpenFilesLimit();
    const int status = Main({argv + 1, argv + argc});
    // Output that could not be written is a failure, whatever the command did.
    if (std::string reason; !cli::FlushOut(reason)) {
        std::cerr << kProgram << ": cannot write the output: " << reason << "\n";
        return status == cli::kExitOk ? cli::kExitFailed : status;
    }
    return status;
}
