#include "app/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/check_frame.h"
#include "app/startup.h"
#include "batch/window/batch_button.h"
#include "batch/window/run_shortcuts.h"
#include "batch/window/version_boxes.h"
#include "filelist/window/add_routes.h"
#include "filelist/window/cover_view.h"
#include "filelist/window/file_list_model.h"
#include "filelist/window/file_list_view.h"
#include "filelist/window/list_count.h"
#include "id3/genres.h"
#include "samples/sample_list.h"
#include "shell/error_trap.h"
#include "shell/event_yield.h"
#include "shell/path_exists.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"

namespace app {

namespace {

const QString kLoadLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.Form_Load ");
// The list's column is 7000 twips wide: 15 twips make a pixel at 96 dpi.
constexpr int kColumnTwips = 7000;
constexpr int kTwipsPerPixel = 15;
// How often long work (the sample list) lets the window handle its events.
constexpr int kYieldEveryMs = 10;

// Where a row's box sits in its frame's grid: alone on a line, or sharing a
// line with the next row (Track # with Year to its right).
enum class Place { Line, Left, Right };

// One row of both frames: the label's text in the ID3v1 and the ID3v2 frame
// (the same text, each with its own Alt key marked by "&"), the labels'
// names, the box's name after its version prefix, the record field.
struct Row {
    const char* v1Caption;
    const char* v2Caption;
    const char* v1Label;
    const char* v2Label;
    const char* box;
    std::string id3::ID3Tag::*member;
    Place place;
};

// Both frames, top to bottom; the tab order follows it. No two controls of
// the window share an Alt key (the buttons have D, F, C, P and S, the check
// boxes 1 and 2).
constexpr Row kRows[] = {
    {"&Title:", "Tit&le:", "Label10", "Label3", "Title", &id3::ID3Tag::Title, Place::Line},
    {"&Artist:", "Art&ist:", "Label12", "Label1", "Artist", &id3::ID3Tag::Artist, Place::Line},
    {"Al&bum:", "Alb&um:", "Label11", "Label2", "Album", &id3::ID3Tag::Album, Place::Line},
    {"T&rack #:", "Trac&k #:", "Label8", "Label4", "TNR", &id3::ID3Tag::Track, Place::Left},
    {" &Year:", " Y&ear:", "Label5", "Label9", "Year", &id3::ID3Tag::Year, Place::Right},
    {"&Genre:", "Ge&nre:", "Label6", "Label13", "Genre", &id3::ID3Tag::Genre, Place::Line},
    {"C&omment:", "Co&mment:", "Label7", "Label14", "Comment", &id3::ID3Tag::Comment, Place::Line},
};

// The file list as the sample button sees it.
class ListEntries : public samples::EntryList {
  public:
    explicit ListEntries(filelist::FileListModel& list) : list_(list) {}
    int Count() const override { return list_.Count(); }
    std::string PathAt(int row) const override { return list_.PathAt(row); }
    void Append(const std::string& path) override { list_.Append(path); }

  private:
    filelist::FileListModel& list_;
};

// The box of one row of a version's frame (prefix "v1" or "v2").
QWidget* MakeBox(const Row& row, const id3::TagField& field, const QString& prefix) {
    // The genre is a list to pick from, not typed.
    QWidget* box =
        field.member == &id3::ID3Tag::Genre ? static_cast<QWidget*>(new QComboBox) : new QLineEdit;
    box->setObjectName(prefix + QString::fromLatin1(row.box));
    // A screen reader tells the versions' boxes apart by these.
    const QString name = QString::fromLatin1(field.name.data(), field.name.size());
    box->setAccessibleName(QStringLiteral("ID3") + prefix + QLatin1Char(' ') + name);
    box->setAccessibleDescription(
        QStringLiteral("The %1 the run writes into the ID3 %2 tag of every listed file")
            .arg(name.toLower(), prefix));
    return box;
}

}  // namespace

Form1::Form1(const Context& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
    pointer_ = new shell::PointerRules(this);
    for (QPushButton* button : {PushButton1, PushButton2, PushButton3, PushButton4, PushButton5})
        pointer_->WatchButton(button);
    for (QWidget* area : std::initializer_list<QWidget*>{this, Frame1, Frame2})
        pointer_->WatchBackground(area);
    versions_ = new batch::VersionBoxes(chkv1, chkv2, context_.settings, context_.desktop, this);
    versions_->AddKeepBox(chkKeep);
    routes_ = std::make_unique<filelist::AddRoutes>(context_.desktop, context_.settings,
                                                    *listModel_, *pointer_);

    ListView1->SetDragPointer(
        LoadPointerImage(QDir(context_.programFolder).filePath(QStringLiteral("drag.ico"))));
    ListView1->SetHooks({
        [this] { return pointer_->IsBusy(); },
        [this] { pointer_->OverBackground(); },
        [this] { ShowSelectedTags(); },
        [this](const std::vector<std::string>& paths) { routes_->Drop(paths); },
    });
    connect(PushButton1, &QPushButton::clicked, this, [this] { routes_->PushButton1_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { routes_->PushButton4_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    batch_ = std::make_unique<batch::BatchButton>(this, context_.desktop, *pointer_, ProgressBar1,
                                                  context_.journalFolder);
    new batch::RunShortcuts(
        this, [this] { UndoLastRun(); }, [this] { RedoLastRun(); });
    // Ctrl+Z after a run means the run, not the typing before it.
    batch_->SetRunStarting([this] {
        v1Boxes_.ClearHistories();
        v2Boxes_.ClearHistories();
    });
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
}

void Form1::PushButton5_Click() {
    shell::Trap trap(context_.desktop,
                     QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton5_Click "));
    const QString comment =
        QString::fromUtf8(samples::kDemoComment.data(), samples::kDemoComment.size());
    ListEntries entries(*listModel_);
    trap.Do(100, [&] {
        samples::AddSampleFiles(entries, context_.settings, context_.desktop,
                                context_.programFolder, shell::EventYield(kYieldEveryMs));
    });
    const id3::TagField& commentField = id3::FieldOf(&id3::ID3Tag::Comment);
    trap.Do(110, [&] { v1Boxes_.TextBox(commentField)->setText(comment); });
    trap.Do(112, [&] { v2Boxes_.TextBox(commentField)->setText(comment); });
}

void Form1::PushButton3_Click() {
    batch_->PushButton3_Click(
        [this] { return listModel_->Paths(); },
        [this] {
            batch::BatchRequest request;
            request.writeV1 = chkv1->isChecked();
            request.writeV2 = chkv2->isChecked();
            request.keepFrames = chkKeep->isChecked();
            v1Boxes_.Read(request.v1);
            v2Boxes_.Read(request.v2);
            return request;
        },
        [this](const std::vector<batch::FileFailure>& failures) { MarkNotWritten(failures); });
}

void Form1::UndoLastRun() {
    batch_->UndoLastRun(
        [this](const std::vector<batch::FileFailure>& failures) { MarkNotWritten(failures); });
}

void Form1::RedoLastRun() {
    batch_->RedoLastRun(
        [this](const std::vector<batch::FileFailure>& failures) { MarkNotWritten(failures); });
}

void Form1::MarkNotWritten(const std::vector<batch::FileFailure>& failures) {
    std::unordered_map<std::string, std::string> reasons;
    for (const batch::FileFailure& failure : failures)
        reasons.emplace(failure.path, failure.reason);
    listModel_->MarkNotWritten(reasons);
}

Form1::~Form1() = default;

void Form1::PushButton2_Click() {
    shell::Trap trap(context_.desktop,
                     QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton2_Click "));
    if (trap.If(100, [&] { return !pointer_->IsBusy(); }))
        trap.Do(100, [&] { listModel_->Clear(); });
}

void Form1::ShowSelectedTags() {
    const int row = ListView1->SelectedRow();
    if (row < 0) return;
    filelist::ShowFileTags(listModel_->PathAt(row), v1Boxes_, v2Boxes_, v2Cover);
}

void Form1::BuildControls() {
    listModel_ = new filelist::FileListModel(this);
    ListView1 = new filelist::FileListView(listModel_);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setAccessibleName(QStringLiteral("MP3 File(s)"));
    listCount_ = new filelist::ListCount(listModel_);
    BuildButtons();

    Frame2 = new CheckFrame(QStringLiteral("Frame2"), QStringLiteral("chkv1"),
                            QStringLiteral("ID3 v&1 tag"));
    Frame1 = new CheckFrame(QStringLiteral("Frame1"), QStringLiteral("chkv2"),
                            QStringLiteral("ID3 v&2 tag"));
    chkv1 = Frame2->Box();
    chkv2 = Frame1->Box();
    chkKeep = new QCheckBox(QStringLiteral("Keep pictures, lyrics and ot&her frames"));
    chkKeep->setObjectName(QStringLiteral("chkKeep"));
    chkKeep->setAccessibleName(QStringLiteral("Keep pictures, lyrics and other frames"));
    chkKeep->setAccessibleDescription(
        QStringLiteral("Whether the new ID3 v2 tags keep what the old ones held beside the "
                       "boxes' fields: pictures, lyrics, other comments and frames"));
    // Reading order: the list, the buttons beside it, each version's check
    // box and then its boxes, the start button.
    QList<QWidget*> tabOrder{ListView1, PushButton1, PushButton4, PushButton2, PushButton5};
    tabOrder << FillFrame(Frame2, true, v1Boxes_, &v1Genre);
    tabOrder << FillFrame(Frame1, false, v2Boxes_, &v2Genre);
    // The cover of the ID3v2 tag, beside its boxes; it takes no focus.
    v2Cover = new filelist::CoverView;
    v2Cover->setObjectName(QStringLiteral("v2Cover"));
    auto* grid = static_cast<QGridLayout*>(Frame1->layout());
    grid->addWidget(v2Cover, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
    tabOrder << chkKeep << PushButton3;

    BuildProgressBar();
    LayOut();
    // Once the layout has made them the window's children.
    for (int i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void Form1::BuildButtons() {
    auto button = [](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromUtf8(caption));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    // "&" marks each caption's Alt key; the caption shows without it.
    PushButton1 = button("PushButton1", "A&dd MP3 File(s)");
    PushButton4 = button("PushButton4", "Add All MP3 File(s) In &Folder");
    PushButton2 = button("PushButton2", "&Clear List");
    PushButton5 = button("PushButton5", "Load Sam&ple/Example Files");
    PushButton3 = button("PushButton3", "&Start Changing All MP3s");
    PushButton3->setToolTip(QStringLiteral(
        "Writes the boxes' values into every listed file. Escape stops a run after the file in "
        "hand; Ctrl+Z takes back the last run."));
}

QList<QWidget*> Form1::FillFrame(CheckFrame* frame, bool v1, filelist::TagBoxes& boxes,
                                 QComboBox** genre) {
    const QString prefix = v1 ? QStringLiteral("v1") : QStringLiteral("v2");
    const int narrow = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8;
    auto* grid = new QGridLayout(frame);
    QList<QWidget*> order{frame->Box()};
    frame->Box()->setAccessibleDescription(
        QStringLiteral("Whether the run writes the ID3 %1 tag").arg(prefix));
    int line = 0;
    for (const Row& row : kRows) {
        const id3::TagField& field = id3::FieldOf(row.member);
        QWidget* box = MakeBox(row, field, prefix);
        boxes.Add(field, box);
        if (auto* list = qobject_cast<QComboBox*>(box)) *genre = list;
        auto* label = new QLabel(QString::fromUtf8(v1 ? row.v1Caption : row.v2Caption));
        label->setObjectName(QString::fromLatin1(v1 ? row.v1Label : row.v2Label));
        label->setBuddy(box);
        order << box;
        switch (row.place) {
            case Place::Line:
                grid->addWidget(label, line, 0);
                grid->addWidget(box, line++, 1, 1, 3);
                break;
            case Place::Left:
                grid->addWidget(label, line, 0);
                grid->addWidget(box, line, 1);
                box->setMaximumWidth(narrow);
                break;
            case Place::Right:
                grid->addWidget(label, line, 2, Qt::AlignRight);
                grid->addWidget(box, line++, 3);
                box->setMaximumWidth(narrow);
                break;
        }
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return order;
}

void Form1::BuildProgressBar() {
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setValue(0);
    ProgressBar1->setAccessibleName(QStringLiteral("Tags written, in percent of the run"));
    ProgressBar1->setAccessibleDescription(
        QStringLiteral("The share of the run's writes done, in percent: each listed file's ID3 "
                       "v1 tag, then each one's ID3 v2 tag, as chosen"));
}

void Form1::LayOut() {
    auto* buttons = new QGridLayout;
    buttons->addWidget(PushButton1, 0, 0);
    buttons->addWidget(PushButton4, 0, 1);
    buttons->addWidget(PushButton2, 1, 0);
    buttons->addWidget(PushButton5, 1, 1);
    auto* frames = new QHBoxLayout;
    frames->addWidget(Frame2, 1);
    frames->addWidget(Frame1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListView1, 1);
    layout->addWidget(listCount_);
    layout->addLayout(buttons);
    layout->addLayout(frames);
    layout->addWidget(chkKeep);
    layout->addWidget(PushButton3);
    layout->addWidget(ProgressBar1);
}

void Form1::Form_Load() {
    shell::Trap trap(context_.desktop, kLoadLocation);
    const QDir programFolder(context_.programFolder);

    trap.Do(100, [&] { ApplySkinFile(this, context_.programFolder); });
    const QString handCursor = programFolder.filePath(QStringLiteral("HAND-M.CUR"));
    if (trap.If(102, [&] { return shell::PathExists(handCursor); }))
        trap.Do(104, [&] { pointer_->SetCustomImage(LoadPointerImage(handCursor)); });
    trap.Do(106, [&] { VisitHomePage(context_.desktop); });
    if (trap.If(108, [&] {
            return context_.settings.Read(QStringLiteral("Snapshot"), QString()).isEmpty();
        }))
        trap.Do(110, [&] {
            samples::RecordSampleList(context_.settings, context_.programFolder,
                                      shell::EventYield(kYieldEveryMs));
        });
    trap.Do(112, [&] {
        setWindowTitle(shell::kProductTitle);
        setWindowIcon(QIcon(QStringLiteral(":/marlitune.png")));
    });
    trap.Do(114, [&] { shell::SetAppTitle(shell::kProductTitle); });
    trap.Do(116, [&] { listModel_->AddColumn(QStringLiteral("MP3 File(s)")); });
    trap.Do(118, [&] { ListView1->setColumnWidth(0, kColumnTwips / kTwipsPerPixel); });
    trap.Do(120, [&] { versions_->RestoreV1(); });
    trap.Do(122, [&] { versions_->RestoreV2(); });
    // Both lists start with an empty entry: picking it takes a genre away
    // again, one a click on a file showed included.
    trap.Do(124, [&] {
        v1Genre->addItem(QString());
        v2Genre->addItem(QString());
    });
    for (int index = 0; index < id3::kGenreCount; ++index) {
        trap.Do(126, [&] { v1Genre->addItem(QString::fromStdString(id3::GenreName(index))); });
        trap.Do(128, [&] { v2Genre->addItem(QString::fromStdString(id3::GenreName(index))); });
    }
    trap.Do(130, [&] { v1Genre->setCurrentIndex(0); });
    trap.Do(132, [&] { v2Genre->setCurrentIndex(0); });
}

void Form1::closeEvent(QCloseEvent* event) {
    // A run in progress goes on unless the user wants it stopped.
    if (batch_->Writing() && !batch_->AskToStop()) {
        event->ignore();
        return;
    }
    event->accept();
    // A run in progress stops after the file in hand, a walk where it
    // stands; nothing is saved here: every setting is stored when it changes.
    batch_->Stop();
    routes_->Stop();
    QApplication::exit(0);
}

}  // namespace app
