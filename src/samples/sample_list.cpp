/*
 * Records and replays the sample file list. RecordSampleList lists the Samples folder as bytes,
 * joins the full paths with '|', scrambles them with the fixed key and writes them under the
 * snapshot key. AddSampleFiles reads that value back, unscrambles and splits it, and appends each
 * path that exists and is not listed yet. The two share only the setting key, the separator and
 * the scramble key, so changing one side needs the same change on the other.
 */
#include "samples/sample_list.h"

#include <QFile>
#include <QUrl>
#include <string>

#include "filelist/folder_walk.h"
#include "shell/desktop.h"
#include "shell/path_exists.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"

namespace samples {

namespace {

const QString kSnapshotKey = QStringLiteral("Snapshot");
constexpr char kSeparator = '|';
const QString kOpenFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?");

QString SampleFolder(const QString& programFolder) {
    return programFolder + QStringLiteral("/Samples");
}

}  // namespace

void RecordSampleList(shell::SettingsStore& store, const QString& programFolder,
                      const std::function<void()>& yield) {
    // Bytes throughout: the file system's names are UTF-8 bytes and are
    // joined to the folder without a round trip through QString.
    const std::string folder = QFile::encodeName(SampleFolder(programFolder)).toStdString();
    // Example: files a and b in /p/Samples give "/p/Samples/a|/p/Samples/b"; an empty folder gives
    // "".
    std::string joined;
    for (const std::string& name : filelist::ListFiles(folder, "*.*")) {
        if (!joined.empty()) joined += kSeparator;
        joined += folder + '/' + name;
    }
    // yield is passed down so a long list keeps the window responsive while it is scrambled.
    const std::string scrambled = ScrambleText(joined, kScrambleKey, yield);
    // One character per byte (codes 1 to 255), which the store keeps as is.
    store.Write(kSnapshotKey,
                QString::fromLatin1(scrambled.data(), static_cast<qsizetype>(scrambled.size())));
}

bool ListContainsPath(const EntryList& list, const std::string& path) {
    for (int row = 0; row < list.Count(); ++row)
        if (list.PathAt(row) == path) return true;
    return false;
}

void AddSampleFiles(EntryList& list, shell::SettingsStore& store, shell::Desktop& desktop,
                    const QString& programFolder, const std::function<void()>& yield) {
    // toLatin1 undoes the fromLatin1 used when writing, one byte per character; a missing key
    // reads as empty and unscrambles to empty.
    const QByteArray stored = store.Read(kSnapshotKey, QString()).toLatin1();
    const QByteArray plain = QByteArray::fromStdString(UnscrambleText(
        std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())), kScrambleKey,
        yield));
    // An empty list holds no path, not one empty path.
    const QList<QByteArray> paths = plain.isEmpty() ? QList<QByteArray>() : plain.split(kSeparator);
    for (const QByteArray& bytes : paths) {
        const std::string path = bytes.toStdString();
        // The linear check also skips a path recorded twice, since the first copy is already
        // appended by then.
        if (shell::PathExists(path) && !ListContainsPath(list, path)) list.Append(path);
    }

    // Asked whether or not anything was added, with Yes as the default.
    if (desktop.AskYesNo(kOpenFolderQuestion, shell::AppTitle(), true, shell::MessageIcon::None))
        desktop.OpenExternally(QUrl::fromLocalFile(SampleFolder(programFolder) + QLatin1Char('/')));
}

}  // namespace samples
