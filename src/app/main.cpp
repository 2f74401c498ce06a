// marlitune: the main window.

#include <QApplication>

#include "app/form1.h"
#include "shell/desktop.h"
#include "shell/settings_store.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlitune"));
    QApplication::setDesktopFileName(QStringLiteral("org.marlitune.Marlitune"));
    Q_INIT_RESOURCE(app_resources);

    shell::QtDesktop desktop;
    shell::SettingsStore settings(shell::SettingsStore::DefaultPath());
    app::Form1 window({desktop, settings, QApplication::applicationDirPath()});
    desktop.SetWindow(&window);
    window.Form_Load();
    window.resize(window.sizeHint().expandedTo(QSize(760, 640)));
    window.show();
    return application.exec();
}
