#include "shell/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTime>

namespace shell {

QString DisplayLines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void QtDesktop::ShowMessage(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(window_);
    box.setWindowTitle(title);
    box.setText(DisplayLines(text));
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageIcon::None:
            break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool QtDesktop::AskYesNo(const QString& text, const QString& title, bool yesIsDefault) {
    QMessageBox box(window_);
    box.setWindowTitle(title);
    box.setText(DisplayLines(text));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDesktop::PromptText(const QString& prompt, const QString& title,
                                             const QString& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(window_, title, DisplayLines(prompt),
                                               QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
}

QStringList QtDesktop::PickFiles(const QString& title, const QString& filter,
                                 const QString& startFolder) {
    return QFileDialog::getOpenFileNames(window_, title, startFolder, filter);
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
    return static_cast<int>(100 * generator.generateDouble()) + 1;
}

}  // namespace shell
