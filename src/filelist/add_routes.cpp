/*
 * Handles the three ways entries reach the file list: the file dialog, the extension-and-folder
 * prompts, and a drop. Each step of the two button routes runs through a shell::Trap built with
 * the route's location text and a statement number. Folders go to AddFolderTree, which walks the
 * tree and streams each folder's matching files into FileListModel::Append as the walk reaches it,
 * yielding to the event loop as it goes. Paths cross to the walk functions as native byte strings
 * through QFile::encodeName and QFile::decodeName.
 */
#include "filelist/add_routes.h"

#include <QFile>
#include <QFileInfo>

#include "filelist/file_list_model.h"
#include "filelist/folder_walk.h"
#include "shell/desktop.h"
#include "shell/error_trap.h"
#include "shell/event_yield.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"

namespace filelist {

namespace {

// Location texts for the traps, one per route plus one for the walk.
const QString kAddFilesLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton1_Click ");
const QString kAddFolderLocation =
    QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton4_Click ");
const QString kWalkLocation =
    QStringLiteral("in DorvinTitle2021/08/31.AddFolder.GetSubDirectories2016 ");
const QString kDialogTitle =
    QStringLiteral("Add File(s) - Use Ctrl & Shift to select multiple files");
// The dialog offers only .mp3 files.
const QString kDialogFilter = QStringLiteral("MP3 Files (*.mp3)");
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
const QString kFolderTitle = QStringLiteral("Please select folder:");
// Shown when the picked files measure more than kDialogResultRoom.
const QString kTooManyFiles = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");

// A trap that shows nothing: the drop route reports nothing of its own.
class QuietTrap : public shell::StatementTrap {
  protected:
    void Report(const std::string&, int) override {}
};

// The walk functions work in bytes, so names cross in the file system's own encoding and come back
// unchanged.
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
QString FromNative(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

QString BrowseForFolder(shell::Desktop& desktop, const QString& title, const QString& startFolder) {
    return desktop.PickFolder(title, startFolder);
}

// Measures the pick as one result string. One file counts its full path; several count the folder
// once, plus a NUL and a name per file. For "/m/a.mp3" and "/m/bc.mp3": 2 + (1 + 5) + (1 + 6) =
// 15.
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
    QStringList picked;
    // The dialog's setup and showing are one call here.
    trap.Do(108, [&] { picked = desktop_.PickFiles(kDialogTitle, kDialogFilter, QString()); });
    // Checked before anything is added: an oversized pick is refused with a message, and the list
    // is left as it was.
    if (!picked.isEmpty() && DialogResultLength(picked) > kDialogResultRoom) {
        desktop_.ShowMessage(kTooManyFiles, shell::AppTitle(), shell::MessageIcon::None);
        return;
    }
    // A cancelled dialog gives an empty list and ends the route.
    if (trap.If(110, [&] { return picked.isEmpty(); })) return;
    // One file is added as the dialog gave it; several come as a folder and
    // names, joined and normalised.
    if (trap.If(114, [&] { return picked.size() == 1; })) {
        trap.Do(116, [&] { list_.Append(picked.first()); });
        return;
    }
    QStringList paths;
    // Each path is rebuilt from its folder and name, then NormalizePath turns doubled slashes into
    // single ones, so "/m//a.mp3" becomes "/m/a.mp3".
    for (const QString& file : picked) {
        QString path;
        trap.Do(128,
                [&] { path = QFileInfo(file).absolutePath() + "/" + QFileInfo(file).fileName(); });
        trap.Do(130, [&] { path = FromNative(NormalizePath(Native(path))); });
        trap.Do(132, [&] { paths << path; });
    }
    // All files go in one Append call, so the model announces them as a single insertion of rows.
    trap.Do(132, [&] { list_.Append(paths); });
}

void AddRoutes::PushButton4_Click() {
    shell::Trap trap(desktop_, kAddFolderLocation);
    QString answer;
    // The prompt starts from the saved extension, or "mp3" if none is saved. A cancelled prompt
    // gives no value, which becomes empty and ends the route.
    trap.Do(100, [&] {
        answer = desktop_
                     .PromptText(kExtensionPrompt, shell::AppTitle(),
                                 settings_.Read(QStringLiteral("Extension"), QStringLiteral("mp3")))
                     .value_or(QString());
    });
    if (trap.If(102, [&] { return answer.isEmpty(); })) return;
    // Saved before the folder is picked, so the extension is kept even if the folder picker is
    // cancelled.
    trap.Do(104, [&] { settings_.Write(QStringLiteral("Extension"), answer); });
    QString folder;
    trap.Do(106, [&] {
        // The folder picker opens at the last folder saved in settings. A new pick replaces it in
        // both the member and the settings.
        lastFolderPath_ = settings_.Read(QStringLiteral("LastFolder"), QString());
        folder = BrowseForFolder(desktop_, kFolderTitle, lastFolderPath_);
    });
    if (trap.If(108, [&] { return folder.isEmpty(); })) return;
    trap.Do(333, [&] { lastFolderPath_ = folder; });
    trap.Do(334, [&] { settings_.Write(QStringLiteral("LastFolder"), lastFolderPath_); });
    // The pointer shows busy for the length of the walk.
    trap.Do(110, [&] { pointer_.SetBusy(true); });
    // The answer is used as typed: "*" gives "*.*", and wildcards keep their meaning.
    AddFolderTree(folder, "*." + answer, true);
    // Clears the busy pointer that was set before the walk.
    trap.Do(132, [&] { pointer_.SetBusy(false); });
}

void AddRoutes::Drop(const QStringList& paths) {
    for (const QString& path : paths) {
        // A dropped folder gets "*.*", which matches every name, and is walked under the quiet
        // trap.
        if (IsFolder(Native(path)))
            AddFolderTree(path, QStringLiteral("*.*"), false);
        else
            list_.Append(path);  // as it stands: no check of any kind
    }
}

// The route's own steps report through routeTrap only when `reportRoute` is set; the walk's steps
// always go through walkTrap.
void AddRoutes::AddFolderTree(const QString& folder, const QString& pattern, bool reportRoute) {
    shell::Trap routeTrap(desktop_, kAddFolderLocation);
    shell::Trap walkTrap(desktop_, kWalkLocation);
    QuietTrap quiet;
    // The walk lets the window repaint and take input as it goes.
    const Yield yield = shell::EventYield(kYieldEveryMs);
    FilesInFolderTree(Native(folder), Native(pattern),
                      reportRoute ? static_cast<shell::StatementTrap&>(routeTrap) : quiet, walkTrap,
                      yield, [&](std::vector<std::string> files) {
                          // Each batch is one folder's files, converted back and appended as one
                          // insertion.
                          QStringList entries;
                          entries.reserve(static_cast<qsizetype>(files.size()));
                          for (const std::string& file : files) entries << FromNative(file);
                          list_.Append(entries);
                      });
}

}  // namespace filelist
