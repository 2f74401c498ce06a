/*
 * Runs each trapped statement or condition test inside a catch-all guard that lets Interruption
 * pass. It records every positive line number it is given, and passes any other failure's text,
 * with the latest recorded number, to the subclass's Report.
 */
#include "shell/statement_trap.h"

#include <exception>

namespace shell {

namespace {

// Runs `body`; on failure returns false with the failure's description.
template <typename Body>
bool Guarded(Body&& body, std::string& description) {
    try {
        body();
        return true;
    } catch (const Interruption&) {
        // Rethrown so that an Interruption escapes every enclosing trap instead of being reported.
        throw;
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        description = "Unknown error";
    }
    return false;
}

}  // namespace

void StatementTrap::Do(int line, const std::function<void()>& statement) {
    if (line > 0) lastLine_ = line;
    std::string description;
    if (!Guarded(statement, description)) Report(description, lastLine_);
}

bool StatementTrap::If(int line, const std::function<bool()>& test) {
    if (line > 0) lastLine_ = line;
    bool result = true;
    std::string description;
    if (!Guarded([&] { result = test(); }, description)) {
        Report(description, lastLine_);
        return true;
    }
    return result;
}

}  // namespace shell
