#pragma once

// The one way the main operations deal with failures: a failing statement
// shows the "Application Error" box naming the failure, the operation and
// the last numbered line, and the operation goes on with its next statement.

#include <QString>
#include <functional>
#include <stdexcept>

namespace app {

class Desktop;

// A failure raised by the program itself; its text is the description shown.
class TrapError : public std::runtime_error {
public:
    explicit TrapError(const QString& description)
        : std::runtime_error(description.toStdString()) {}
};

// The address named in the error box (a build setting).
QString SupportAddress();

// The error box's text: description, CR LF, location, "at line " and the
// number, CR CR, the request to send a screenshot.
QString ApplicationErrorText(const QString& description, const QString& location, int line);
void ReportApplicationError(Desktop& desktop, const QString& description, const QString& location,
                            int line);

class Trap {
public:
    Trap(Desktop& desktop, QString location) : desktop_(desktop), location_(std::move(location)) {}

    // Runs one statement; a `line` above 0 is its number (0: the statement
    // has none of its own and a failure reports the last number).
    void Do(int line, const std::function<void()>& statement);
    // The test of a condition. A failing test is reported and counts as
    // true, so the body under it runs.
    bool If(int line, const std::function<bool()>& test);

    int LastLine() const { return lastLine_; }
    const QString& Location() const { return location_; }

private:
    void Report(const QString& description);

    Desktop& desktop_;
    QString location_;
    int lastLine_ = 0;
};

}  // namespace app
