#pragma once

// The main window: it holds the controls and wires them to the classes that
// do the work; it has no format or file-system logic of its own.

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "filelist/window/tag_boxes.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace batch {
struct FileFailure;
class BatchButton;
class VersionBoxes;
}  // namespace batch

namespace filelist {
class AddRoutes;
class CoverView;
class FileListModel;
class FileListView;
class ListCount;
}  // namespace filelist

namespace shell {
class Desktop;
class PointerRules;
class SettingsStore;
}  // namespace shell

namespace app {

class CheckFrame;

class Form1 : public QWidget {
  public:
    struct Context {
        shell::Desktop& desktop;
        shell::SettingsStore& settings;
        QString programFolder;           // where the optional files are looked up
        std::string journalFolder = {};  // the run journals; empty: the user's
    };

    explicit Form1(const Context& context, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence, run once before the window is first shown.
    void Form_Load();

    shell::PointerRules& Pointer() { return *pointer_; }
    filelist::FileListModel& List() { return *listModel_; }
    filelist::AddRoutes& Routes() { return *routes_; }

    // "Clear List": empties the list unless the window is busy.
    void PushButton2_Click();
    // A click on the list shows the selected file's tags in the boxes.
    void ShowSelectedTags();
    // "Start Changing All MP3s".
    void PushButton3_Click();
    // Ctrl+Z outside a text box with typing to undo: take back the last run.
    void UndoLastRun();
    // Ctrl+Shift+Z or Ctrl+Y outside a text box with typing to redo: apply
    // the last run taken back again.
    void RedoLastRun();
    // "Load Sample/Example Files".
    void PushButton5_Click();
    batch::BatchButton& Batch() { return *batch_; }

  protected:
    // Form_Unload: closing the window ends the program at once; during a
    // run, once the user agrees to stop it.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void BuildButtons();
    // Fills one version's frame with its rows of boxes; returns its check box
    // and boxes in reading order. `genre` receives the genre's list.
    QList<QWidget*> FillFrame(CheckFrame* frame, bool v1, filelist::TagBoxes& boxes,
                              QComboBox** genre);
    void BuildProgressBar();
    void LayOut();
    void MarkNotWritten(const std::vector<batch::FileFailure>& failures);

    Context context_;
    shell::PointerRules* pointer_ = nullptr;
    batch::VersionBoxes* versions_ = nullptr;
    std::unique_ptr<filelist::AddRoutes> routes_;
    std::unique_ptr<batch::BatchButton> batch_;

    filelist::FileListView* ListView1 = nullptr;
    filelist::FileListModel* listModel_ = nullptr;
    filelist::ListCount* listCount_ = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton5 = nullptr;
    CheckFrame* Frame1 = nullptr;
    CheckFrame* Frame2 = nullptr;
    QCheckBox* chkv1 = nullptr;
    QCheckBox* chkv2 = nullptr;
    QCheckBox* chkKeep = nullptr;  // keep the old tags' other frames
    QComboBox* v1Genre = nullptr;
    QComboBox* v2Genre = nullptr;
    filelist::TagBoxes v1Boxes_;
    filelist::TagBoxes v2Boxes_;
    filelist::CoverView* v2Cover = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
};

}  // namespace app
