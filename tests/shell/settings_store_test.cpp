// The settings store: every value comes back exactly as written, through a
// real INI file, and a write is on disk before the writer goes away.

#include "shell/settings_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "shell/error_trap.h"

namespace {

// Each test gets its own temporary folder, so the INI file starts absent.
class SettingsStoreTest : public ::testing::Test {
  protected:
    QTemporaryDir dir_;
    // dir_ is declared before this line, so it exists when the path is built. The Quenlow
    // subfolder does not exist yet; the blocking test puts a plain file under that name.
    QString path_ = dir_.filePath(QStringLiteral("Quenlow/Quenlow.ini"));

    // The file under a name QSettings has not seen in this process, so a
    // reader of it must parse what is on disk rather than reuse a cache.
    QString FreshCopy() {
        // A new name for each call, copy0.ini, copy1.ini and so on, because QFile::copy fails when
        // the target already exists.
        const QString copy = dir_.filePath(QStringLiteral("copy%1.ini").arg(copies_++));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE(QFile::copy(path_, copy));
        return copy;
    }
    // Counts the copies made so far in this test; it starts each test at 0.
    int copies_ = 0;
};

// Every character with a code from 1 to 255 once, in order; code 0 is left out.
QString Codes1To255() {
    QString text;
    // Codes above 127 are Latin-1 letters and signs, so they test non-ASCII text as well.
    for (int code = 1; code <= 255; ++code) text += QChar(code);
    return text;
}

// The writer is gone before any read. Values are only read back through a copy, so the file's
// bytes must hold them exactly.
TEST_F(SettingsStoreTest, EveryCodeFrom1To255RoundTripsThroughTheFile) {
    // Each code alone (where INI syntax and escapes bite hardest), all of
    // them in one value, and texts that look like INI or QSettings syntax.
    std::vector<std::pair<QString, QString>> values;
    // Keys "code 1" to "code 255"; each holds one character.
    for (int code = 1; code <= 255; ++code)
        values.emplace_back(QStringLiteral("code %1").arg(code), QString(QChar(code)));
    const QString tricky[] = {Codes1To255(),
                              QStringLiteral(" leading and trailing blanks "),
                              QStringLiteral("\tx\t"),
                              QStringLiteral("a,b"),
                              QStringLiteral("a, b, c"),
                              QStringLiteral("@Invalid()"),
                              QStringLiteral("@Variant(\\0\\0\\0\\x7f)"),
                              QStringLiteral("@@"),
                              QStringLiteral("\"quoted\""),
                              QStringLiteral(";not a comment"),
                              QStringLiteral("#not a comment"),
                              QStringLiteral("key=value"),
                              QStringLiteral("[Section]"),
                              QStringLiteral("\\x41\\n\\"),
                              QStringLiteral("\r\n\r\n"),
                              QStringLiteral("\x01"
                                             "a") +
                                  QChar(0xFF) +
                                  QStringLiteral("f\x02"
                                                 "0"),
                              QStringLiteral("C:\\Music\\a.mp3\r") + QChar(0xE9)};
    // Numbers the tricky values as keys "tricky 0", "tricky 1" and so on, in the order of the
    // array.
    int n = 0;
    for (const QString& value : tricky)
        values.emplace_back(QStringLiteral("tricky %1").arg(n++), value);

    {
        // This scope ends the writer before the reader is made. Reading only starts once the
        // writer is gone.
        shell::SettingsStore writer(path_);
        for (const auto& [key, value] : values) writer.Write(key, value);
    }
    // The copy has a name QSettings has not seen, so nothing cached from the writer can answer.
    const shell::SettingsStore reader(FreshCopy());
    for (const auto& [key, value] : values) {
        const QString back = reader.Read(key, QStringLiteral("<missing>"));
        // The message gives lengths, because control characters and blanks in the values would not
        // show readably.
        EXPECT_EQ(back, value) << key.toStdString() << ": wrote " << value.size()
                               << " characters, read " << back.size();
    }
}

// "ID3 v1" and "ID3v1" differ only by a blank; both must survive as separate keys.
TEST_F(SettingsStoreTest, KeysWithBlanksAreKeptApartInTheMarlituneGroup) {
    {
        shell::SettingsStore writer(path_);
        writer.Write(QStringLiteral("ID3 v1"), QStringLiteral("0"));
        writer.Write(QStringLiteral("ID3 v2"), QStringLiteral("1"));
        writer.Write(QStringLiteral("ID3v1"), QStringLiteral("other"));
    }
    const shell::SettingsStore reader(FreshCopy());
    EXPECT_EQ(reader.Read(QStringLiteral("ID3 v1"), QString()), QStringLiteral("0"));
    EXPECT_EQ(reader.Read(QStringLiteral("ID3 v2"), QString()), QStringLiteral("1"));
    EXPECT_EQ(reader.Read(QStringLiteral("ID3v1"), QString()), QStringLiteral("other"));

    // A plain QSettings on the same file shows where the store puts its keys.
    const QSettings raw(path_, QSettings::IniFormat);
    // The key lives in the Marlitune group, and its blank is kept as written.
    EXPECT_EQ(raw.value(QStringLiteral("Marlitune/ID3 v1")).toString(), QStringLiteral("0"));
}

// Reads happen before anything is written, so the file does not exist yet.
TEST_F(SettingsStoreTest, MissingKeyGivesTheCallersDefaultAndAStoredEmptyTextDoesNot) {
    shell::SettingsStore store(path_);
    EXPECT_EQ(store.Read(QStringLiteral("Extension"), QStringLiteral("mp3")),
              QStringLiteral("mp3"));
    // A missing key with an empty default gives the empty default.
    EXPECT_EQ(store.Read(QStringLiteral("LastFolder"), QString()), QString());

    store.Write(QStringLiteral("Extension"), QStringLiteral("ogg"));
    // Stores an empty text on purpose, to tell it apart from a missing key below.
    store.Write(QStringLiteral("LastFolder"), QString());
    // A second store on the same path in this process.
    const shell::SettingsStore again(path_);
    EXPECT_EQ(again.Read(QStringLiteral("Extension"), QStringLiteral("mp3")),
              QStringLiteral("ogg"));
    // The default "/home" is ignored: the empty text stored earlier wins, so empty counts as
    // present.
    EXPECT_EQ(again.Read(QStringLiteral("LastFolder"), QStringLiteral("/home")), QString());
}

// The writer is never destroyed before the checks, so each Write must reach the disk by itself.
TEST_F(SettingsStoreTest, WriteIsOnDiskWhileTheWriterLives) {
    shell::SettingsStore writer(path_);
    writer.Write(QStringLiteral("LastFolder"), QStringLiteral("/music/new"));

    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Checks the raw bytes, which shows the line is in the file while the writer is still open.
    EXPECT_TRUE(file.readAll().contains("LastFolder=/music/new"));

    const shell::SettingsStore second(FreshCopy());
    EXPECT_EQ(second.Read(QStringLiteral("LastFolder"), QString()), QStringLiteral("/music/new"));

    // A second write to the same key must replace the first one on disk, not only in memory.
    writer.Write(QStringLiteral("LastFolder"), QStringLiteral("/music/newer"));
    const shell::SettingsStore third(FreshCopy());
    EXPECT_EQ(third.Read(QStringLiteral("LastFolder"), QString()), QStringLiteral("/music/newer"));
}

TEST_F(SettingsStoreTest, WriteThatCannotReachTheDiskThrows) {
    // A plain file where the store's folder should be: no one can write there.
    QFile blocker(dir_.filePath(QStringLiteral("Quenlow")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Making the store does not throw here; the failure shows only on Write.
    shell::SettingsStore store(path_);
    EXPECT_THROW(store.Write(QStringLiteral("ID3 v1"), QStringLiteral("1")), shell::TrapError);
}

TEST_F(SettingsStoreTest, ReadNumberConvertsTextAndFailsOnNonNumbers) {
    shell::SettingsStore store(path_);
    // " 1 " shows that blanks around a number are accepted.
    const std::pair<const char*, double> numbers[] = {{"1", 1}, {"0", 0}, {"2", 2}, {" 1 ", 1}};
    for (const auto& [text, number] : numbers) {
        store.Write(QStringLiteral("n"), QString::fromLatin1(text));
        // The default "7" is never used here, because the key holds a value each time.
        EXPECT_EQ(store.ReadNumber(QStringLiteral("n"), QStringLiteral("7")), number) << text;
    }
    // A missing key has its default text converted, so "1" gives 1.
    EXPECT_EQ(store.ReadNumber(QStringLiteral("missing"), QStringLiteral("1")), 1);
    // Letters, an empty text and a number followed by junk each throw TrapError instead of giving
    // 0.
    for (const char* text : {"abc", "", "1x"}) {
        store.Write(QStringLiteral("n"), QString::fromLatin1(text));
        EXPECT_THROW(store.ReadNumber(QStringLiteral("n"), QStringLiteral("1")), shell::TrapError)
            << '"' << text << '"';
    }
}

}  // namespace
