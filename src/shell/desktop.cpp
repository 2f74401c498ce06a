/*
 * Implements the Desktop interface with Qt. Message boxes, the text prompt and the file and folder
 * dialogs are all parented to the stored window. Message and prompt text first passes through
 * DisplayLines, which turns CR LF and lone CR into LF. Web and folder addresses are handed to the
 * desktop services, and the draw uses a generator seeded from the time of day.
 */
#include "shell/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTime>

namespace shell {

QString DisplayLines(QString text) {
    // CR LF must go first so the pair becomes one break: "a\r\nb" gives "a\nb", while the reverse
    // order would give "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

namespace {

// None, and any value not listed, falls through to NoIcon.
QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

void QtDesktop::ShowMessage(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(window_);
    box.setWindowTitle(title);
    box.setText(DisplayLines(text));
    // Plain text, so a description containing < or & shows as written instead of being read as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(BoxIcon(icon));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool QtDesktop::AskYesNo(const QString& text, const QString& title, bool yesIsDefault,
                         MessageIcon icon) {
    QMessageBox box(window_);
    box.setWindowTitle(title);
    box.setText(DisplayLines(text));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(BoxIcon(icon));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    // Any result other than Yes, such as closing the box, gives false.
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDesktop::PromptText(const QString& prompt, const QString& title,
                                             const QString& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(window_, title, DisplayLines(prompt),
                                               QLineEdit::Normal, initial, &ok);
    // Cancel gives nullopt; an accepted empty entry comes back as an empty string, which is not
    // the same as cancel.
    if (!ok) return std::nullopt;
    return text;
}

QList<QUrl> QtDesktop::PickFiles(const QString& title, const QString& filter,
                                 const QString& startFolder) {
    // The desktop's own dialogs answer with addresses; getOpenFileNames()
    // would decode them to text and lose the bytes of a name that is no UTF-8.
    return QFileDialog::getOpenFileUrls(window_, title, QUrl::fromLocalFile(startFolder), filter);
}

QString QtDesktop::PickFolder(const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(window_, title, startFolder);
}

bool QtDesktop::OpenExternally(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

int QtDesktop::DrawOneToHundred() {
    // Seeded from the time of day, as each start should draw afresh.
    QRandomGenerator generator(static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay()));
    // generateDouble lies in [0, 1), so 100 times it truncates to 0 to 99, and adding 1 gives 1 to
    // 100; for example, 0.374 gives 37 and then 38.
    return static_cast<int>(100 * generator.generateDouble()) + 1;
}

}  // namespace shell
