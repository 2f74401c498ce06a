// The file list on the real window: a click shows the file's tags, entries
// are removed and reordered with the mouse and the keyboard, and files come
// in through the add buttons and drops, on real temporary folders, a real
// settings file and the scripted desktop.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "app/form1.h"
#include "filelist/window/add_routes.h"
#include "filelist/window/file_list_model.h"
#include "filelist/window/file_list_view.h"
#include "filelist/window/list_count.h"
#include "id3/id3v1.h"
#include "id3/id3v2_writer.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"
#include "support/test_files.h"
#include "support/window_fixture.h"

namespace {

// The extension prompt's text, compared character for character with what the window shows; its
// line breaks are carriage returns, so the match must keep them.
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
// The message expected when a selection's dialog result is longer than
// `filelist::AddRoutes::kDialogResultRoom`; two tests compare against it, and no files are added
// when it shows.
const QString kTooManyFiles = QStringLiteral(
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");

// The scripted desktop, also keeping what the window offers: the prompt's
// pre-filled answer and the folder dialog's start folder.
class ListDesktop : public testsupport::ScriptedDesktop {
  public:
    // The `initial` text of each prompt, in call order, kept before the scripted answer is given.
    // Tests read it to see that the first prompt offers "mp3" and later ones offer the stored
    // answer.
    std::vector<QString> promptOffers;
    // The start folder of each folder dialog, in call order. It is an empty QString when no
    // LastFolder is stored, as `AddAllTest` expects on its first click.
    std::vector<QString> folderStarts;
    // Runs inside `PickFolder` before the scripted answer is returned, so a test can read the
    // settings file while the folder dialog is up.
    std::function<void()> onPickFolder;

    // Records the offer first and then defers to the scripted base. The base still decides the
    // answer, so scripting through `promptAnswers` is unchanged.
    std::optional<QString> PromptText(const QString& prompt, const QString& title,
                                      const QString& initial) override {
        promptOffers.push_back(initial);
        return ScriptedDesktop::PromptText(prompt, title, initial);
    }
    // The order is record, run the hook, then answer. The hook therefore sees the window's state
    // before the folder is chosen or the dialog is cancelled.
    QString PickFolder(const QString& title, const QString& start) override {
        folderStarts.push_back(start);
        if (onPickFolder) onPickFolder();
        return ScriptedDesktop::PickFolder(title, start);
    }
};

// The fixture runs every test on the shown main window. Its helpers build mouse, key and drag
// events by hand and send them straight to the list, so no real pointer or window manager is
// needed.
class FileListTest : public testsupport::WindowFixture<ListDesktop> {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The window is shown before the view is looked up, so row geometry is laid out for
        // `RowCentre` and the scroll checks.
        StartShown();
        view_ = form_->findChild<filelist::FileListView*>(QStringLiteral("ListView1"));
        // A fatal failure here ends `SetUp`, and gtest then skips the test body, so every test may
        // use `view_` without checking it.
        ASSERT_NE(view_, nullptr);
    }

    // The form's model, by reference. The tests read entries through it, not through the view's
    // painting, except where the elided text is checked.
    filelist::FileListModel& List() { return form_->List(); }

    // Typed paths into the list, as the file system's bytes.
    void Add(const QStringList& paths) {
        std::vector<std::string> bytes;
        // `QFile::encodeName` gives the path's bytes in the local 8-bit encoding, which is what
        // `Append` takes. This adds entries without any dialog, drop or message.
        for (const QString& path : paths) bytes.push_back(QFile::encodeName(path).toStdString());
        List().Append(std::move(bytes));
    }

    // The display text of every row, top to bottom. For names whose bytes are not UTF-8 this text
    // holds replacement characters, and `PathAt` gives the bytes.
    QStringList Entries() {
        QStringList out;
        for (int row = 0; row < List().Count(); ++row) out << List().TextAt(row);
        return out;
    }

    // ---- the mouse and keyboard on the list ----

    QPoint RowCentre(int row) const {
        // The centre of the row's rectangle in viewport coordinates. It depends on the current
        // scroll, which is why the scroll test moves onto rows it has measured as shown.
        return view_->visualRect(view_->model()->index(row, 0)).center();
    }

    // A mouse event in the list at `local`, whose screen row is `screenY`.
    void Mouse(QEvent::Type type, QPoint local, Qt::MouseButtons buttons, int screenY = 330) {
        // The event's own button is always the left one; `buttons` says which are held. The screen
        // position takes the local x and `screenY`, and the scroll test changes only that y. The
        // default of 330 lies between 305 and 364, where the scroll cases show no scrolling.
        QMouseEvent event(type, QPointF(local), QPointF(local.x(), screenY), Qt::LeftButton,
                          buttons, Qt::NoModifier);
        // `sendEvent` delivers synchronously, so the model has already changed when a helper
        // returns and the next expectation can read it at once.
        QApplication::sendEvent(view_->viewport(), &event);
    }
    // Pressing holds the left button, so later moves with `MoveOnto` count as a drag.
    void Press(int row) { Mouse(QEvent::MouseButtonPress, RowCentre(row), Qt::LeftButton); }
    // A move with the left button held. A non-default `screenY` is only for the scroll cases.
    void MoveOnto(int row, int screenY = 330) {
        Mouse(QEvent::MouseMove, RowCentre(row), Qt::LeftButton, screenY);
    }
    // The release reports no button held, ending the drag.
    void Release(int row) { Mouse(QEvent::MouseButtonRelease, RowCentre(row), Qt::NoButton); }
    // A press and release on one row, with no move in between. This selects the row, and the tests
    // expect it to show the file's tags.
    void Click(int row) {
        Press(row);
        Release(row);
    }
    // The full sequence a real double click delivers: press, release, double-click, release. The
    // tests expect it to remove the entry under the pointer.
    void DoubleClickAt(QPoint local) {
        Mouse(QEvent::MouseButtonPress, local, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, local, Qt::NoButton);
        Mouse(QEvent::MouseButtonDblClick, local, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, local, Qt::NoButton);
    }
    // Sent to the view itself, so tests give it focus first.
    void DeleteKey() { QTest::keyClick(view_, Qt::Key_Delete); }
    // The row under the viewport's top-left pixel, which is the first row shown. It is -1 when
    // nothing is there.
    int TopRow() const { return view_->indexAt(QPoint(1, 1)).row(); }

    // ---- drops from a file manager ----

    bool DragEnter(const QMimeData& data) {
        QDragEnterEvent event(view_->viewport()->rect().center(), Qt::CopyAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view_->viewport(), &event);
        return event.isAccepted();
    }
    // The MIME data lives on the stack for both the enter event and the drop event, which only
    // borrow it.
    void Drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        // Qt delivers a drop only where the drag's entry was accepted.
        EXPECT_TRUE(DragEnter(data));
        // The drop lands at the viewport's centre. Dropped entries are appended, so where the drop
        // lands does not matter to these tests.
        QDropEvent event(QPointF(view_->viewport()->rect().center()), Qt::CopyAction, &data,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view_->viewport(), &event);
    }

    // Found by object name in `SetUp` and owned by the form. It stays null only if `SetUp` failed.
    filelist::FileListView* view_ = nullptr;
};

// ---- showing the selected file's tags ----

id3::ID3Tag Tag(const char* title, const char* artist, const char* album, const char* track,
                const char* year, const char* genre, const char* comment) {
    // Fills all seven text fields from C strings. Track, year and genre stay text, so a genre code
    // such as "RX" is written as it stands.
    id3::ID3Tag tag;
    tag.Title = title;
    tag.Artist = artist;
    tag.Album = album;
    tag.Track = track;
    tag.Year = year;
    tag.Genre = genre;
    tag.Comment = comment;
    return tag;
}

// The expected text of one set of tag boxes. Comment comes before genre here, unlike `Tag`'s
// order, because the combo box is checked last.
struct Boxes {
    QString title, artist, album, track, year, comment, genre;
};

TEST_F(FileListTest, ClickShowsTheFilesTagsAndAMissingTagLeavesOnlyTheGenre) {
    // Both tags go into one file with different values in every field, so each set of boxes shows
    // whether it was read from its own tag.
    const id3::ID3Tag v1 =
        Tag("V1 Title", "V1 Artist", "V1 Album", "3", "1999", "Rock", "v1 comment");
    const id3::ID3Tag v2 =
        Tag("V2 Title", "V2 Artist", "V2 Album", "7", "2004", "Jazz", "v2 comment");
    const std::string both = MakeFile(QStringLiteral("both.mp3")).toStdString();
    ASSERT_TRUE(id3::WriteID3v1(both, v1));
    ASSERT_TRUE(id3::WriteID3v2(both, v2));
    // ID3v2 only, with genres that are no entry of the list: "RX" reads as
    // "Remix", and plain free text.
    id3::ID3Tag remix = v2;
    remix.Title = "Remixed";
    remix.Genre = "RX";
    const std::string remixed = MakeFile(QStringLiteral("remix.mp3")).toStdString();
    ASSERT_TRUE(id3::WriteID3v2(remixed, remix));
    id3::ID3Tag free = v2;
    free.Artist = "Someone Else";
    free.Genre = "Chamber Noise Pop";
    const std::string freeText = MakeFile(QStringLiteral("free.mp3")).toStdString();
    ASSERT_TRUE(id3::WriteID3v2(freeText, free));
    // This path is never created. Its row lists a file that cannot be read.
    const QString missing = dir_.filePath(QStringLiteral("gone.mp3"));
    Add(QStringList{QString::fromStdString(both), QString::fromStdString(remixed),
                    QString::fromStdString(freeText), missing});

    // The boxes are found by object name, made of the prefix "v1" or "v2" and the field; the track
    // box is named "TNR". The genre is read as the combo box's current text.
    auto expect = [&](const char* prefix, const Boxes& want) {
        const QString p = QString::fromLatin1(prefix);
        EXPECT_EQ(Child<QLineEdit>(p + "Title")->text(), want.title) << prefix;
        EXPECT_EQ(Child<QLineEdit>(p + "Artist")->text(), want.artist) << prefix;
        EXPECT_EQ(Child<QLineEdit>(p + "Album")->text(), want.album) << prefix;
        EXPECT_EQ(Child<QLineEdit>(p + "TNR")->text(), want.track) << prefix;
        EXPECT_EQ(Child<QLineEdit>(p + "Year")->text(), want.year) << prefix;
        EXPECT_EQ(Child<QLineEdit>(p + "Comment")->text(), want.comment) << prefix;
        EXPECT_EQ(Child<QComboBox>(p + "Genre")->currentText(), want.genre) << prefix;
    };
    const QString empty;

    Click(0);
    // A file with both tags fills both sets of boxes.
    expect("v1", {"V1 Title", "V1 Artist", "V1 Album", "3", "1999", "v1 comment", "Rock"});
    expect("v2", {"V2 Title", "V2 Artist", "V2 Album", "7", "2004", "v2 comment", "Jazz"});

    Click(1);
    // A file with no ID3v1 tag clears the v1 text boxes, but the genre combo keeps "Rock" from the
    // previous click.
    expect("v1", {empty, empty, empty, empty, empty, empty, "Rock"});
    // The genre code "RX" is shown as "Remix" in the v2 combo.
    expect("v2", {"Remixed", "V2 Artist", "V2 Album", "7", "2004", "v2 comment", "Remix"});

    Click(2);
    // A genre outside the combo's list is shown as the combo's text as it stands. The v1 boxes go
    // unchecked here.
    expect("v2", {"V2 Title", "Someone Else", "V2 Album", "7", "2004", "v2 comment",
                  "Chamber Noise Pop"});

    // A listed genre is picked again after the free texts.
    Click(0);
    expect("v2", {"V2 Title", "V2 Artist", "V2 Album", "7", "2004", "v2 comment", "Jazz"});

    Click(3);
    // An unreadable file clears every text box in both sets. Each genre combo keeps its last
    // listed choice: "Rock" and "Jazz".
    expect("v1", {empty, empty, empty, empty, empty, empty, "Rock"});
    expect("v2", {empty, empty, empty, empty, empty, empty, "Jazz"});
    // Failing to read the missing file opens no message box.
    EXPECT_TRUE(desktop_.shown.empty());
}

// The cover beside the ID3v2 boxes: the front cover scaled into its square
// and named, nothing for a file without a picture or with one that cannot be
// shown, and the boxes do not move between the two.
TEST_F(FileListTest, ClickShowsTheCoverBesideTheV2BoxesAndNothingWithoutOne) {
    // `MARLITUNE_FIXTURES` is a folder given at build time. Its cover files pair each picture case
    // with the reason named in `damaged` below.
    const QString covers = QStringLiteral(MARLITUNE_FIXTURES "/covers/");
    const QStringList files = {"v23-back-then-front.mp3", "v23-no-picture.mp3",
                               "v24-no-front.mp3",        "v23-cut-jpeg.mp3",
                               "v24-wrong-mime.mp3",      "v23-not-an-image.mp3"};
    QStringList paths;
    for (const QString& file : files) paths << covers + file;
    // The seventh row, index 6, is a path with no file.
    paths << dir_.filePath(QStringLiteral("gone.mp3"));
    Add(paths);
    auto* cover = Child<QLabel>("v2Cover");
    auto* frame = Child<QWidget>("Frame1");
    auto* title = Child<QLineEdit>("v2Title");
    ASSERT_TRUE(cover && frame && title);
    // Before any click the cover label is hidden.
    EXPECT_FALSE(cover->isVisible()) << "nothing is shown before a click";
    // The title box's place before any cover is shown. Every later check compares against it, so
    // showing or hiding a cover must not move the boxes.
    const QRect titleBefore = title->geometry();

    // The pixmap's size is compared in device-independent pixels, so a high-DPI screen gives the
    // same numbers.
    auto expectShown = [&](const QString& name, QSize size) {
        EXPECT_TRUE(cover->isVisible()) << name.toStdString();
        EXPECT_EQ(cover->accessibleName(), name);
        EXPECT_EQ(cover->pixmap().deviceIndependentSize().toSize(), size) << name.toStdString();
    };
    auto expectNothing = [&](const char* why) {
        EXPECT_FALSE(cover->isVisible()) << why;
        EXPECT_TRUE(cover->pixmap().isNull()) << why;
        EXPECT_EQ(cover->accessibleName(), QString()) << why;
        EXPECT_EQ(title->geometry(), titleBefore) << why;
    };

    Click(0);
    // 200 x 150 scaled into the square.
    expectShown(QStringLiteral("Front cover, JPEG image, 200 x 150 pixels"), QSize(96, 72));
    // The file holds a back cover before its front cover. The title confirms which row was
    // clicked, and the name shows the front cover was chosen.
    EXPECT_EQ(Child<QLineEdit>("v2Title")->text(), QStringLiteral("Back then front"));
    // Beside the boxes, inside the ID3v2 frame.
    EXPECT_EQ(cover->parentWidget(), frame);
    EXPECT_GE(cover->geometry().left(), title->geometry().right());
    // The whole cover lies inside the ID3v2 frame, to the right of the title box.
    EXPECT_TRUE(frame->rect().contains(cover->geometry()));
    EXPECT_EQ(title->geometry(), titleBefore) << "the boxes keep their place";

    Click(1);
    expectNothing("no picture");
    EXPECT_EQ(Child<QLineEdit>("v2Title")->text(), QStringLiteral("No picture"));

    // No front cover: the first picture, smaller than the square, as it is.
    Click(2);
    // With no front cover the first picture is taken. At 24 x 16 it is smaller than the square and
    // is not enlarged.
    expectShown(QStringLiteral("Other picture, PNG image, 24 x 16 pixels"), QSize(24, 16));

    const char* damaged[] = {"cut JPEG", "JPEG bytes called PNG", "no image at all", "no file"};
    // Rows 3 to 6 are taken in turn, and `damaged[row - 3]` names each case. A click on row 0
    // first makes sure a shown cover exists to be hidden.
    for (int row = 3; row < 7; ++row) {
        Click(0);
        ASSERT_TRUE(cover->isVisible());
        Click(row);
        expectNothing(damaged[row - 3]);
    }
    EXPECT_TRUE(desktop_.shown.empty());
}

TEST_F(FileListTest, ALongPathLosesItsMiddleNotItsFileNameAndItsTooltipHoldsItWhole) {
    const QString name = QStringLiteral("Sample 2 - ID3v2.4 UTF-8 with picture.mp3");
    // Eight repeats of the folder name make the path far wider than the column.
    const QString path = QStringLiteral("/home/someone/Music/") +
                         QStringLiteral("A Folder With A Long Name/").repeated(8) + name;
    Add({path});
    EXPECT_EQ(view_->textElideMode(), Qt::ElideMiddle);
    const QModelIndex entry = List().index(0, 0);
    // The model keeps the whole path for display and tooltip, so shortening it is left to the
    // view.
    EXPECT_EQ(List().data(entry, Qt::DisplayRole).toString(), path);
    EXPECT_EQ(List().data(entry, Qt::ToolTipRole).toString(), path);
    // As the row of the column's specified width shows it.
    const QString shown = view_->ShownText(0);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/"))) << shown.toStdString();
    // The file name stays whole after "/…/", where the middle folders were cut.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/\u2026/") + name)) << shown.toStdString();
    EXPECT_LE(view_->fontMetrics().horizontalAdvance(shown), view_->columnWidth(0));
}

// Calls `ElidedPath` directly with the application font, without a window, to find where each cut
// happens.
TEST(ElidedPath, KeepsTheFileNameWholeAndCutsTheFolders) {
    const QFontMetrics metrics(QApplication::font());
    const QString name = QStringLiteral("Sample 2 - ID3v2.4 UTF-8 with picture.mp3");
    const QString path = QStringLiteral("/home/someone/Music/Folder/") + name;
    const int whole = metrics.horizontalAdvance(path);
    // A width exactly equal to the whole path's advance leaves it unchanged.
    EXPECT_EQ(filelist::ElidedPath(metrics, path, whole), path);
    // Room for the start up to a folder's end, the cut and the name.
    const QString cut = QStringLiteral("/home/someone/\u2026/") + name;
    // Room for exactly "/home/someone/…/" and the name gives that text. One pixel less drops
    // "someone/" as well, leaving "/home/…/" and the name.
    EXPECT_EQ(filelist::ElidedPath(metrics, path, metrics.horizontalAdvance(cut)), cut);
    EXPECT_EQ(filelist::ElidedPath(metrics, path, metrics.horizontalAdvance(cut) - 1),
              QStringLiteral("/home/\u2026/") + name);
    // A name wider than the room is cut in its own middle.
    const QString narrow = filelist::ElidedPath(metrics, path, metrics.horizontalAdvance(name) / 2);
    EXPECT_TRUE(narrow.startsWith(QStringLiteral("Sam"))) << narrow.toStdString();
    EXPECT_TRUE(narrow.endsWith(QStringLiteral(".mp3"))) << narrow.toStdString();
}

// ---- removing entries ----

TEST_F(FileListTest, DeleteKeyAndDoubleClickRemoveTheSelectedEntry) {
    view_->setFocus();
    // On an empty list neither the Delete key nor a double click may remove anything or fail.
    DeleteKey();
    DoubleClickAt(view_->viewport()->rect().center());
    EXPECT_TRUE(Entries().isEmpty());

    Add(QStringList{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"});
    // Selecting row 1 and pressing Delete removes "/m/b.mp3". Row 2 is then "/m/d.mp3", which the
    // double click removes.
    Click(1);
    DeleteKey();
    EXPECT_EQ(Entries(), (QStringList{"/m/a.mp3", "/m/c.mp3", "/m/d.mp3"}));
    DoubleClickAt(RowCentre(2));
    EXPECT_EQ(Entries(), (QStringList{"/m/a.mp3", "/m/c.mp3"}));
    EXPECT_TRUE(desktop_.shown.empty());
}

TEST_F(FileListTest, NothingIsRemovedOrClearedWhileBusyAndAllWorksAfterwards) {
    const QStringList three{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"};
    Add(three);
    Click(0);
    view_->setFocus();

    // While the pointer is busy, Delete, double click and PushButton2 ("Clear List") must all
    // leave the three entries.
    Form().Pointer().SetBusy(true);
    DeleteKey();
    DoubleClickAt(RowCentre(0));
    Child<QPushButton>(QStringLiteral("PushButton2"))->click();
    EXPECT_EQ(Entries(), three);

    Form().Pointer().SetBusy(false);
    // Row 0 is still selected from before the busy spell, so Delete now removes "/m/a.mp3".
    DeleteKey();
    EXPECT_EQ(Entries(), (QStringList{"/m/b.mp3", "/m/c.mp3"}));
    Child<QPushButton>(QStringLiteral("PushButton2"))->click();
    EXPECT_TRUE(Entries().isEmpty());
    EXPECT_TRUE(desktop_.shown.empty());
}

// ---- reordering by dragging ----

TEST_F(FileListTest, DraggedEntryMovesDownOneStepPerEntryPassed) {
    Add(QStringList{"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"});
    Press(0);
    // Moving onto the next row swaps the dragged entry with it. Each row passed moves the entry
    // one step.
    MoveOnto(1);
    EXPECT_EQ(Entries(), (QStringList{"/m/2.mp3", "/m/1.mp3", "/m/3.mp3"}));
    // Row 1 now holds the dragged entry itself, so moving onto it again changes nothing.
    MoveOnto(1);  // still over itself
    EXPECT_EQ(Entries(), (QStringList{"/m/2.mp3", "/m/1.mp3", "/m/3.mp3"}));
    MoveOnto(2);
    EXPECT_EQ(Entries(), (QStringList{"/m/2.mp3", "/m/3.mp3", "/m/1.mp3"}));
    // The selection follows the dragged entry to its new row and stays there after the release.
    EXPECT_EQ(view_->SelectedRow(), 2);
    Release(2);
    EXPECT_EQ(view_->SelectedRow(), 2);

    // With the button up, moving changes nothing.
    Mouse(QEvent::MouseMove, RowCentre(0), Qt::NoButton);
    EXPECT_EQ(Entries(), (QStringList{"/m/2.mp3", "/m/3.mp3", "/m/1.mp3"}));
}

TEST_F(FileListTest, DraggingOverTheSamePathChangesNothing) {
    // The two entries share a path, so moving the first onto the second swaps nothing and leaves
    // the selection on row 0.
    Add(QStringList{"/m/same.mp3", "/m/same.mp3", "/m/other.mp3"});
    Press(0);
    MoveOnto(1);
    EXPECT_EQ(Entries(), (QStringList{"/m/same.mp3", "/m/same.mp3", "/m/other.mp3"}));
    EXPECT_EQ(view_->SelectedRow(), 0);
    // The first entry is still the one being dragged.
    MoveOnto(2);
    // Moving on to row 2 takes the dragged entry past both other entries, and "/m/other.mp3" rises
    // to the top.
    EXPECT_EQ(Entries(), (QStringList{"/m/other.mp3", "/m/same.mp3", "/m/same.mp3"}));
    EXPECT_EQ(view_->SelectedRow(), 2);
}

struct ScrollCase {
    const char* name;
    bool
        down;  // onto the last fully shown row from the one above, else onto the top row from below
    int top;   // the row shown at the top before the drag
    int screenY;  // the pointer's row on the screen
    int shift;    // how far the top row moves
};

void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case runs on a fresh window from `FileListTest`, with the case from `GetParam`.
class DragScrollTest : public FileListTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(DragScrollTest, ScreenRowDecidesWhetherTheNextEntryComesIntoView) {
    QStringList paths;
    // 60 entries, numbered 00 to 59, so any row's expected path is `paths[row]`.
    for (int i = 0; i < 60; ++i)
        paths << QStringLiteral("/m/%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
    Add(paths);
    const ScrollCase& c = GetParam();
    view_->scrollTo(view_->model()->index(c.top, 0), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(TopRow(), c.top);
    // Walks down from the top row while the next row's bottom lies inside the viewport. This finds
    // the last fully shown row at whatever size the window has.
    int lastShown = c.top;
    while (view_->visualRect(view_->model()->index(lastShown + 1, 0)).bottom() <
           view_->viewport()->height())
        ++lastShown;
    // At least three rows must show, and a row must exist after the last shown one, so the list
    // can scroll both ways.
    ASSERT_GE(lastShown, c.top + 2) << "the list shows too few rows";
    ASSERT_LT(lastShown, 59);

    // Going down, the drag starts on the row above the last shown one and moves onto that last
    // row. Going up, it starts below the top row and moves onto it.
    const int target = c.down ? lastShown : c.top;
    Press(c.down ? target - 1 : target + 1);
    MoveOnto(target, c.screenY);
    // The swap happens whatever the scrolling does.
    EXPECT_EQ(List().TextAt(target), paths[c.down ? target - 1 : target + 1]);
    // Only the pointer's screen row decides whether the top row shifts.
    EXPECT_EQ(TopRow(), c.top + c.shift);
    Release(target);
}

// From these cases: going up, a screen y of 304 scrolls one row and 305 to 364 do not. Going down,
// 365 scrolls one row and 305 to 364 do not. With the top at row 1, moving up to y 0 brings row 0
// into view.
INSTANTIATE_TEST_SUITE_P(Rows, DragScrollTest,
                         ::testing::Values(ScrollCase{"up_above_305", false, 10, 304, -1},
                                           ScrollCase{"up_onto_the_second_entry", false, 1, 0, -1},
                                           ScrollCase{"up_at_305", false, 10, 305, 0},
                                           ScrollCase{"up_at_364", false, 10, 364, 0},
                                           ScrollCase{"down_below_364", true, 10, 365, 1},
                                           ScrollCase{"down_at_364", true, 10, 364, 0},
                                           ScrollCase{"down_at_305", true, 10, 305, 0}),
                         [](const ::testing::TestParamInfo<ScrollCase>& info) {
                             // The case's name becomes the test's name.
                             return std::string(info.param.name);
                         });

// ---- Add MP3 File(s) ----

struct PickCase {
    const char* name;
    QStringList picked;
    // The entries expected after "/before.mp3", in order.
    QStringList added;
};

void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.name;
}

class PickFilesTest : public FileListTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickFilesTest, AddsWhatTheDialogGave) {
    // An entry added beforehand shows that picked files are appended, not put in place of the
    // list.
    Add({QStringLiteral("/before.mp3")});
    desktop_.fileAnswers = {testsupport::LocalFiles(GetParam().picked)};
    // PushButton1 is the "Add MP3 File(s)" button. It uses the first scripted file answer.
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("/before.mp3")} + GetParam().added);
    ASSERT_EQ(desktop_.shown.size(), 1u);
    // Exactly one file dialog is shown, even when it is cancelled.
    EXPECT_EQ(desktop_.shown[0].kind, testsupport::Shown::Kind::Files);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PickFilesTest,
    ::testing::Values(
        // One path is taken as it stands, even a typed name of no file.
        PickCase{"one_path_as_given", {"/no/such//typed name.mp3"}, {"/no/such//typed name.mp3"}},
        PickCase{"two_in_one_folder",
                 {"/music/a.mp3", "/music/b.mp3"},
                 {"/music/a.mp3", "/music/b.mp3"}},
        // The root's names are joined to "/" with a slash and normalised.
        PickCase{"two_in_the_root", {"/a.mp3", "/b.mp3"}, {"/a.mp3", "/b.mp3"}},
        PickCase{"cancelled", {}, {}}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

TEST_F(FileListTest, SelectionTooLongForTheDialogAddsNothingAndSaysSo) {
    // "/music" and 300 names of 100 characters with their NULs: 30306.
    auto names = [](int count) {
        QStringList picked;
        // Each name is 92 x's, four digits and ".mp3": 100 characters.
        for (int i = 0; i < count; ++i)
            picked << QStringLiteral("/music/") + QString(92, QLatin1Char('x')) +
                          QStringLiteral("%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        return picked;
    };
    // Checks that the case really is over the room before relying on the refusal.
    ASSERT_GT(filelist::DialogResultLength(names(300)), filelist::AddRoutes::kDialogResultRoom);
    desktop_.fileAnswers = {testsupport::LocalFiles(names(300))};
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();
    // None of the 300 files is added. One message shows, with the program's title and no icon.
    EXPECT_TRUE(Entries().isEmpty());
    const std::vector<testsupport::Shown> messages = desktop_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kTooManyFiles);
    EXPECT_EQ(messages[0].title, shell::AppTitle());
    EXPECT_EQ(messages[0].icon, shell::MessageIcon::None);

    // 290 of them fit.
    desktop_.fileAnswers = {testsupport::LocalFiles(names(290))};
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();
    EXPECT_EQ(Entries(), names(290));
    EXPECT_EQ(desktop_.Messages().size(), 1u);
}

TEST_F(FileListTest, TheDialogsRoomIsThirtyThousandCharacters) {
    // One path counts as it stands; several as the folder, then a NUL and a
    // name each.
    EXPECT_EQ(filelist::DialogResultLength({"/music/a.mp3"}), 12);
    // "/music" is 6. "a.mp3" with its NUL is 6, and "bb.mp3" with its NUL is 7.
    EXPECT_EQ(filelist::DialogResultLength({"/music/a.mp3", "/music/bb.mp3"}), 6 + 6 + 7);
    // Two names that fill the room exactly, then one character more.
    auto pick = [](int length) {
        // Splits a length L into two names so that 6 + (1 + a) + (1 + b) = L. For 30,000: each is
        // 14,996, a has 14,996 characters and b has 30,000 − 8 − 14,996 = 14,996. For 30,001, b
        // has 14,997.
        const int each = (length - 6) / 2 - 1;
        const QString a = QString(each - 4, QLatin1Char('a')) + QStringLiteral(".mp3");
        const QString b =
            QString(length - 6 - 2 - each - 4, QLatin1Char('b')) + QStringLiteral(".mp3");
        return QStringList{QStringLiteral("/music/") + a, QStringLiteral("/music/") + b};
    };
    ASSERT_EQ(filelist::DialogResultLength(pick(30000)), 30000);
    ASSERT_EQ(filelist::DialogResultLength(pick(30001)), 30001);
    // One answer is used per click, in order.
    desktop_.fileAnswers = {testsupport::LocalFiles(pick(30000)),
                            testsupport::LocalFiles(pick(30001))};
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();
    // A result of exactly 30,000 characters is accepted.
    EXPECT_EQ(Entries().size(), 2);
    EXPECT_TRUE(desktop_.Messages().empty());
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();
    // One character more is refused. The list keeps its two entries and the too-many message
    // shows.
    EXPECT_EQ(Entries().size(), 2);
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, kTooManyFiles);
}

// ---- Add All MP3 File(s) In Folder ----

TEST_F(FileListTest, AddAllAsksForTheExtensionAndCancellingStoresNothing) {
    // The prompt is cancelled.
    desktop_.promptAnswers = {std::nullopt};
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    ASSERT_EQ(desktop_.shown.size(), 1u);
    // Only the prompt shows, with no folder dialog after the cancel.
    EXPECT_EQ(desktop_.shown[0].kind, testsupport::Shown::Kind::Prompt);
    EXPECT_EQ(desktop_.shown[0].text, kExtensionPrompt);
    EXPECT_EQ(desktop_.shown[0].title, shell::AppTitle());
    // With no stored answer the prompt offers "mp3".
    EXPECT_EQ(desktop_.promptOffers, std::vector<QString>{QStringLiteral("mp3")});
    // The fixture's `Stored` reports "<missing>" for an absent key: a cancelled prompt writes
    // neither setting.
    EXPECT_EQ(Stored(QStringLiteral("Extension")), QStringLiteral("<missing>"));
    EXPECT_EQ(Stored(QStringLiteral("LastFolder")), QStringLiteral("<missing>"));
    EXPECT_TRUE(Entries().isEmpty());
}

TEST_F(FileListTest, AnswerIsStoredBeforeTheFolderDialogEvenWhenThatIsCancelled) {
    const QString last = MakeFolder(QStringLiteral("last"));
    Store(QStringLiteral("LastFolder"), last);
    QString storedAtFolderDialog;
    // Reads the settings file while the folder dialog is up, which shows whether the answer was
    // saved before the dialog opened.
    desktop_.onPickFolder = [&] { storedAtFolderDialog = Stored(QStringLiteral("Extension")); };
    // The second answer is for the second click's prompt. No folder answer is scripted, and the
    // test expects the folder dialog to add nothing and change no setting.
    desktop_.promptAnswers = {QStringLiteral("ogg"), std::nullopt};

    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    EXPECT_EQ(storedAtFolderDialog, QStringLiteral("ogg"));
    ASSERT_EQ(desktop_.shown.size(), 2u);
    EXPECT_EQ(desktop_.shown[1].kind, testsupport::Shown::Kind::Folder);
    EXPECT_EQ(desktop_.shown[1].title, QStringLiteral("Please select folder:"));
    // The folder dialog starts at the stored LastFolder.
    EXPECT_EQ(desktop_.folderStarts, std::vector<QString>{last});
    EXPECT_EQ(Stored(QStringLiteral("LastFolder")), last);
    EXPECT_TRUE(Entries().isEmpty());
    // After a cancelled folder dialog the pointer is not left busy.
    EXPECT_FALSE(Form().Pointer().IsBusy());

    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    // The next prompt offers "ogg", the answer saved before the cancelled dialog.
    EXPECT_EQ(desktop_.promptOffers,
              (std::vector<QString>{QStringLiteral("mp3"), QStringLiteral("ogg")}));
}

struct ExtensionCase {
    const char* answer;
    // Paths below the chosen folder: folder by folder, each in name order.
    QStringList added;
    // The extension as it is saved and offered again: blanks, "*." and "." are gone, case is kept,
    // and "*.*" becomes "*".
    const char* stored;  // the answer as the next prompt offers it
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.answer;
}

class AddAllTest : public FileListTest, public ::testing::WithParamInterface<ExtensionCase> {
  protected:
    // R holds the music and what must never be added: "~" and hidden files,
    // a FIFO and a folder whose names match, files of other types.
    QString MakeTree() {
        // "~temp.mp3", ".hidden.mp3" and "._fork.mp3" end in ".mp3" but are never added, by the
        // expected lists. The two folders deeper down hold upper- and mixed-case extensions.
        for (const char* name : {"R/a.mp3", "R/~temp.mp3", "R/.hidden.mp3", "R/._fork.mp3",
                                 "R/notes.txt", "R/README", "R/sub/B.MP3", "R/sub/deeper/c.Mp3"})
            MakeFile(QString::fromLatin1(name));
        // A folder whose name matches the extension. Only files may be added.
        MakeFolder(QStringLiteral("R/folder.mp3"));
        const QString root = dir_.filePath(QStringLiteral("R"));
        // A FIFO whose name matches. Opening it for reading would wait for a writer, and no case
        // expects it in the list.
        EXPECT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.mp3").constData(), 0644), 0);
        return root;
    }
};

TEST_P(AddAllTest, AddsTheMatchingFilesOfTheTreeFolderByFolder) {
    const QString root = MakeTree();
    // Two answers and two folders, one for each of the test's two clicks.
    desktop_.promptAnswers = {QString::fromLatin1(GetParam().answer),
                              QString::fromLatin1(GetParam().answer)};
    desktop_.folderAnswers = {root, root};
    QStringList added;
    for (const QString& name : GetParam().added) added << root + "/" + name;

    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    const QStringList first = Entries();
    // Files of each folder come in name order before its sub-folders, as `kMusic` lists them.
    EXPECT_EQ(first, added);
    EXPECT_EQ(Stored(QStringLiteral("Extension")), QString::fromLatin1(GetParam().stored));
    EXPECT_EQ(Stored(QStringLiteral("LastFolder")), root);
    // The cursor is back to the arrow once the walk ends.
    EXPECT_EQ(Form().cursor().shape(), Qt::ArrowCursor);

    // The next time offers the answer and the folder, and the same folder
    // lists its files again.
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    EXPECT_EQ(
        desktop_.promptOffers,
        (std::vector<QString>{QStringLiteral("mp3"), QString::fromLatin1(GetParam().stored)}));
    EXPECT_EQ(desktop_.folderStarts, (std::vector<QString>{QString(), root}));
    // The list does not drop entries it already holds, so the same folder adds every file a second
    // time.
    EXPECT_EQ(Entries(), first + first);
    EXPECT_TRUE(desktop_.Messages().empty());
}

// Extensions match without regard to case: ".MP3" and ".Mp3" are added for the answer "mp3".
const QStringList kMusic{"a.mp3", "sub/B.MP3", "sub/deeper/c.Mp3"};

INSTANTIATE_TEST_SUITE_P(
    Answers, AddAllTest,
    ::testing::Values(
        ExtensionCase{"mp3", kMusic, "mp3"}, ExtensionCase{"MP3", kMusic, "MP3"},
        // The ways of writing an extension that name the same files.
        ExtensionCase{".mp3", kMusic, "mp3"}, ExtensionCase{"*.mp3", kMusic, "mp3"},
        ExtensionCase{"  mp3 ", kMusic, "mp3"}, ExtensionCase{" *.MP3\t", kMusic, "MP3"},
        ExtensionCase{" . mp3", kMusic, "mp3"},
        ExtensionCase{"*", {"a.mp3", "notes.txt", "README", "sub/B.MP3", "sub/deeper/c.Mp3"}, "*"},
        ExtensionCase{
            " *.* ", {"a.mp3", "notes.txt", "README", "sub/B.MP3", "sub/deeper/c.Mp3"}, "*"},
        ExtensionCase{"txt", {"notes.txt"}, "txt"}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) {
        // Test names allow only letters, digits and '_'. So '*' becomes "star", '.' becomes "dot"
        // and any other character becomes '_'.
        std::string name;
        for (const char c : std::string(info.param.answer)) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
            else if (c == '*')
                name += "star";
            else if (c == '.')
                name += "dot";
            else
                name += "_";
        }
        // The index keeps the names unique even if two answers turned into the same characters.
        return name + "_" + std::to_string(info.index);
    });

TEST_F(FileListTest, AnAnswerThatAddsNothingSaysSoAndIsNotOfferedAgain) {
    MakeFile(QStringLiteral("R/a.mp3"));
    MakeFile(QStringLiteral("R/sub/b.mp3"));
    const QString root = dir_.filePath(QStringLiteral("R"));
    // A stored answer from an earlier run, so the test can see whether this run's answer replaces
    // it.
    Store(QStringLiteral("Extension"), QStringLiteral("ogg"));
    // "flac" matches nothing there; blanks and "*." around it change nothing.
    desktop_.promptAnswers = {QStringLiteral(" *.flac ")};
    desktop_.folderAnswers = {root};

    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    EXPECT_TRUE(Entries().isEmpty());
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text,
              QStringLiteral("No file in \"%1\" or its sub-folders matches \"*.flac\".").arg(root));
    EXPECT_EQ(desktop_.Messages()[0].title, shell::AppTitle());
    EXPECT_FALSE(Form().Pointer().IsBusy());
    // In the settings file: the answer before it, and the folder chosen.
    EXPECT_EQ(Stored(QStringLiteral("Extension")), QStringLiteral("ogg"));
    EXPECT_EQ(Stored(QStringLiteral("LastFolder")), root);

    desktop_.promptAnswers = {std::nullopt};
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    // Both prompts offer "ogg", so the failed "flac" is never offered again.
    EXPECT_EQ(desktop_.promptOffers,
              (std::vector<QString>{QStringLiteral("ogg"), QStringLiteral("ogg")}));
}

TEST_F(FileListTest, WindowIsBusyWhileTheTreeIsAddedAndRemovalsWait) {
    for (const char* name : {"R/one.mp3", "R/sub/two.mp3", "R/sub/deeper/three.mp3"})
        MakeFile(QString::fromLatin1(name));
    // Two entries and a selection exist before the walk, giving Delete and "Clear List" something
    // to remove.
    const QStringList kept{"/m/kept1.mp3", "/m/kept2.mp3"};
    Add(kept);
    Click(0);
    view_->setFocus();

    // Entries appear while the walk goes on: that is when the user's Delete
    // key and "Clear List" may arrive.
    std::vector<Qt::CursorShape> shapes;
    std::vector<bool> changed;
    // Runs each time entries are inserted, while the walk still goes on. It records the cursor and
    // tries Delete and "Clear List", noting whether either changed the list.
    QObject::connect(&List(), &QAbstractItemModel::rowsInserted, view_, [&] {
        const QStringList before = Entries();
        shapes.push_back(Form().cursor().shape());
        DeleteKey();
        Child<QPushButton>(QStringLiteral("PushButton2"))->click();
        changed.push_back(Entries() != before);
    });
    desktop_.promptAnswers = {QStringLiteral("mp3")};
    desktop_.folderAnswers = {dir_.filePath(QStringLiteral("R"))};
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();

    ASSERT_FALSE(shapes.empty());
    // The wait cursor shows at every insertion, and no removal or clearing got through during the
    // walk.
    for (Qt::CursorShape shape : shapes) EXPECT_EQ(shape, Qt::WaitCursor);
    for (bool c : changed) EXPECT_FALSE(c);
    // The two kept entries plus the tree's three files make five.
    EXPECT_EQ(Entries().size(), 5);
    EXPECT_EQ(Form().cursor().shape(), Qt::ArrowCursor);
    // Disconnects the slot, so the Delete below is not counted as part of the walk.
    QObject::disconnect(&List(), &QAbstractItemModel::rowsInserted, view_, nullptr);

    DeleteKey();
    // The selection on row 0 survived the walk. Delete now removes "/m/kept1.mp3".
    EXPECT_EQ(Entries().mid(0, 1), QStringList{"/m/kept2.mp3"});
    EXPECT_EQ(Entries().size(), 4);
}

TEST_F(FileListTest, TheCountShowsWhileTheListFillsAndAfter) {
    auto* count = Child<QLabel>(QStringLiteral("ListCount"));
    EXPECT_EQ(count->text(), QStringLiteral("No files"));
    // Forty folders with one file each: a walk long enough for the label to update during it.
    for (int i = 0; i < 40; ++i) MakeFile(QStringLiteral("R/d%1/f.mp3").arg(i, 2, 10, QChar('0')));
    // What the label says as entries arrive, while the walk still goes on.
    QStringList seen;
    std::vector<Qt::CursorShape> shapes;
    QObject::connect(&List(), &QAbstractItemModel::rowsInserted, view_, [&] {
        seen << count->text();
        shapes.push_back(Form().cursor().shape());
    });
    // Waits past the label's update interval, so the first entries are not held back by a recent
    // update.
    QTest::qWait(filelist::ListCount::kShowEveryMs + 20);  // the last update is long past
    desktop_.promptAnswers = {QStringLiteral("mp3")};
    desktop_.folderAnswers = {dir_.filePath(QStringLiteral("R"))};
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    QObject::disconnect(&List(), &QAbstractItemModel::rowsInserted, view_, nullptr);

    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(shapes.front(), Qt::WaitCursor);
    // The label already shows entries at the first insertion, not "No files".
    EXPECT_NE(seen.front(), QStringLiteral("No files")) << "the first entries show at once";
    // `QTRY_COMPARE` waits for the label, which may show the final count only after a timer.
    QTRY_COMPARE(count->text(), QStringLiteral("40 files"));

    Drop(testsupport::LocalFiles({QStringLiteral("/m/dropped.mp3")}));
    QTRY_COMPARE(count->text(), QStringLiteral("41 files"));
    Child<QPushButton>(QStringLiteral("PushButton2"))->click();  // "Clear List"
    QTRY_COMPARE(count->text(), QStringLiteral("No files"));
    Add({QStringLiteral("/m/one.mp3")});
    // One entry gives the singular "1 file".
    QTRY_COMPARE(count->text(), QStringLiteral("1 file"));
}

TEST(CountText, GroupsAsTheLocaleDoes) {
    EXPECT_EQ(filelist::CountText(0), QStringLiteral("No files"));
    EXPECT_EQ(filelist::CountText(1), QStringLiteral("1 file"));
    // Large counts are grouped the way the default `QLocale` writes numbers.
    EXPECT_EQ(filelist::CountText(100000), QLocale().toString(100000) + QStringLiteral(" files"));
}

// ---- drops from a file manager ----

TEST_F(FileListTest, DroppedFileIsAddedAsItStandsAndAFolderWithAllItsFiles) {
    // Drops ignore this stored extension: a dropped folder adds files of every type.
    Store(QStringLiteral("Extension"), QStringLiteral("ogg"));  // not used by drops
    const QString text = MakeFile(QStringLiteral("notes.txt"));
    for (const char* name : {"D/a.mp3", "D/README", "D/~lock.txt", "D/.hidden", "D/sub/b.flac"})
        MakeFile(QString::fromLatin1(name));
    const QString folder = dir_.filePath(QStringLiteral("D"));

    // A dropped file is added as it stands, though it is no ".mp3".
    Drop({QUrl::fromLocalFile(text)});
    EXPECT_EQ(Entries(), QStringList{text});
    Drop({QUrl::fromLocalFile(folder)});
    // Skipping the first entry, the folder adds a.mp3 and README and then its sub-folder's
    // ".flac". "~lock.txt" and ".hidden" are left out.
    EXPECT_EQ(Entries().mid(1),
              (QStringList{folder + "/a.mp3", folder + "/README", folder + "/sub/b.flac"}));
    EXPECT_TRUE(desktop_.shown.empty());
}

TEST_F(FileListTest, TwoFoldersInOneDropAddEachFolderOnceInDropOrder) {
    for (const char* name : {"F1/x.mp3", "F2/y.txt", "F2/sub/z.wav", "loose.doc"})
        MakeFile(QString::fromLatin1(name));
    // Two folders and a loose file between them in one drop.
    const QString f1 = dir_.filePath(QStringLiteral("F1")),
                  f2 = dir_.filePath(QStringLiteral("F2"));
    const QString loose = dir_.filePath(QStringLiteral("loose.doc"));
    // Busy or not, the list takes drops.
    Form().Pointer().SetBusy(true);
    Drop({QUrl::fromLocalFile(f2), QUrl::fromLocalFile(loose), QUrl::fromLocalFile(f1)});
    // Each folder's files come at its place in the drop order, around the loose file.
    EXPECT_EQ(Entries(), (QStringList{f2 + "/y.txt", f2 + "/sub/z.wav", loose, f1 + "/x.mp3"}));
    EXPECT_TRUE(Form().Pointer().IsBusy());
}

TEST_F(FileListTest, OnlyLocalFilesAreTakenFromADrag) {
    // The same file is offered three ways: as plain text, as a web address and as a local file
    // address.
    const QString file = MakeFile(QStringLiteral("a.mp3"));
    QMimeData text;
    text.setText(file);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.mp3"))});
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(file)});
    // Plain text and web addresses are refused at the drag's entry. Only a local file address is
    // accepted.
    EXPECT_FALSE(DragEnter(text));
    EXPECT_FALSE(DragEnter(web));
    EXPECT_TRUE(DragEnter(local));

    // Of a mixed drop, the local file alone is taken.
    Drop({QUrl(QStringLiteral("https://example.org/b.mp3")), QUrl::fromLocalFile(file)});
    EXPECT_EQ(Entries(), QStringList{file});
}

// ---- names whose bytes are no UTF-8 ----

// A path's bytes as an address, the way a file manager or the desktop's
// file dialog gives it: bytes that are no UTF-8 percent-encoded ("%E9").
QUrl Address(const std::string& path) {
    // Percent-encodes every byte but '/', so bytes that are not UTF-8 arrive as "%92" or "%E9".
    // `QUrl::fromEncoded` keeps them as bytes.
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

TEST_F(FileListTest, NamesOfAnotherCodePageKeepTheirBytesOnEveryRouteAndShowTheirTags) {
    // "\x92" and "\xe9" are an apostrophe and an "é" of a Windows code page.
    const std::string root = QFile::encodeName(MakeFolder(QStringLiteral("R"))).toStdString();
    const std::string folder = root + "/Don\x92t";
    const std::string file = folder + "/caf\xe9.mp3";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    testfiles::WriteAll(file, testfiles::Audio(2000));
    id3::ID3Tag tag;
    // The tag's title is UTF-8 text, unlike the file's name.
    tag.Title = "Café";
    ASSERT_TRUE(id3::WriteID3v2(file, tag));

    // Five routes give six entries: the walk, a dropped file, a dropped folder, and dialog answers
    // of one file and of two.
    desktop_.promptAnswers = {QStringLiteral("mp3")};
    desktop_.folderAnswers = {QFile::decodeName(QByteArray::fromStdString(root))};
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();  // the walk
    Drop({Address(file)});                                       // a dropped file
    Drop({Address(folder)});                                     // a dropped folder
    desktop_.fileAnswers = {{Address(file)}, {Address(file), Address(file)}};
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();  // the dialog, one file
    Child<QPushButton>(QStringLiteral("PushButton1"))->click();  // the dialog, two

    ASSERT_EQ(List().Count(), 6);
    // On every route the stored bytes equal the file's real name.
    for (int row = 0; row < List().Count(); ++row) EXPECT_EQ(List().PathAt(row), file) << row;
    // Shown with a replacement character for each byte that is no UTF-8.
    EXPECT_EQ(List().TextAt(0), QFile::decodeName(QByteArray::fromStdString(root)) +
                                    QStringLiteral("/Don\uFFFDt/caf\uFFFD.mp3"));
    for (int row : {0, 5}) {
        // Clearing the box first means the title must come from this click, for the first and last
        // entries.
        Child<QLineEdit>(QStringLiteral("v2Title"))->clear();
        Click(row);
        EXPECT_EQ(Child<QLineEdit>(QStringLiteral("v2Title"))->text(), QStringLiteral("Café"));
    }
    EXPECT_TRUE(desktop_.Messages().empty());
}

struct ParityCase {
    const char* extension;
    QStringList added;  // below the tree's root, in order; "" marks the root itself
};

void PrintTo(const ParityCase& c, std::ostream* os) {
    *os << c.extension;
}

class ListParityTest : public FileListTest, public ::testing::WithParamInterface<ParityCase> {};

TEST_P(ListParityTest, CommandLineListAndAddAllGiveTheSameEntriesInTheSameOrder) {
    const QString root = MakeFolder(QStringLiteral("R"));
    const std::string bytes = QFile::encodeName(root).toStdString();
    // Every case's list leaves out "~tmp.mp3", ".hid.mp3" and the folder with a tab in its name.
    // It still walks the ".hidden" folder.
    for (const char* name : {"R/a.mp3", "R/B.MP3", "R/Track 10.mp3", "R/Track 2.mp3", "R/~tmp.mp3",
                             "R/.hid.mp3", "R/notes.txt", "R/Who Are You?/x.mp3", "R/.hidden/h.Mp3",
                             "R/tab\tdir/t.mp3", "outside/o.mp3"})
        MakeFile(QString::fromUtf8(name));
    // A folder and a file with bytes of another code page, made through raw paths.
    ASSERT_EQ(::mkdir((bytes + "/Don\x92t").c_str(), 0755), 0);
    testfiles::WriteAll(bytes + "/Don\x92t/caf\xe9.MP3", testfiles::Audio(100));
    // A link to a file, a link to a folder outside the tree, and a link to its own folder. By the
    // expected lists, only the first two add entries.
    ASSERT_EQ(::symlink("a.mp3", (bytes + "/link.mp3").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", (bytes + "/elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink(".", (bytes + "/loop").c_str()), 0);

    QProcess cli;
    // `MARLITUNE_CLI` is the command-line program's path, given at build time. It lists the tree
    // for the same extension.
    cli.start(QStringLiteral(MARLITUNE_CLI),
              {"list", "--ext", QString::fromLatin1(GetParam().extension), root});
    // The program has 60 seconds to finish, so a walk caught in the "loop" link fails here rather
    // than hanging.
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    std::vector<std::string> listed;
    // One path per line, as bytes. The empty piece after the last newline is skipped.
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) listed.push_back(line.toStdString());

    desktop_.promptAnswers = {QString::fromLatin1(GetParam().extension)};
    desktop_.folderAnswers = {root};
    Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    std::vector<std::string> added;
    // The GUI's entries as bytes, so both lists compare byte for byte.
    for (int row = 0; row < List().Count(); ++row) added.push_back(List().PathAt(row));

    std::vector<std::string> expected;
    for (const QString& name : GetParam().added)
        expected.push_back(bytes + "/" +
                           QByteArray::fromPercentEncoding(name.toLatin1()).toStdString());
    // Both routes must match the same expected order.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(added, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, ListParityTest,
    ::testing::Values(
        // "%92", "%E9": the folder's and the file's bytes of another code page.
        ParityCase{"mp3",
                   {"a.mp3", "B.MP3", "link.mp3", "Track 2.mp3", "Track 10.mp3", ".hidden/h.Mp3",
                    "Don%92t/caf%E9.MP3", "elsewhere/o.mp3", "Who Are You?/x.mp3"}},
        ParityCase{
            "*",
            {"a.mp3", "B.MP3", "link.mp3", "notes.txt", "Track 2.mp3", "Track 10.mp3",
             ".hidden/h.Mp3", "Don%92t/caf%E9.MP3", "elsewhere/o.mp3", "Who Are You?/x.mp3"}}),
    [](const ::testing::TestParamInfo<ParityCase>& info) {
        // "*" is no valid test name character, so that case is named "star".
        return std::string(info.param.extension) == "*" ? std::string("star")
                                                        : std::string(info.param.extension);
    });

// ---- closing the window ----

struct ClosingCase {
    const char* name;
    // True for a dropped folder, false for the "Add All" button.
    bool drop;  // a dropped folder, else "Add All MP3 File(s) In Folder"
};

void PrintTo(const ClosingCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseDuringWalkTest : public FileListTest,
                            public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(CloseDuringWalkTest, EndsTheProgramAtOnceAndTheWalkAddsNothingMore) {
    // Many folders: the walk would go on long after the first one's files.
    for (int i = 0; i < 30; ++i)
        MakeFile(QStringLiteral("R/f%1/a.mp3").arg(i, 2, 10, QLatin1Char('0')));
    const QString root = dir_.filePath(QStringLiteral("R"));
    // The first entries close the window, as the user's click on its close
    // button, taken while the walk lets the window handle its events.
    QObject::connect(&List(), &QAbstractItemModel::rowsInserted, view_, [this] { Form().close(); });
    desktop_.promptAnswers = {QStringLiteral("mp3")};
    desktop_.folderAnswers = {root};
    // Starts the route only once `exec` runs the event loop, so the close can end that loop.
    QTimer::singleShot(0, view_, [&] {
        if (GetParam().drop)
            Drop({QUrl::fromLocalFile(root)});
        else
            Child<QPushButton>(QStringLiteral("PushButton4"))->click();
    });
    // Were the program's event loop to outlive the close, this would end it.
    QTimer::singleShot(20000, view_, [] { QApplication::exit(1); });

    // A return of 0 means the close ended the loop, not the 20-second timer, which returns 1.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(Form().isVisible());
    // Only the first folder's file is in the list: after the close, the walk adds nothing more.
    EXPECT_EQ(Entries(), QStringList{root + "/f00/a.mp3"});
    // Stopping the walk opens no message box.
    EXPECT_TRUE(desktop_.Messages().empty());
}

// The same close is checked on both routes that walk a folder.
INSTANTIATE_TEST_SUITE_P(Routes, CloseDuringWalkTest,
                         ::testing::Values(ClosingCase{"add_all", false},
                                           ClosingCase{"drop", true}),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
