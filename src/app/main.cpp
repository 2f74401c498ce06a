// marlitune: the main window.

#include <QApplication>

#include "app/form1.h"
#include "app/startup.h"
#include "disk/replace.h"
#include "shell/desktop.h"
#include "shell/settings_store.h"

// Raises the open-files limit first, then sets up the Qt application's name, desktop file name and
// resources. It builds the desktop, the settings store and the main window, hands the window to
// the desktop, and runs Form_Load. Only then is the window shown at its first size and the event
// loop entered.
int main(int argc, char** argv) {
    disk::RaiseOpenFilesLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlitune"));
    QApplication::setDesktopFileName(QStringLiteral("org.marlitune.Marlitune"));
    Q_INIT_RESOURCE(app_resources);

    shell::QtDesktop desktop;
    shell::SettingsStore settings(shell::SettingsStore::DefaultPath());
    app::Form1 window({desktop, settings, QApplication::applicationDirPath()});
    desktop.SetWindow(&window);
    window.Form_Load();
    app::ShowAtFirstSize(window);
    return application.exec();
}
