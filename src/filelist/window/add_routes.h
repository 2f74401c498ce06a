#pragma once

// The ways of appending entries to the file list: files picked in a dialog,
// the files of a whole folder tree, and files and folders dropped from a
// file manager. Each only appends; none removes, sorts or skips duplicates.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QWidget;

namespace shell {
class Desktop;
class PointerRules;
class SettingsStore;
}  // namespace shell

namespace filelist {

class FileListModel;

// The folder dialog, opening on `startFolder`; "" when cancelled.
QString BrowseForFolder(shell::Desktop& desktop, const QString& title, const QString& startFolder);

// The extension prompt's answer as the pattern's extension: "mp3", ".mp3",
// "*.mp3" (blanks around any of them) all give "mp3"; "*" stays "*".
QString ExtensionAnswer(const QString& answer);

// The open-file dialog's answer as one text, as long as the dialog would
// need room for it: a single path, or the folder followed by each name, the
// parts separated by NUL characters.
int DialogResultLength(const QStringList& picked);

class AddRoutes {
  public:
    AddRoutes(shell::Desktop& desktop, shell::SettingsStore& settings, FileListModel& list,
              shell::PointerRules& pointer);

    // "Add MP3 File(s)".
    void PushButton1_Click();
    // "Add All MP3 File(s) In Folder".
    void PushButton4_Click();
    // Paths dropped on the list (the file system's bytes): folders add every
    // file of their tree.
    void Drop(const std::vector<std::string>& paths);
    // The window is closing: a walk in progress ends at its next step, and
    // adds nothing more.
    void Stop() { stopped_ = true; }

    const QString& LastFolderPath() const { return lastFolderPath_; }

    // Room the open-file dialog has for its answer.
    static constexpr int kDialogResultRoom = 30000;

  private:
    // Appends the files of a folder tree, folder by folder, counting them
    // into `added`; false when the window closed meanwhile.
    bool AddFolderTree(const std::string& folder, const std::string& pattern, bool reportRoute,
                       size_t* added = nullptr);

    // How often a long walk lets the window handle its events.
    static constexpr int kYieldEveryMs = 10;
    // Found files are put into the list at most this often.
    static constexpr int kShowEveryMs = 100;

    shell::Desktop& desktop_;
    shell::SettingsStore& settings_;
    FileListModel& list_;
    shell::PointerRules& pointer_;
    QString lastFolderPath_;
    bool stopped_ = false;
};

}  // namespace filelist
