// The main window as the program builds it: start-up, the version boxes,
// the pointer rules and the skin, against a real settings file and a program
// folder of the test's own.

#include "app/form1.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "id3/genres.h"
#include "shell/error_trap.h"
#include "shell/pointer_rules.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"
#include "support/window_fixture.h"

namespace {

// Numbers of the Form_Load lines that restore the version boxes.
constexpr int kRestoreV1Line = 120;
constexpr int kRestoreV2Line = 122;

using Form1Test = testsupport::WindowFixture<>;

// Builds the exact text the Application Error box must show: the description, then the procedure
// and the line number, then the request ending in shell::SupportAddress(). The CR LF and the lone
// CR separators must match byte for byte.
QString ErrorText(const QString& description, int line) {
    return description + QStringLiteral("\r\nin Pellgrave2021/08/31.Form1.Form_Load at line ") +
           QString::number(line) +
           QStringLiteral("\r\rPlease email screenshot of this message to ") +
           shell::SupportAddress();
}

// ---- start-up ----

TEST_F(Form1Test, FirstStartWithNoSettings) {
    app::Form1& form = Start();

    // With nothing stored beforehand, start-up must neither show a box nor open a page.
    EXPECT_TRUE(desktop_.shown.empty());
    EXPECT_TRUE(desktop_.opened.empty());

    // An absent setting leaves both version boxes checked.
    EXPECT_TRUE(Child<QCheckBox>("chkv1")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("chkv2")->isChecked());
    // Checking a box raises its click handler, which stores "1".
    EXPECT_EQ(Stored(QStringLiteral("ID3 v1")), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("ID3 v2")), QStringLiteral("1"));

    auto* v1Genre = Child<QComboBox>("v1Genre");
    auto* v2Genre = Child<QComboBox>("v2Genre");
    // Both start with the empty entry, which takes a genre away again.
    for (QComboBox* genre : {v1Genre, v2Genre}) {
        // That is 149 entries: the empty one plus 148 names, where entry i+1 shows
        // id3::GenreName(i), so index 0 of the list is never a genre.
        ASSERT_EQ(genre->count(), 149);
        EXPECT_EQ(genre->itemText(0), QString());
        for (int index = 0; index < 148; ++index)
            EXPECT_EQ(genre->itemText(index + 1), QString::fromStdString(id3::GenreName(index)))
                << index;
        EXPECT_EQ(genre->currentIndex(), 0);
        EXPECT_EQ(genre->currentText(), QString());
    }

    auto* list = Child<QTreeView>("ListView1");
    ASSERT_EQ(list->model()->columnCount(), 1);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("MP3 File(s)"));
    // 7000 / 15 is 466 in integer arithmetic, the width the only column must start with.
    EXPECT_EQ(list->columnWidth(0), 7000 / 15);

    EXPECT_EQ(form.windowTitle(), QStringLiteral("Marlitune"));
    // The window title and the shared application title are the same text.
    EXPECT_EQ(shell::AppTitle(), QStringLiteral("Marlitune"));
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST_F(Form1Test, ListColumnKeepsItsWidthWhenTheWindowIsShown) {
    app::Form1& form = Start();
    // A shown and resized window must not let the layout stretch the column away from its start
    // width.
    form.resize(760, 640);
    form.show();
    EXPECT_EQ(Child<QTreeView>("ListView1")->columnWidth(0), 7000 / 15);
}

// One stored pair of values, and the check states expected from it.
struct StoredBoxes {
    const char* v1;
    const char* v2;
    bool chkv1;
    bool chkv2;
};

void PrintTo(const StoredBoxes& c, std::ostream* os) {
    *os << "v1=" << c.v1 << ",v2=" << c.v2;
}

class RestoredBoxesTest : public Form1Test, public ::testing::WithParamInterface<StoredBoxes> {};

TEST_P(RestoredBoxesTest, BoxIsCheckedExactlyWhenTheStoredNumberIs1) {
    Store(QStringLiteral("ID3 v1"), QString::fromLatin1(GetParam().v1));
    Store(QStringLiteral("ID3 v2"), QString::fromLatin1(GetParam().v2));
    Start();
    EXPECT_EQ(Child<QCheckBox>("chkv1")->isChecked(), GetParam().chkv1);
    EXPECT_EQ(Child<QCheckBox>("chkv2")->isChecked(), GetParam().chkv2);
    EXPECT_TRUE(desktop_.shown.empty());
}

// Only the exact text "1" checks a box. "0", "2" and "-1" all leave it cleared, and none of them
// is reported, because each is still a number.
INSTANTIATE_TEST_SUITE_P(Stored, RestoredBoxesTest,
                         ::testing::Values(StoredBoxes{"0", "1", false, true},
                                           StoredBoxes{"1", "0", true, false},
                                           StoredBoxes{"2", "-1", false, false},
                                           StoredBoxes{"1", "1", true, true}));

// A key whose stored value is not a number, the Form_Load line the report must name, the box that
// key restores, and the other box, which must be unaffected.
struct BadNumber {
    const char* key;
    int line;
    const char* box;
    const char* otherBox;
};

void PrintTo(const BadNumber& c, std::ostream* os) {
    *os << c.key;
}

class BadStoredNumberTest : public Form1Test, public ::testing::WithParamInterface<BadNumber> {};

TEST_P(BadStoredNumberTest, IsReportedOnceAndStartUpGoesOn) {
    // "abc" fails the numeric conversion, so that one restoring statement fails inside the
    // statement trap.
    Store(QString::fromLatin1(GetParam().key), QStringLiteral("abc"));
    Start();

    // Exactly one box: the trap reports the failure once, then start-up goes on with its next
    // statement.
    ASSERT_EQ(desktop_.shown.size(), 1u);
    const testsupport::Shown& box = desktop_.shown[0];
    EXPECT_EQ(box.kind, testsupport::Shown::Kind::Message);
    EXPECT_EQ(box.text, ErrorText(QStringLiteral("Type mismatch"), GetParam().line));
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, shell::MessageIcon::Warning);

    // The failed restore leaves its own box cleared, and the other box keeps its checked default.
    // The bad text is not overwritten, and both genre lists still fill, which shows that the later
    // statements ran.
    EXPECT_FALSE(Child<QCheckBox>(GetParam().box)->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(GetParam().otherBox)->isChecked());
    EXPECT_EQ(Stored(QString::fromLatin1(GetParam().key)), QStringLiteral("abc"));
    EXPECT_EQ(Child<QComboBox>("v1Genre")->count(), 149);
    EXPECT_EQ(Child<QComboBox>("v2Genre")->count(), 149);
}

INSTANTIATE_TEST_SUITE_P(Keys, BadStoredNumberTest,
                         ::testing::Values(BadNumber{"ID3 v1", kRestoreV1Line, "chkv1", "chkv2"},
                                           BadNumber{"ID3 v2", kRestoreV2Line, "chkv2", "chkv1"}));

TEST_F(Form1Test, HomePageOpensOnceOnTheDrawOf7AndNeverOtherwise) {
    // The draw comes from the fixture's desktop, so setting it fixes the outcome. The second start
    // reuses the same desktop, which is why the opened list is cleared first.
    desktop_.draw = 7;
    Start();
    ASSERT_EQ(desktop_.opened.size(), 1u);
    EXPECT_EQ(desktop_.opened[0], QUrl(app::HomePageAddress()));

    desktop_.opened.clear();
    desktop_.draw = 8;
    Start();
    EXPECT_TRUE(desktop_.opened.empty());
    EXPECT_TRUE(desktop_.shown.empty());
}

// ---- the sample button ----

TEST_F(Form1Test, SampleQuestionComesWithoutAnIcon) {
    Start();
    // The sample button asks a question, and that box must carry no icon at all.
    Child<QPushButton>("PushButton5")->click();
    ASSERT_EQ(desktop_.shown.size(), 1u);
    EXPECT_EQ(desktop_.shown[0].kind, testsupport::Shown::Kind::Question);
    EXPECT_EQ(desktop_.shown[0].icon, shell::MessageIcon::None);
}

// ---- reaching the controls ----

// A control's name as the desktop's screen reader reads it.
QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<none>");
}

TEST_F(Form1Test, EveryControlHasADistinctAccessibleName) {
    Start();
    const std::pair<const char*, const char*> names[] = {
        {"ListView1", "MP3 File(s)"},
        {"PushButton1", "Add MP3 File(s)"},
        {"PushButton4", "Add All MP3 File(s) In Folder"},
        {"PushButton2", "Clear List"},
        {"PushButton5", "Load Sample/Example Files"},
        {"Frame2", "ID3 v1 tag"},
        {"chkv1", "ID3 v1 tag"},
        {"v1Title", "ID3v1 Title"},
        {"v1Artist", "ID3v1 Artist"},
        {"v1Album", "ID3v1 Album"},
        {"v1TNR", "ID3v1 Track"},
        {"v1Year", "ID3v1 Year"},
        {"v1Genre", "ID3v1 Genre"},
        {"v1Comment", "ID3v1 Comment"},
        {"Frame1", "ID3 v2 tag"},
        {"chkv2", "ID3 v2 tag"},
        {"v2Title", "ID3v2 Title"},
        {"v2Artist", "ID3v2 Artist"},
        {"v2Album", "ID3v2 Album"},
        {"v2TNR", "ID3v2 Track"},
        {"v2Year", "ID3v2 Year"},
        {"v2Genre", "ID3v2 Genre"},
        {"v2Comment", "ID3v2 Comment"},
        {"chkKeep", "Keep pictures, lyrics and other frames"},
        {"PushButton3", "Start Changing All MP3s"},
        {"ProgressBar1", "Tags written, in percent of the run"},
    };
    // Each listed control must read out exactly its expected name; the object name is printed on a
    // mismatch.
    for (const auto& [object, name] : names)
        EXPECT_EQ(AccessibleName(Child<QWidget>(object)), QString::fromUtf8(name)) << object;

    // The controls a user can reach, and the bar, tell themselves apart (a
    // frame is named by its own check box).
    std::map<QString, QString> seen;
    // The loop skips unnamed widgets and widgets that take no focus, the progress bar excepted.
    // Frames therefore drop out, and their names, shared with their check boxes, cause no clash. A
    // repeated name makes emplace return false, and the message names both controls.
    for (QWidget* widget : Form().findChildren<QWidget*>()) {
        const QString object = widget->objectName();
        if (object.isEmpty() || (widget->focusPolicy() == Qt::NoFocus && object != "ProgressBar1"))
            continue;
        const QString name = AccessibleName(widget);
        EXPECT_FALSE(name.trimmed().isEmpty()) << object.toStdString();
        EXPECT_EQ(name, name.trimmed()) << object.toStdString();
        const auto [it, fresh] = seen.emplace(name, object);
        EXPECT_TRUE(fresh) << name.toStdString() << ": " << it->second.toStdString() << " and "
                           << object.toStdString();
    }
    EXPECT_EQ(seen.size(), 24u);  // 5 buttons, 3 check boxes, 14 boxes, the list, the bar
}

// A caption as it shows: "&" marks the Alt key and is not shown ("&&" shows "&").
QString Shown(const QString& caption) {
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // An "&" before another character is dropped and that character is kept. So "A&dd" shows
        // "Add", "&&" shows one "&", and a trailing "&" stays.
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
        out += caption[i];
    }
    return out;
}

TEST_F(Form1Test, CaptionsShowAsTheyAreAndEachHasItsOwnAltKey) {
    app::Form1& form = StartShown();
    form.activateWindow();
    // The wait makes sure the window is active before any key sequence is sent to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The caption, and the control the Alt key reaches: the button itself,
    // or the box a label names.
    struct Caption {
        const char* object;
        const char* text;
        const char* reaches;
    };
    const Caption captions[] = {
        {"PushButton1", "Add MP3 File(s)", "PushButton1"},
        {"PushButton4", "Add All MP3 File(s) In Folder", "PushButton4"},
        {"PushButton2", "Clear List", "PushButton2"},
        {"PushButton5", "Load Sample/Example Files", "PushButton5"},
        {"PushButton3", "Start Changing All MP3s", "PushButton3"},
        {"chkv1", "ID3 v1 tag", "chkv1"},
        {"chkv2", "ID3 v2 tag", "chkv2"},
        {"chkKeep", "Keep pictures, lyrics and other frames", "chkKeep"},
        {"Label10", "Title:", "v1Title"},
        {"Label12", "Artist:", "v1Artist"},
        {"Label11", "Album:", "v1Album"},
        {"Label8", "Track #:", "v1TNR"},
        {"Label5", " Year:", "v1Year"},
        {"Label6", "Genre:", "v1Genre"},
        {"Label7", "Comment:", "v1Comment"},
        {"Label3", "Title:", "v2Title"},
        {"Label1", "Artist:", "v2Artist"},
        {"Label2", "Album:", "v2Album"},
        {"Label4", "Track #:", "v2TNR"},
        {"Label9", " Year:", "v2Year"},
        {"Label13", "Genre:", "v2Genre"},
        {"Label14", "Comment:", "v2Comment"},
    };
    // Each caption's Alt key is collected here, so a second caption with the same key fails and
    // names both controls.
    std::map<QKeySequence, QString> keys;
    for (const Caption& c : captions) {
        auto* button = Form().findChild<QAbstractButton*>(QString::fromLatin1(c.object));
        auto* label = Form().findChild<QLabel*>(QString::fromLatin1(c.object));
        ASSERT_TRUE(button || label) << c.object;
        // A caption comes from the button itself when one has the name, otherwise from the label.
        const QString caption = button ? button->text() : label->text();
        EXPECT_EQ(Shown(caption), QString::fromUtf8(c.text)) << c.object;
        // mnemonic gives Alt plus the character after the single "&", and an empty sequence when
        // there is none; the assertion below relies on that.
        const QKeySequence key = QKeySequence::mnemonic(caption);
        ASSERT_FALSE(key.isEmpty()) << c.object << " has no Alt key";
        const auto [it, fresh] = keys.emplace(key, QString::fromLatin1(c.object));
        EXPECT_TRUE(fresh) << c.object << " and " << it->second.toStdString() << " share "
                           << key.toString().toStdString();

        // The key reaches its control: a button is pressed, a box takes the focus.
        auto* target = Child<QWidget>(c.reaches);
        // For a button, clicked is caught through a temporary connection. The connection is
        // dropped afterwards, because its lambda refers to this pass's local flag.
        if (auto* pressed = qobject_cast<QAbstractButton*>(target)) {
            bool clicked = false;
            const QMetaObject::Connection connection =
                QObject::connect(pressed, &QAbstractButton::clicked, [&] { clicked = true; });
            QTest::keySequence(&form, key);
            // The wait is up to 2000 ms, since the key may be handled after the sequence is sent.
            EXPECT_TRUE(QTest::qWaitFor([&] { return clicked; }, 2000)) << c.object;
            QObject::disconnect(connection);
        } else {
            // Focus is first moved to the list, so arriving at the target proves that the key
            // moved it there.
            Child<QWidget>("ListView1")->setFocus();
            QTest::keySequence(&form, key);
            EXPECT_EQ(QApplication::focusWidget(), target) << c.object;
        }
    }
}

TEST_F(Form1Test, TabGoesThroughTheWindowInReadingOrder) {
    app::Form1& form = StartShown();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    Child<QWidget>("ListView1")->setFocus();
    // The list stands at both ends: a Tab from the last button must wrap round to it.
    const QStringList expected = {
        "ListView1", "PushButton1", "PushButton4", "PushButton2", "PushButton5", "chkv1",
        "v1Title",   "v1Artist",    "v1Album",     "v1TNR",       "v1Year",      "v1Genre",
        "v1Comment", "chkv2",       "v2Title",     "v2Artist",    "v2Album",     "v2TNR",
        "v2Year",    "v2Genre",     "v2Comment",   "chkKeep",     "PushButton3", "ListView1"};
    QStringList reached{QApplication::focusWidget()->objectName()};
    // Each Tab goes to whatever holds focus now, one press for each expected step after the first.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(reached, expected);
}

// This has to be global, because a QtMessageHandler is a plain function pointer and its
// capture-less lambda cannot reach a local.
std::vector<std::string> gQtWarnings;

// Qt says so when a window's parts are wired before they are its children
// (a tab order set too early is silently not kept).
TEST_F(Form1Test, TheWindowIsBuiltAndShownWithoutAWarningFromQt) {
    gQtWarnings.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // The offscreen platform's own note on every window it shows.
            const bool platformNote = text == "This plugin does not support propagateSizeHints()";
            // Debug and info output and the platform's own note are ignored; everything else
            // counts as a warning.
            if (type != QtDebugMsg && type != QtInfoMsg && !platformNote)
                gQtWarnings.push_back(text.toStdString());
        });
    StartShown();
    // The previous handler comes back before the check, so a failure here still leaves later tests
    // logging normally.
    qInstallMessageHandler(before);
    EXPECT_EQ(gQtWarnings, std::vector<std::string>{});
}

TEST(FirstWindowSize, AsAskedAtLeast760By640NeverBeyondTheFreeArea) {
    // Each side is raised to at least 760 by 640, then held within the free area. For a 562x535
    // request, the large area gives 760x640 and the 640x512 area gives 640x512. A 900x700 request
    // stays as it is. A 700x2000 area cuts only the width, giving 700x640.
    const QRect large(0, 0, 1920, 1050), scaled(0, 0, 640, 512);
    EXPECT_EQ(app::FirstWindowSize({562, 535}, large), QSize(760, 640));
    EXPECT_EQ(app::FirstWindowSize({900, 700}, large), QSize(900, 700));
    // 1280 x 1024 at scale factor 2.
    EXPECT_EQ(app::FirstWindowSize({562, 535}, scaled), QSize(640, 512));
    EXPECT_EQ(app::FirstWindowSize({562, 535}, QRect(0, 0, 700, 2000)), QSize(700, 640));
}

TEST_F(Form1Test, AtTheFreeAreaOfAScaledSmallScreenEveryControlShows) {
    // 1280 x 1024 at scale factor 2 leaves 640 x 512.
    app::Form1& form = Start();
    // The size for a 640x512 free area; the window must keep exactly that size once shown, not be
    // pushed larger by its layout.
    const QSize size = app::FirstWindowSize(form.sizeHint(), QRect(0, 0, 640, 512));
    form.resize(size);
    form.show();
    EXPECT_EQ(form.size(), size) << "the layout shrinks that far";
    for (const char* name :
         {"ListView1", "PushButton1", "PushButton3", "v1Comment", "v2Comment", "ProgressBar1"}) {
        QWidget* widget = Child<QWidget>(name);
        // mapTo turns the control's corner into window coordinates, so containment shows that the
        // whole control lies inside the window. A positive height shows it was not squeezed to
        // nothing.
        const QRect inWindow(widget->mapTo(&form, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(form.rect().contains(inWindow)) << name;
        EXPECT_GT(widget->height(), 0) << name;
    }
}

// ---- the version boxes ----

TEST_F(Form1Test, ClickingABoxStoresItsStateAtOnce) {
    app::Form1& form = Start();
    form.resize(760, 640);
    // The window is shown so that real mouse clicks reach the box.
    form.show();
    auto* chkv1 = Child<QCheckBox>("chkv1");
    auto* chkv2 = Child<QCheckBox>("chkv2");

    // A mouse click at the box's centre takes the user's path, and the stored value changes at
    // once, without closing the window.
    QTest::mouseClick(chkv1, Qt::LeftButton, {}, chkv1->rect().center());
    EXPECT_FALSE(chkv1->isChecked());
    EXPECT_EQ(Stored(QStringLiteral("ID3 v1")), QStringLiteral("0"));
    EXPECT_EQ(Stored(QStringLiteral("ID3 v2")), QStringLiteral("1"));

    QTest::mouseClick(chkv1, Qt::LeftButton, {}, chkv1->rect().center());
    EXPECT_TRUE(chkv1->isChecked());
    EXPECT_EQ(Stored(QStringLiteral("ID3 v1")), QStringLiteral("1"));

    // Checking from code stores as well, so storing follows the state change and not only the
    // mouse.
    chkv2->setChecked(false);
    EXPECT_EQ(Stored(QStringLiteral("ID3 v2")), QStringLiteral("0"));
    EXPECT_TRUE(desktop_.shown.empty());
}

TEST_F(Form1Test, KeepBoxStartsUncheckedAndIsRemembered) {
    StartShown();
    auto* keep = Child<QCheckBox>("chkKeep");
    // The keep box's default is unchecked, unlike the version boxes.
    EXPECT_FALSE(keep->isChecked());
    // On its mark: the box spans the window, its caption does not.
    QTest::mouseClick(keep, Qt::LeftButton, {}, QPoint(8, keep->height() / 2));
    EXPECT_EQ(Stored(QStringLiteral("Keep frames")), QStringLiteral("1"));

    // A fresh start restores the click stored a moment ago.
    StartShown();
    EXPECT_TRUE(Child<QCheckBox>("chkKeep")->isChecked());
    Child<QCheckBox>("chkKeep")->setChecked(false);
    EXPECT_EQ(Stored(QStringLiteral("Keep frames")), QStringLiteral("0"));
    // A value that is not a number leaves the box unchecked and, unlike a bad version-box value,
    // shows no box.
    Store(QStringLiteral("Keep frames"), QStringLiteral("no number"));
    StartShown();
    EXPECT_FALSE(Child<QCheckBox>("chkKeep")->isChecked());
    EXPECT_TRUE(desktop_.shown.empty());
}

// A run from the window keeps the old tag's picture exactly when the box is
// checked, and its closing message says what it dropped, or nothing.
TEST_F(Form1Test, ARunKeepsThePictureOnlyWithTheKeepBoxChecked) {
    const QByteArray picture = QByteArray("\x89PNG", 4) + QByteArray(3000, '\x5A');
    // The APIC body holds an encoding byte, the MIME type with its terminator, a picture-type byte
    // and an empty description, then the picture.
    const QByteArray apic = QByteArray("\0image/png\0\x03\0", 13) + picture;
    // An ID3v2.3 frame has a 4-byte id, the body size as a plain big-endian 32-bit number and two
    // flag bytes, then the body.
    const auto frame = [](const char* id, const QByteArray& body) {
        const auto n = static_cast<uint32_t>(body.size());
        const char size[] = {char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF),
                             char(n & 0xFF)};
        return QByteArray(id, 4) + QByteArray(size, 4) + QByteArray(2, '\0') + body;
    };
    // The frames take 15 + 3027 + 2048 = 5090 bytes: the TIT2 frame (10 + 5), the APIC frame (10 +
    // 3017) and the padding.
    const QByteArray frames =
        frame("TIT2", QByteArray("\0Old\0", 5)) + frame("APIC", apic) + QByteArray(2048, '\0');
    const auto n = static_cast<uint32_t>(frames.size());
    // The tag size is synchsafe, seven bits per byte with the top bit clear: 5090 becomes 0, 0,
    // 39, 98, as 39 * 128 + 98 = 5090.
    const char size[] = {char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F),
                         char(n & 0x7F)};
    // The header gives version 3, revision 0 and no flags; 4000 bytes follow the tag.
    const QByteArray tagged =
        QByteArray("ID3\x03\0\0", 6) + QByteArray(size, 4) + frames + QByteArray(4000, '\xFB');
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        StartShown();
        // Every pass starts the window afresh and clears earlier boxes, so it sees only its own
        // messages.
        desktop_.shown.clear();
        const QString path = MakeFile(QStringLiteral("keep/%1.mp3").arg(keep), tagged);
        // The file picker's answer is queued before the Add button asks for it.
        desktop_.fileAnswers.push_back(testsupport::LocalFiles({path}));
        QTest::mouseClick(Child<QPushButton>("PushButton1"), Qt::LeftButton);
        Child<QCheckBox>("chkKeep")->setChecked(keep);
        Child<QLineEdit>("v2Title")->setText(QStringLiteral("New"));
        QTest::mouseClick(Child<QPushButton>("PushButton3"), Qt::LeftButton);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        // The APIC frame survives byte for byte only when kept. The title frame stays, but the old
        // title text is gone.
        EXPECT_EQ(after.contains(frame("APIC", apic)), keep);
        EXPECT_TRUE(after.contains(QByteArray("TIT2")));
        EXPECT_FALSE(after.contains(QByteArray("Old")));
        ASSERT_EQ(desktop_.Messages().size(), 1u);
        EXPECT_EQ(desktop_.Messages()[0].text.contains(QStringLiteral("pictures in 1 file")), !keep)
            << desktop_.Messages()[0].text.toStdString();
        // The file holds no frames besides TIT2 and APIC, so the message must never speak of other
        // frames.
        EXPECT_FALSE(desktop_.Messages()[0].text.contains(QStringLiteral("other frames")));
    }
}

TEST_F(Form1Test, ClearedBoxComesBackClearedAfterARestart) {
    Start();
    // The box cleared from code is stored at once, so the restart below reads it back.
    Child<QCheckBox>("chkv2")->setChecked(false);

    Start();
    EXPECT_FALSE(Child<QCheckBox>("chkv2")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>("chkv1")->isChecked());
    EXPECT_EQ(Stored(QStringLiteral("ID3 v1")), QStringLiteral("1"));
    EXPECT_EQ(Stored(QStringLiteral("ID3 v2")), QStringLiteral("0"));
}

TEST_F(Form1Test, ClickThatCannotBeStoredIsSaidPlainly) {
    Start();
    // The settings folder becomes a plain file: no later write can land.
    ASSERT_TRUE(QDir(QFileInfo(iniPath_).absolutePath()).removeRecursively());
    QFile blocker(QFileInfo(iniPath_).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto* chkv1 = Child<QCheckBox>("chkv1");
    // The box still changes, and the failed write is told in a single box whose title is the
    // application's title, not "Application Error".
    chkv1->setChecked(false);
    EXPECT_FALSE(chkv1->isChecked());
    ASSERT_EQ(desktop_.shown.size(), 1u);
    EXPECT_EQ(desktop_.shown[0].title, shell::AppTitle());
}

// ---- the pointer rules ----

// A mouse move inside `widget`, as the window system delivers it.
void MoveOver(QWidget* widget) {
    const QPointF local(2, 2);
    // Sent straight to the widget with sendEvent, so the pointer rules run before the call returns
    // and no real pointer is needed on the offscreen platform.
    QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// All five push buttons of the window.
constexpr const char* kButtons[] = {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                                    "PushButton5"};

// The pointer file's forms: a .cur file, and a PNG under that name (both
// load by content), and a file no image reader can load (counts as absent).
enum class PointerFile { Cursor, Png, Garbage };

void PrintTo(PointerFile kind, std::ostream* os) {
    *os << (kind == PointerFile::Cursor ? "cur" : kind == PointerFile::Png ? "png" : "garbage");
}

void WritePointerFile(const QString& path, PointerFile kind) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A 16x16 image, so every readable form yields a 16x16 pointer.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    switch (kind) {
        case PointerFile::Cursor: {
            // A cursor file starts with a six-byte directory header whose bytes 2 and 3 give its
            // type. The first entry follows, and in a cursor entry its bytes 4–5 and 6–7 hold the
            // hot spot's x and y, little-endian.
            ASSERT_TRUE(image.save(&buffer, "ICO"));
            QByteArray bytes = buffer.data();
            // ICONDIR type 2 makes it a cursor; the entry's planes and bit
            // count become the hot spot (3, 1), the fingertip of a hand.
            bytes[2] = 2;
            bytes[6 + 4] = 3;
            bytes[6 + 5] = 0;
            bytes[6 + 6] = 1;
            bytes[6 + 7] = 0;
            file.write(bytes);
            break;
        }
        case PointerFile::Png:
            ASSERT_TRUE(image.save(&buffer, "PNG"));
            file.write(buffer.data());
            break;
        case PointerFile::Garbage:
            // Plain text that no image reader accepts.
            file.write("not an image at all");
            break;
    }
}

TEST_F(Form1Test, WithoutAPointerFileButtonsShowTheArrow) {
    app::Form1& form = Start();
    // Without HAND-M.CUR in the program folder, no custom image is loaded.
    EXPECT_FALSE(form.Pointer().HasCustomImage());
    for (const char* name : kButtons) {
        form.setCursor(Qt::IBeamCursor);  // anything else first, so the rule must act
        MoveOver(Child<QPushButton>(name));
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor) << name;
    }
}

TEST_F(Form1Test, PointerFileThatCannotBeLoadedCountsAsAbsent) {
    WritePointerFile(ProgramFile(QStringLiteral("HAND-M.CUR")), PointerFile::Garbage);
    app::Form1& form = Start();
    // A file that cannot be loaded shows no error box.
    EXPECT_TRUE(desktop_.shown.empty());
    EXPECT_FALSE(form.Pointer().HasCustomImage());
    form.setCursor(Qt::IBeamCursor);
    MoveOver(Child<QPushButton>("PushButton3"));
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

class CustomPointerTest : public Form1Test, public ::testing::WithParamInterface<PointerFile> {};

TEST_P(CustomPointerTest, ButtonsShowTheImageBackgroundAndFramesTheArrow) {
    WritePointerFile(ProgramFile(QStringLiteral("HAND-M.CUR")), GetParam());
    app::Form1& form = Start();
    EXPECT_TRUE(desktop_.shown.empty());
    ASSERT_TRUE(form.Pointer().HasCustomImage());

    // Each pass hovers every button and then the area around them, so each move must switch from
    // the custom image back to the arrow. The window and both frames are checked as distinct hover
    // targets.
    for (const char* area : {"Form1", "Frame1", "Frame2"}) {
        for (const char* button : kButtons) {
            MoveOver(Child<QPushButton>(button));
            EXPECT_EQ(form.cursor().shape(), Qt::BitmapCursor) << button;
            EXPECT_EQ(form.cursor().pixmap().size(), QSize(16, 16)) << button;
            // A cursor file clicks at its own hot spot, any other image at its centre.
            EXPECT_EQ(form.cursor().hotSpot(),
                      GetParam() == PointerFile::Cursor ? QPoint(3, 1) : QPoint(8, 8))
                << button;
        }
        // Form1 is the window itself, taken directly instead of as a child.
        QWidget* widget = std::string_view(area) == "Form1" ? &form : Child<QWidget>(area);
        MoveOver(widget);
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor) << area;
    }
}

TEST_P(CustomPointerTest, HourglassStaysWhateverIsHovered) {
    WritePointerFile(ProgramFile(QStringLiteral("HAND-M.CUR")), GetParam());
    app::Form1& form = Start();
    // While busy, every hover must keep the wait cursor, including over the buttons that would
    // otherwise show the image.
    form.Pointer().SetBusy(true);
    EXPECT_TRUE(form.Pointer().IsBusy());

    std::vector<QWidget*> hovered{&form, Child<QWidget>("Frame1"), Child<QWidget>("Frame2")};
    for (const char* button : kButtons) hovered.push_back(Child<QPushButton>(button));
    for (QWidget* widget : hovered) {
        MoveOver(widget);
        EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor) << widget->objectName().toStdString();
    }

    // Once busy ends, the next hover applies the rule again and brings the custom image back.
    form.Pointer().SetBusy(false);
    MoveOver(Child<QPushButton>("PushButton1"));
    EXPECT_EQ(form.cursor().shape(), Qt::BitmapCursor);
}

// Only the two loadable forms: the unreadable file has its own test above.
INSTANTIATE_TEST_SUITE_P(Files, CustomPointerTest,
                         ::testing::Values(PointerFile::Cursor, PointerFile::Png));

// ---- the skin ----

TEST_F(Form1Test, WithoutASkinFileTheWindowKeepsItsLook) {
    app::Form1& form = Start();
    // With no skin, the style sheet stays empty and the window does not fill its background.
    EXPECT_TRUE(form.styleSheet().isEmpty());
    EXPECT_FALSE(form.autoFillBackground());
}

TEST_F(Form1Test, OrdinarySkinFileBecomesTheStyleSheet) {
    const QByteArray skin = "QPushButton { color: navy; }\n";
    // The skin is read from x/o.cjs under the program folder. Its text becomes the style sheet
    // unchanged, and the window then fills its own background.
    ASSERT_TRUE(QDir(programFolder_).mkdir(QStringLiteral("x")));
    QFile file(ProgramFile(QStringLiteral("x/o.cjs")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(skin);
    file.close();

    app::Form1& form = Start();
    EXPECT_EQ(form.styleSheet(), QString::fromUtf8(skin));
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_TRUE(desktop_.shown.empty());
}

TEST_F(Form1Test, FolderNamedLikeTheSkinFileDoesNotCount) {
    // A directory at the skin's path is not read as a skin and causes no error box.
    ASSERT_TRUE(QDir(programFolder_).mkpath(QStringLiteral("x/o.cjs")));
    app::Form1& form = Start();
    EXPECT_TRUE(form.styleSheet().isEmpty());
    EXPECT_FALSE(form.autoFillBackground());
    EXPECT_TRUE(desktop_.shown.empty());
}

}  // namespace
