/*
 * Builds the "Application Error" text and shows it through the desktop with a warning icon. Trap
 * runs each statement inside Guarded, which catches any exception and turns it into a description.
 * Trap remembers the last positive line number and reports a failure with its location and that
 * line, then lets the caller go on.
 */
#include "error_trap.h"

#include <exception>

#include "desktop.h"

#ifndef MARLITUNE_SUPPORT_EMAIL
#define MARLITUNE_SUPPORT_EMAIL "support@marlitune.org"
#endif

namespace app {

QString SupportAddress() { return QStringLiteral(MARLITUNE_SUPPORT_EMAIL); }

QString ApplicationErrorText(const QString& description, const QString& location, int line) {
    // The location is joined straight to "at line ", so it must end with its own space.
    return description + "\r\n" + location + "at line " + QString::number(line) + "\r\r" +
           "Please email screenshot of this message to " + SupportAddress();
}

void ReportApplicationError(Desktop& desktop, const QString& description, const QString& location,
                            int line) {
    desktop.ShowMessage(ApplicationErrorText(description, location, line),
                        QStringLiteral("Application Error"), MessageIcon::Warning);
}

namespace {

// Runs `body`; on failure returns the failure's description.
template <typename Body>
bool Guarded(Body&& body, QString& description) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        description = QString::fromStdString(e.what());
    } catch (...) {
        // Throws that are not std::exception carry no text of their own.
        description = QStringLiteral("Unknown error");
    }
    return false;
}

}  // namespace

void Trap::Report(const QString& description) {
    ReportApplicationError(desktop_, description, location_, lastLine_);
}

void Trap::Do(int line, const std::function<void()>& statement) {
    if (line > 0) lastLine_ = line;
    QString description;
    if (!Guarded(statement, description)) Report(description);
}

bool Trap::If(int line, const std::function<bool()>& test) {
    if (line > 0) lastLine_ = line;
    bool result = true;
    QString description;
    if (!Guarded([&] { result = test(); }, description)) {
        Report(description);
        // A failing test yields true, so the guarded body still runs.
        return true;
    }
    return result;
}

}  // namespace app
