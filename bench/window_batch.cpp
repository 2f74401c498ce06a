// The window's "Start Changing All MP3s" over the files of a folder, on the
// offscreen platform: the real handler with the seven fields typed into both
// frames, as `marlitune-cli apply` gets them on the command line. Prints the
// run's wall time in milliseconds as JSON, and the longest time the window
// left its events waiting during the run (a timer asks every 10 ms).
//
//   window_batch FOLDER

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/form1.h"
#include "batch/window/batch_button.h"
#include "filelist/window/add_routes.h"
#include "filelist/window/file_list_model.h"
#include "shell/desktop.h"
#include "shell/settings_store.h"

namespace {

// Answers the folder route's questions; the closing message is printed.
class BenchDesktop : public shell::Desktop {
  public:
    explicit BenchDesktop(QString folder) : folder_(std::move(folder)) {}
    void ShowMessage(const QString& text, const QString&, shell::MessageIcon) override {
        message = text;
    }
    bool AskYesNo(const QString&, const QString&, bool, shell::MessageIcon) override {
        return false;
    }
    std::optional<QString> PromptText(const QString&, const QString&, const QString&) override {
        return QStringLiteral("mp3");
    }
    QList<QUrl> PickFiles(const QString&, const QString&, const QString&) override { return {}; }
    QString PickFolder(const QString&, const QString&) override { return folder_; }
    bool OpenExternally(const QUrl&) override { return true; }
    int DrawOneToHundred() override { return 1; }
    QString message;

  private:
    QString folder_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_batch FOLDER\n");
        return 2;
    }
    QTemporaryDir home;
    BenchDesktop desktop(QString::fromLocal8Bit(argv[1]));
    shell::SettingsStore settings(home.filePath("settings.ini"));
    app::Form1 window({desktop, settings, home.path()});
    window.Form_Load();
    window.show();
    window.Routes().PushButton4_Click();

    // The values the peer benchmark writes.
    const std::pair<const char*, const char*> fields[] = {
        {"Title", "Bench Title"}, {"Artist", "Bench Artist"},
        {"Album", "Bench Album"}, {"TNR", "7"},
        {"Year", "2024"},         {"Comment", "bench"}};
    for (const char* prefix : {"v1", "v2"}) {
        for (const auto& [box, value] : fields)
            window.findChild<QLineEdit*>(QString::fromLatin1(prefix) + box)->setText(value);
        window.findChild<QComboBox*>(QString::fromLatin1(prefix) + "Genre")->setCurrentText("Rock");
    }

    QElapsedTimer sinceBeat;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceBeat.restart()); });
    QElapsedTimer timer;
    beat.start();
    sinceBeat.start();
    timer.start();
    window.PushButton3_Click();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    longest = std::max(longest, sinceBeat.elapsed());
    std::printf(
        "{\"files\": %d, \"run_ms\": %.1f, \"longest_unanswered_ms\": %lld, \"message\": \"%s\"}\n",
        window.List().Count(), ms, static_cast<long long>(longest),
        qPrintable(desktop.message.left(40).replace('\n', ' ')));
    return desktop.message == QStringLiteral("Done.") ? 0 : 1;
}
