#include "filelist/window/add_routes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <functional>
#include <iterator>
#include <utility>

#include "filelist/folder_walk.h"
#include "filelist/window/file_list_model.h"
#include "filelist/window/native_path.h"
#include "shell/desktop.h"
#include "shell/error_trap.h"
#include "shell/event_yield.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"

namespace filelist {

namespace {

const QString kAddFilesLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton1_Click ");
const QString kAddFolderLocation =
    QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton4_Click ");
const QString kWalkLocation =
    QStringLiteral("in DorvinTitle2021/08/31.AddFolder.GetSubDirectories2016 ");
const QString kDialogTitle =
    QStringLiteral("Add File(s) - Use Ctrl & Shift to select multiple files");
const QString kDialogFilter = QStringLiteral("MP3 Files (*.mp3)");
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
const QString kFolderTitle = QStringLiteral("Please select folder:");
const QString kTooManyFiles = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");

// An answer that adds nothing from the chosen folder.
QString NoMatch(const QString& folder, const QString& pattern) {
    return QStringLiteral("No file in \"%1\" or its sub-folders matches \"%2\".")
        .arg(folder, pattern);
}

// A trap that shows nothing: the drop route reports nothing of its own.
class QuietTrap : public shell::StatementTrap {
  protected:
    void Report(const std::string&, int) override {}
};

}  // namespace

QString BrowseForFolder(shell::Desktop& desktop, const QString& title, const QString& startFolder) {
    return desktop.PickFolder(title, startFolder);
}

QString ExtensionAnswer(const QString& answer) {
    QString extension = answer.trimmed();
    // "*.mp3" and ".mp3" name the extension with what the pattern adds
    // itself; "*" alone keeps its meaning.
    if (extension.startsWith(QLatin1String("*.")))
        extension.remove(0, 2);
    else if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    return extension.trimmed();
}

int DialogResultLength(const QStringList& picked) {
    if (picked.size() == 1) return static_cast<int>(picked.first().size());
    int length = static_cast<int>(QFileInfo(picked.first()).absolutePath().size());
    // The folder, then a NUL and a name for each file.
    for (const QString& path : picked)
        length += 1 + static_cast<int>(QFileInfo(path).fileName().size());
    return length;
}

AddRoutes::AddRoutes(shell::Desktop& desktop, shell::SettingsStore& settings, FileListModel& list,
                     shell::PointerRules& pointer)
    : desktop_(desktop), settings_(settings), list_(list), pointer_(pointer) {}

void AddRoutes::PushButton1_Click() {
    shell::Trap trap(desktop_, kAddFilesLocation);
    QList<QUrl> answer;
    QStringList picked;  // as text, for the room the answer takes
    // The dialog's setup and showing are one call here.
    trap.Do(108, [&] {
        answer = desktop_.PickFiles(kDialogTitle, kDialogFilter, QString());
        for (const QUrl& url : answer) picked << url.toLocalFile();
    });
    if (!picked.isEmpty() && DialogResultLength(picked) > kDialogResultRoom) {
        desktop_.ShowMessage(kTooManyFiles, shell::AppTitle(), shell::MessageIcon::None);
        return;
    }
    if (trap.If(110, [&] { return picked.isEmpty(); })) return;
    // One file is added as the dialog gave it; of several, each path is
    // normalised.
    if (trap.If(114, [&] { return answer.size() == 1; })) {
        trap.Do(116, [&] { list_.Append(LocalPath(answer.first())); });
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& file : answer) {
        std::string path;
        trap.Do(128, [&] { path = LocalPath(file); });
        trap.Do(130, [&] { path = NormalizePath(path); });
        trap.Do(132, [&] { paths.push_back(std::move(path)); });
    }
    trap.Do(132, [&] { list_.Append(std::move(paths)); });
}

void AddRoutes::PushButton4_Click() {
    shell::Trap trap(desktop_, kAddFolderLocation);
    QString answer;
    trap.Do(100, [&] {
        answer = desktop_
                     .PromptText(kExtensionPrompt, shell::AppTitle(),
                                 settings_.Read(QStringLiteral("Extension"), QStringLiteral("mp3")))
                     .value_or(QString());
    });
    answer = ExtensionAnswer(answer);
    if (trap.If(102, [&] { return answer.isEmpty(); })) return;
    // Stored now, so that it is offered again even when the folder dialog is
    // cancelled; an answer that then adds nothing gives the old one back.
    const QString before = settings_.Read(QStringLiteral("Extension"), QStringLiteral("mp3"));
    trap.Do(104, [&] { settings_.Write(QStringLiteral("Extension"), answer); });
    QString folder;
    trap.Do(106, [&] {
        lastFolderPath_ = settings_.Read(QStringLiteral("LastFolder"), QString());
        folder = BrowseForFolder(desktop_, kFolderTitle, lastFolderPath_);
    });
    if (trap.If(108, [&] { return folder.isEmpty(); })) return;
    trap.Do(333, [&] { lastFolderPath_ = folder; });
    trap.Do(334, [&] { settings_.Write(QStringLiteral("LastFolder"), lastFolderPath_); });
    trap.Do(110, [&] { pointer_.SetBusy(true); });
    // "*" gives "*.*", and wildcards keep their meaning.
    const QString pattern = QStringLiteral("*.") + answer;
    size_t added = 0;
    if (!AddFolderTree(QFile::encodeName(folder).toStdString(),
                       QFile::encodeName(pattern).toStdString(), true, &added))
        return;
    trap.Do(132, [&] { pointer_.SetBusy(false); });
    if (added > 0) return;
    trap.Do(136, [&] {
        desktop_.ShowMessage(NoMatch(folder, pattern), shell::AppTitle(), shell::MessageIcon::None);
    });
    if (before != answer)
        trap.Do(138, [&] { settings_.Write(QStringLiteral("Extension"), before); });
}

void AddRoutes::Drop(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!IsFolder(path))
            list_.Append(path);  // as it stands: no check of any kind
        else if (!AddFolderTree(path, "*.*", false))
            return;
    }
}

bool AddRoutes::AddFolderTree(const std::string& folder, const std::string& pattern,
                              bool reportRoute, size_t* added) {
    shell::Trap routeTrap(desktop_, kAddFolderLocation);
    shell::Trap walkTrap(desktop_, kWalkLocation);
    QuietTrap quiet;
    // The walk lets the window repaint and take input as it goes; the input
    // may close the window, which ends the walk where it stands.
    const std::function<void()> events = shell::EventYield(kYieldEveryMs);
    const Yield yield = [&] {
        events();
        if (stopped_) throw shell::Interruption();
    };
    shell::StatementTrap& trap =
        reportRoute ? static_cast<shell::StatementTrap&>(routeTrap) : quiet;
    // Found files reach the list at once, then in batches: each insertion
    // has the view lay out all its rows again, and a library has a thousand
    // folders.
    std::vector<std::string> pending;
    QElapsedTimer sinceShown;
    const auto show = [&] {
        if (added) *added += pending.size();
        if (!pending.empty()) list_.Append(std::move(pending));
        pending.clear();
        sinceShown.start();
    };
    try {
        FilesInFolderTree(folder, pattern, trap, walkTrap, yield,
                          [&](std::vector<std::string> files) {
                              pending.insert(pending.end(), std::make_move_iterator(files.begin()),
                                             std::make_move_iterator(files.end()));
                              if (!sinceShown.isValid() || sinceShown.elapsed() >= kShowEveryMs)
                                  show();
                          });
    } catch (const shell::Interruption&) {
        return false;
    }
    trap.Do(128, show);
    return true;
}

}  // namespace filelist
