// The window's "Add All MP3 File(s) In Folder" on a big folder tree, on the
// offscreen platform: how long the walk takes, the longest time the window
// went without handling its events meanwhile, and what the list then costs to
// select in, reorder and clear. Prints one JSON object.
//
//   window_add_folder FOLDER [EXTENSION]

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "app/form1.h"
#include "filelist/window/add_routes.h"
#include "filelist/window/file_list_model.h"
#include "filelist/window/file_list_view.h"
#include "shell/desktop.h"
#include "shell/settings_store.h"

namespace {

// Answers the prompt and the folder dialog; nothing else is asked.
class BenchDesktop : public shell::Desktop {
  public:
    BenchDesktop(QString folder, QString extension)
        : folder_(std::move(folder)), extension_(std::move(extension)) {}
    void ShowMessage(const QString& text, const QString&, shell::MessageIcon) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    bool AskYesNo(const QString&, const QString&, bool, shell::MessageIcon) override {
        return false;
    }
    std::optional<QString> PromptText(const QString&, const QString&, const QString&) override {
        return extension_;
    }
    QList<QUrl> PickFiles(const QString&, const QString&, const QString&) override { return {}; }
    QString PickFolder(const QString&, const QString&) override { return folder_; }
    bool OpenExternally(const QUrl&) override { return true; }
    int DrawOneToHundred() override { return 1; }

  private:
    QString folder_, extension_;
};

double Ms(QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_add_folder FOLDER [EXTENSION]\n");
        return 2;
    }
    QTemporaryDir home;
    BenchDesktop desktop(QString::fromLocal8Bit(argv[1]),
                         argc > 2 ? QString::fromLocal8Bit(argv[2]) : "mp3");
    shell::SettingsStore settings(home.filePath("settings.ini"));
    app::Form1 window({desktop, settings, home.path()});
    window.Form_Load();
    window.resize(800, 640);
    window.show();
    QApplication::processEvents();

    // A timer that should fire every millisecond: the longest gap between
    // two firings is the longest time the window could not react.
    QElapsedTimer sinceTick;
    double longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, Ms(sinceTick));
        sinceTick.restart();
    });
    ticker.start(1);

    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    window.Routes().PushButton4_Click();
    const double addMs = Ms(timer);
    longestGap = std::max(longestGap, Ms(sinceTick));
    ticker.stop();

    auto* view = window.findChild<filelist::FileListView*>("ListView1");
    filelist::FileListModel& list = window.List();
    const int entries = list.Count();

    timer.restart();
    view->SelectRow(entries - 1);
    view->scrollTo(list.index(entries - 1, 0));
    QApplication::processEvents();
    const double selectLastMs = Ms(timer);

    timer.restart();
    for (int i = 0; i + 1 < entries && i < 1000; ++i) list.SwapTexts(i, i + 1);
    QApplication::processEvents();
    const double reorderMs = Ms(timer);

    timer.restart();
    window.PushButton2_Click();
    QApplication::processEvents();
    const double clearMs = Ms(timer);

    std::printf(
        "{\"entries\": %d, \"add_ms\": %.1f, \"longest_gap_ms\": %.1f, \"select_last_ms\": %.2f, "
        "\"reorder_1000_ms\": %.2f, \"clear_ms\": %.2f}\n",
        entries, addMs, longestGap, selectLastMs, reorderMs, clearMs);
    return 0;
}
