// "Start Changing All MP3s" on the real window: what the boxes hold lands in
// every listed file, as another tag reader sees it, with the audio untouched;
// files that cannot be written are named while the others are written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "batch/window/batch_button.h"
#include "filelist/window/file_list_model.h"
#include "id3/id3v1.h"
#include "id3/id3v2_writer.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"
#include "support/mutagen.h"
#include "support/window_fixture.h"

namespace {

QByteArray Audio(int n, int seed) {
    QByteArray bytes(n, 0);
    // Each byte is 0x80 plus a value from 0 to 126, so it lies in 0x80 to 0xFE and is never ASCII;
    // the audio cannot hold text such as ID3 or TAG. For seed 1, byte 0 is 0x81 and byte 1 is
    // 0xA0.
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<char>(0x80 + (i * 31 + seed) % 0x7F);
    return bytes;
}

// Declared ahead so that ReadBack can hash with it; the definition comes later, in another block
// of the same anonymous namespace.
QByteArray Sha256(const QByteArray& bytes);

class BatchTest : public testsupport::WindowFixture<> {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Runs after the base SetUp and before Start, so the music folder that every MakeFile path
        // lies in exists before Start is called.
        QDir(dir_.path()).mkpath(QStringLiteral("music"));
        Start();
    }

    // A file of `audio` bytes, with an old tag in front when `oldTag` is set.
    QString MakeFile(const QString& name, const QByteArray& audio, bool oldTag) {
        const QString path = dir_.filePath(QStringLiteral("music/") + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(audio);
        file.close();
        // The ID3v2 tag is written first, then the ID3v1 block, both through the program's own
        // writers.
        if (oldTag) {
            id3::ID3Tag old;
            old.Title = "Old title";
            old.Composer = "Old composer";  // a frame the boxes cannot set
            old.Comment = "Old comment";
            EXPECT_TRUE(id3::WriteID3v2(path.toStdString(), old));
            EXPECT_TRUE(id3::WriteID3v1(path.toStdString(), old));
        }
        return path;
    }

    void AddToList(const QStringList& paths) {
        // The answer is queued before PushButton1 is clicked, so the file dialog that the click
        // asks for receives these paths.
        desktop_.fileAnswers.push_back(testsupport::LocalFiles(paths));
        QTest::mouseClick(Child<QPushButton>("PushButton1"), Qt::LeftButton);
    }

    void Type(const char* box, const QString& text) { Child<QLineEdit>(box)->setText(text); }

    // PushButton3 starts the run; each test reads the run's message as soon as Press returns.
    void Press() { QTest::mouseClick(Child<QPushButton>("PushButton3"), Qt::LeftButton); }

    // Every file as mutagen reads it back: its ID3v2 version and frames
    // (COMM as language, description, text), and the audio bytes between the
    // ID3v2 tag and the ID3v1 block (as a SHA-256) and that block (in hex).
    QJsonArray ReadBack(const QStringList& paths) {
        std::vector<std::string> bytes;
        for (const QString& path : paths) bytes.push_back(QFile::encodeName(path).toStdString());
        return ReadBack(bytes);
    }
    // The same, of paths as their bytes: a name that is no UTF-8 reaches
    // mutagen exactly.
    QJsonArray ReadBack(const std::vector<std::string>& files) {
        // Status 0 means the mutagen helper ran; each entry of files matches the path at the same
        // index.
        const testsupport::MutagenRead read = testsupport::ReadWithMutagen(files, true);
        EXPECT_EQ(read.status, 0) << "mutagen_show failed";
        QJsonArray out;
        // Bounded by both sizes, so a short answer from mutagen leaves entries out instead of
        // reading past either list.
        for (size_t i = 0; i < read.files.size() && i < files.size(); ++i) {
            const nlohmann::json& tag = read.files[i];
            QJsonObject frames;
            for (const nlohmann::json& frame : tag.value("frames", nlohmann::json::array())) {
                const QString id = QString::fromStdString(frame["id"].get<std::string>());
                // Only the first text value of a frame is kept; COMM also keeps its language and
                // description, which the tests check.
                const QString text = QString::fromStdString(frame["text"][0].get<std::string>());
                if (id == QLatin1String("COMM"))
                    frames[id] =
                        QJsonArray{QString::fromStdString(frame["lang"].get<std::string>()),
                                   QString::fromStdString(frame["desc"].get<std::string>()), text};
                else
                    frames[id] = text;
            }
            // By its bytes: Qt cannot open a name that is no UTF-8.
            std::ifstream file(files[i], std::ios::binary);
            EXPECT_TRUE(file.good());
            const std::string whole((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
            const QByteArray data = QByteArray::fromStdString(whole);
            // A trailing ID3v1 block is 128 bytes that begin with TAG; a file shorter than 128
            // bytes has none.
            const bool hasV1 = data.size() >= 128 && data.right(128).startsWith("TAG");
            // The hashed audio runs from the end of the ID3v2 tag as mutagen sizes it, 0 when
            // there is none, to the ID3v1 block or the file's end: 7000 bytes of audio with a
            // 2048-byte tag and a block give a 9176-byte file, start 2048 and end 9048.
            const qsizetype start = tag.value("size", 0);
            const qsizetype end = hasV1 ? data.size() - 128 : data.size();
            QJsonArray version;
            for (int part : tag.value("version", std::vector<int>{})) version.append(part);
            out.append(QJsonObject{
                {"version", version},
                {"frames", frames},
                {"audio", QString::fromLatin1(Sha256(data.mid(start, end - start)).toHex())},
                {"v1", hasV1 ? QString::fromLatin1(data.right(128).toHex()) : QString()}});
        }
        return out;
    }
};

}  // namespace

TEST_F(BatchTest, MutagenReadsWhatTheBoxesHeldFromEveryFile) {
    // One file without a tag, one with an old tag, one read-only.
    const QByteArray audio[] = {Audio(5000, 1), Audio(7000, 2), Audio(3000, 3)};
    const QStringList paths = {MakeFile("bare.mp3", audio[0], false),
                               MakeFile("tagged.mp3", audio[1], true),
                               MakeFile("locked.mp3", audio[2], true)};
    // Made read-only after its old tags are written, so the run meets a file without write
    // permission.
    ASSERT_EQ(::chmod(paths[2].toLocal8Bit().constData(), 0444), 0);
    // Added one at a time, so each click takes one queued answer.
    AddToList({paths[0]});
    AddToList({paths[1]});
    AddToList({paths[2]});

    Type("v1Title", "Title one");
    Type("v1Artist", "Artist one");
    Type("v1TNR", "7");
    Child<QComboBox>("v1Genre")->setCurrentText("Rock");
    Type("v2Title", "Tïtle two");
    Type("v2Artist", "Ärtist 日本");
    Type("v2Album", "  spaces kept  ");
    Type("v2Year", "2024");
    Type("v2Comment", "A comment");
    Child<QComboBox>("v2Genre")->setCurrentText("Jazz");
    Press();

    // One message for the whole run, under the application's title, with the progress bar full,
    // the arrow cursor back and no run still marked as running.
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    EXPECT_EQ(desktop_.Messages()[0].title, shell::AppTitle());
    EXPECT_EQ(Child<QProgressBar>("ProgressBar1")->value(), 100);
    EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(form_->Batch().BatchRunning());

    const QJsonArray files = ReadBack(paths);
    ASSERT_EQ(files.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject file = files[i].toObject();
        // All three files end with ID3v2.3, whatever they held before.
        EXPECT_EQ(file["version"].toArray(), (QJsonArray{2, 3, 0})) << i;
        const QJsonObject frames = file["frames"].toObject();
        // QJsonObject keys come out sorted; exactly these six frames, so the old composer frame is
        // gone and no empty box added a frame.
        EXPECT_EQ(frames.keys(), (QStringList{"COMM", "TALB", "TCON", "TIT2", "TPE1", "TYER"}))
            << i;
        EXPECT_EQ(frames["TIT2"].toString(), QStringLiteral("Tïtle two"));
        EXPECT_EQ(frames["TPE1"].toString(), QStringLiteral("Ärtist 日本"));
        EXPECT_EQ(frames["TALB"].toString(), QStringLiteral("  spaces kept  "));
        EXPECT_EQ(frames["TYER"].toString(), QStringLiteral("2024"));
        // The genre is written as its ID3v1 number in parentheses, then the name; Jazz is 8 in the
        // standard list.
        EXPECT_EQ(frames["TCON"].toString(), QStringLiteral("(8)Jazz"));
        EXPECT_EQ(frames["COMM"].toArray(), (QJsonArray{"eng", "", "A comment"}));
        // The ID3v1 block: title, artist, track 7, genre 17, every other field empty.
        const QByteArray v1 = QByteArray::fromHex(file["v1"].toString().toLatin1());
        ASSERT_EQ(v1.size(), 128) << i;
        // Offsets of the ID3v1.1 layout: title from byte 3, artist from 33 and album from 63, 30
        // bytes each, the track at 126 and the genre at 127.
        EXPECT_EQ(v1.mid(3, 9), QByteArray("Title one"));
        EXPECT_EQ(v1.mid(33, 10), QByteArray("Artist one"));
        EXPECT_EQ(v1.mid(63, 30), QByteArray(30, 0)) << "album empty";
        EXPECT_EQ(static_cast<int>(v1[126]), 7);
        // Rock is 17 in the ID3v1 genre list.
        EXPECT_EQ(static_cast<uchar>(v1[127]), 17);
        // The bytes between the tags hash to the original audio: no audio byte changed, and in the
        // tagged files neither the old ID3v2 tag nor the old ID3v1 block is left among them.
        EXPECT_EQ(file["audio"].toString(), QString::fromLatin1(Sha256(audio[i]).toHex())) << i;
    }
    struct stat st {};
    ASSERT_EQ(::stat(paths[2].toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR) << "a read-only file is left writable";
}

TEST_F(BatchTest, BothVersionsClearedWritesNothingAndSaysDone) {
    const QString path = MakeFile("a.mp3", Audio(4000, 4), true);
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    AddToList({path});
    // Both version boxes are cleared while text is typed, so nothing is written, the file stays
    // byte-identical and the message is still Done.
    Child<QCheckBox>("chkv1")->setChecked(false);
    Child<QCheckBox>("chkv2")->setChecked(false);
    Type("v1Title", "x");
    Type("v2Title", "y");
    Press();
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(BatchTest, AnEmptyListSaysSo) {
    Press();
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    // An empty list gets a message of its own, with no icon, and the cursor stays an arrow.
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("No files added."));
    EXPECT_EQ(desktop_.Messages()[0].icon, shell::MessageIcon::None);
    EXPECT_EQ(form_->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(BatchTest, FilesThatCannotBeWrittenAreNamedAndTheOthersWritten) {
    const QString good = MakeFile("good.mp3", Audio(3000, 5), false);
    const QString missing = dir_.filePath(QStringLiteral("music/missing.mp3"));
    // A file that must grow, in a folder where no new file can be made.
    QDir(dir_.path()).mkpath(QStringLiteral("music/locked"));
    const QString stuck = MakeFile("locked/stuck.mp3", Audio(3000, 6), false);
    const QString folder = dir_.filePath(QStringLiteral("music/locked"));
    // The immutable flag stops new files from being made in the folder; where chattr fails, as
    // without the needed privilege or file system support, the test is skipped.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system";
    AddToList({good});
    AddToList({missing});
    AddToList({stuck});
    Type("v2Title", "New");
    Press();
    // The flag is cleared before any ASSERT can return, so the temporary folder can still be
    // deleted.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});

    ASSERT_EQ(desktop_.Messages().size(), 1u);
    const QString message = desktop_.Messages()[0].text;
    // missing fails because it does not exist and stuck because its folder is locked; good is
    // written and not named.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Done.\n\n2 files could not be written:\n")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(missing + " (")) << message.toStdString();
    EXPECT_TRUE(message.contains(stuck + " (")) << message.toStdString();
    EXPECT_FALSE(message.contains(good)) << message.toStdString();
    const QJsonArray files = ReadBack({good});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["frames"].toObject()["TIT2"].toString(), QStringLiteral("New"));
}

TEST_F(BatchTest, ANameOfAnotherCodePageIsWrittenThroughItsBytes) {
    // "\xe9": an "é" of a Windows code page, no UTF-8.
    const std::string path =
        QFile::encodeName(dir_.filePath(QStringLiteral("music"))).toStdString() + "/caf\xe9.mp3";
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    ASSERT_NE(raw, nullptr);
    const QByteArray audio = Audio(3000, 7);
    std::fwrite(audio.constData(), 1, static_cast<size_t>(audio.size()), raw);
    std::fclose(raw);
    // The desktop's dialog answers with an address holding the name's bytes.
    desktop_.fileAnswers.push_back(
        {QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"))});
    // The click takes the queued address, so the list holds the file through its bytes.
    QTest::mouseClick(Child<QPushButton>("PushButton1"), Qt::LeftButton);
    Type("v2Title", "Café");
    Press();

    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    // The byte-string overload passes the name unchanged, so mutagen and the stream open the same
    // file.
    const QJsonArray files = ReadBack(std::vector<std::string>{path});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["frames"].toObject()["TIT2"].toString(), QStringLiteral("Café"));
    EXPECT_EQ(files[0].toObject()["audio"].toString(), QString::fromLatin1(Sha256(audio).toHex()));
}

TEST_F(BatchTest, ALongCommentShownByAClickIsWrittenWhole) {
    // Longer than the 32767 characters a text box takes unless told otherwise.
    QString comment;
    // 28 characters cycle, é among them, so the 40000-character comment holds non-ASCII text well
    // past the limit.
    for (int i = 0; i < 40000; ++i) comment += QChar(u"abcdefghijklmnopqrstuvwxyzé "[i % 28]);
    const QString path = MakeFile("long.mp3", Audio(3000, 8), false);
    id3::ID3Tag tag;
    tag.Comment = comment.toStdString();
    // Written with the program's own writer before the file is listed, so clicking its row loads
    // the comment into the box.
    ASSERT_TRUE(id3::WriteID3v2(path.toStdString(), tag));
    AddToList({path});
    auto* view = Child<QAbstractItemView>("ListView1");
    // Sized and shown so that visualRect gives a real rectangle and the click lands on row 0.
    form_->resize(760, 640);
    form_->show();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(0, 0)).center());
    // The box holds all 40000 characters, so its length limit has been raised past the default.
    EXPECT_EQ(Child<QLineEdit>("v2Comment")->text(), comment);
    Type("v2Title", "Long");
    Press();

    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    const QJsonArray files = ReadBack({path});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["frames"].toObject()["COMM"].toArray(),
              (QJsonArray{"eng", "", comment}));
}

TEST_F(BatchTest, FilesNotWrittenAreMarkedInTheListUntilItChangesOrTheNextRunStarts) {
    const QString good = MakeFile("good.mp3", Audio(3000, 9), false);
    const QString gone = dir_.filePath(QStringLiteral("music/gone.mp3"));
    const QString lost = dir_.filePath(QStringLiteral("music/lost.mp3"));
    // gone and lost do not exist; all three paths come in one dialog answer.
    AddToList({good, gone, lost});
    Type("v2Title", "Marked");
    Press();

    filelist::FileListModel& list = form_->List();
    auto icon = [&](int row) {
        return list.data(list.index(row, 0), Qt::DecorationRole).value<QIcon>();
    };
    auto tip = [&](int row) { return list.data(list.index(row, 0), Qt::ToolTipRole).toString(); };
    ASSERT_EQ(desktop_.Messages().size(), 1u);
    const QString message = desktop_.Messages()[0].text;
    EXPECT_TRUE(message.startsWith(QStringLiteral("Done.\n\n2 files could not be written:\n")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(
        QStringLiteral("\nThe files that could not be written are marked in the list.")))
        << message.toStdString();
    // The written row has no icon, and its tooltip is the bare path.
    EXPECT_TRUE(icon(0).isNull());
    EXPECT_EQ(tip(0), good);
    for (int row : {1, 2}) {
        EXPECT_FALSE(icon(row).isNull()) << row;
        // The reason, as the message gives it, under the whole path.
        const QString reason = list.MarkAt(row);
        // Each reason begins with ID3v1, the pass that runs first and so first meets the missing
        // files.
        EXPECT_TRUE(reason.startsWith(QStringLiteral("ID3v1: "))) << reason.toStdString();
        EXPECT_TRUE(message.contains(list.TextAt(row) + " (" + reason + ")")) << row;
        EXPECT_EQ(tip(row), list.TextAt(row) + "\n" + reason);
    }

    // The next run: the file that is now there loses its mark.
    MakeFile("gone.mp3", Audio(3000, 10), false);
    Press();
    ASSERT_EQ(desktop_.Messages().size(), 2u);
    EXPECT_TRUE(desktop_.Messages()[1].text.startsWith(
        QStringLiteral("Done.\n\n1 file could not be written:\n") + lost));
    // After the second run only the row that still failed keeps its mark.
    EXPECT_TRUE(icon(0).isNull());
    EXPECT_TRUE(icon(1).isNull());
    EXPECT_FALSE(icon(2).isNull());

    // Any change of the list ends the marks.
    AddToList({good});
    // Adding good again makes four rows; none keeps a mark, and each tooltip is back to the bare
    // text.
    for (int row = 0; row < list.Count(); ++row) {
        EXPECT_TRUE(icon(row).isNull()) << row;
        EXPECT_EQ(tip(row), list.TextAt(row));
    }
    // A run that writes every file says "Done." alone.
    list.RemoveAt(2);
    Press();
    ASSERT_EQ(desktop_.Messages().size(), 3u);
    EXPECT_EQ(desktop_.Messages()[2].text, QStringLiteral("Done."));
}

TEST_F(BatchTest, AGenreShownByAClickCanBeTakenAwayAgain) {
    const QString jazz = MakeFile("jazz.mp3", Audio(3000, 9), false);
    id3::ID3Tag tag;
    tag.Title = "Blue";
    tag.Genre = "Jazz";
    ASSERT_TRUE(id3::WriteID3v2(jazz.toStdString(), tag));
    const QString plain = MakeFile("plain.mp3", Audio(3000, 10), false);
    AddToList({jazz, plain});
    auto* view = Child<QAbstractItemView>("ListView1");
    auto* genre = Child<QComboBox>("v2Genre");
    form_->resize(760, 640);
    form_->show();
    // Clicks the centre of a row, as a user would, so that row's tag fills the boxes.
    const auto click = [&](int row) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
    };
    click(0);
    EXPECT_EQ(genre->currentText(), QStringLiteral("Jazz"));
    // A file without a genre leaves the box as it was; the first entry of
    // the list empties it.
    click(1);
    EXPECT_EQ(genre->currentText(), QStringLiteral("Jazz"));
    genre->setFocus();
    // Home picks the first entry of the genre list, which is empty.
    QTest::keyClick(genre, Qt::Key_Home);
    EXPECT_EQ(genre->currentText(), QString());
    Type("v2Title", "No genre");
    Press();

    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text, QStringLiteral("Done."));
    const QJsonArray files = ReadBack({jazz, plain});
    ASSERT_EQ(files.size(), 2);
    for (const QJsonValue& file : files) {
        const QJsonObject frames = file.toObject()["frames"].toObject();
        EXPECT_EQ(frames["TIT2"].toString(), QStringLiteral("No genre"));
        // Neither file gets a TCON frame: an empty genre writes none, even for the file that had
        // Jazz.
        EXPECT_FALSE(frames.contains("TCON")) << frames["TCON"].toString().toStdString();
    }
}

TEST_F(BatchTest, ASecondClickDuringARunDoesNothing) {
    QStringList paths;
    // 40 files give the run enough steps for the window to paint while it is running.
    for (int i = 0; i < 40; ++i)
        paths << MakeFile(QStringLiteral("f%1.mp3").arg(i), Audio(2000, i), false);
    AddToList(paths);
    Type("v2Title", "Once");
    // Runs while the batch lets the window paint: a click on the button and a
    // direct call must both come to nothing.
    bool fired = false;
    // A zero timer fires at the next processing of events, which here happens inside the run that
    // Press starts.
    QTimer::singleShot(0, form_.get(), [&] {
        fired = true;
        EXPECT_TRUE(form_->Batch().BatchRunning());
        EXPECT_EQ(form_->cursor().shape(), Qt::WaitCursor);
        QTest::mouseClick(Child<QPushButton>("PushButton3"), Qt::LeftButton);
        // The direct call skips the button, so a run in progress must also refuse a call made
        // straight to the handler.
        form_->PushButton3_Click();
        QTest::mouseClick(Child<QPushButton>("PushButton2"), Qt::LeftButton);  // "Clear List"
    });
    Press();
    EXPECT_TRUE(fired);
    EXPECT_EQ(desktop_.Messages().size(), 1u) << "one run, one message";
    // Clear List was refused as well: the list still holds all 40 files.
    EXPECT_EQ(form_->List().Count(), 40) << "input was not taken during the run";
}

namespace {
QByteArray Sha256(const QByteArray& bytes) {
    // Returns the raw 32-byte digest; callers turn it into hex.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
}  // namespace

TEST_F(BatchTest, TheMessageSaysWhatTheNewTagsDroppedAndThatCtrlZTakesItBack) {
    // An old tag with a picture and lyrics beside its title.
    const QByteArray oldTag = QByteArray::fromHex(
        "49443303000000000036"                          // "ID3" 2.3, 54 bytes
        "54495432000000050000004f6c6400"                // TIT2 "Old"
        "4150494300000008000000696d6167650000"          // APIC
        "55534c540000000b000000656e67006c61206c6100");  // USLT "la la"
    // kept carries the old tag in front of its audio; plain has no tag.
    const QString kept = MakeFile("kept.mp3", oldTag + Audio(3000, 9), false);
    const QString plain = MakeFile("plain.mp3", Audio(3000, 10), false);
    AddToList({kept, plain});
    Type("v2Title", "New");
    // 40 characters against ID3v1's 30-byte title, so the blocks of both files shorten it, which
    // the message counts as 2 files.
    Type("v1Title", QString(40, QLatin1Char('t')));
    Press();

    ASSERT_EQ(desktop_.Messages().size(), 1u);
    EXPECT_EQ(desktop_.Messages()[0].text,
              QStringLiteral("Done.\n\nThe new ID3v2 tags dropped what the old ones held beside "
                             "the tag fields: pictures in 1 file and lyrics in 1 file. Ctrl+Z "
                             "takes the run back.\n\nID3v1 could not hold every value in the "
                             "blocks of 2 files: Title shortened to 30 characters."));
    const QJsonArray files = ReadBack({kept});
    ASSERT_EQ(files.size(), 1);
    // Only the new title is left in kept; the picture and lyrics frames are gone.
    EXPECT_EQ(files[0].toObject()["frames"].toObject().keys(), QStringList{"TIT2"});
}

TEST_F(BatchTest, APictureNamedMp3IsNamedAndLeftAloneWhileTheOthersAreWritten) {
    // The first bytes of a JPEG (a JFIF header), then the picture's data.
    const QByteArray jpeg =
        QByteArray::fromHex("ffd8ffe000104a46494600010200000100010000") + Audio(2000, 11);
    // cover.mp3 begins as a JPEG does; song.mp3 is plain audio.
    const QString cover = MakeFile("cover.mp3", jpeg, false);
    const QString song = MakeFile("song.mp3", Audio(3000, 12), false);
    AddToList({cover, song});
    Type("v2Title", "New");
    Press();

    ASSERT_EQ(desktop_.Messages().size(), 1u);
    // The message names the file with what it really is and adds the line about the marks in the
    // list.
    EXPECT_EQ(desktop_.Messages()[0].text,
              QStringLiteral("Done.\n\n1 file could not be written:\n") + cover +
                  QStringLiteral(" (not an MP3 file but a JPEG image)\nThe files that could not "
                                 "be written are marked in the list."));
    QFile file(cover);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The picture stays byte-for-byte as it was.
    EXPECT_EQ(file.readAll(), jpeg);
    const QJsonArray files = ReadBack({song});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["frames"].toObject()["TIT2"].toString(), QStringLiteral("New"));
}
