/*
 * Builds and shows the Application Error box. ApplicationErrorText assembles the text, and
 * ReportApplicationError shows it through the Desktop with a warning icon. Trap::Report passes on
 * the failure's description and line, adding the trap's own location.
 */
#include "shell/error_trap.h"

#include "shell/desktop.h"

#ifndef MARLITUNE_SUPPORT_EMAIL
#define MARLITUNE_SUPPORT_EMAIL "support@marlitune.org"
#endif

namespace shell {

QString SupportAddress() {
    return QStringLiteral(MARLITUNE_SUPPORT_EMAIL);
}

QString ApplicationErrorText(const QString& description, const QString& location, int line) {
    return description + "\r\n" + location + "at line " + QString::number(line) + "\r\r" +
           "Please email screenshot of this message to " + SupportAddress();
}

void ReportApplicationError(Desktop& desktop, const QString& description, const QString& location,
                            int line) {
    desktop.ShowMessage(ApplicationErrorText(description, location, line),
                        QStringLiteral("Application Error"), MessageIcon::Warning);
}

void Trap::Report(const std::string& description, int line) {
    ReportApplicationError(desktop_, QString::fromStdString(description), location_, line);
}

}  // namespace shell
