#pragma once

// The window's trap: a failing statement of a main operation shows the
// "Application Error" box naming the failure, the operation and the last
// numbered line, and the operation goes on with its next statement.

#include <QString>
#include <stdexcept>

#include "shell/statement_trap.h"

namespace shell {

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

class Trap : public StatementTrap {
  public:
    Trap(Desktop& desktop, QString location) : desktop_(desktop), location_(std::move(location)) {}
    const QString& Location() const { return location_; }

  protected:
    void Report(const std::string& description, int line) override;

  private:
    Desktop& desktop_;
    QString location_;
};

}  // namespace shell
