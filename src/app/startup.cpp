#include "app/startup.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include "shell/desktop.h"

#ifndef MARLITUNE_HOME_PAGE
#define MARLITUNE_HOME_PAGE "https://marlitune.org/"
#endif

namespace app {

namespace {

constexpr int kLuckyDraw = 7;
// The window's size at the usual scale: a long path fits the list's column.
constexpr QSize kUsualSize(760, 640);

// A regular file whose name does not make it hidden.
bool IsOrdinaryFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           !QFileInfo(path).fileName().startsWith(QLatin1Char('.'));
}

void PaintButtonFace(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), palette.color(QPalette::Button));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

bool ApplySkinFile(QWidget* window, const QString& programFolder) {
    const QString skin = QDir(programFolder).filePath(QStringLiteral("x/o.cjs"));
    if (!IsOrdinaryFile(skin)) return false;
    PaintButtonFace(window);
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(child) || qobject_cast<QRadioButton*>(child) ||
            qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child))
            PaintButtonFace(child);
    }
    QFile file(skin);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot read the skin file");
    window->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

std::optional<QCursor> LoadPointerImage(const QString& path) {
    const QPixmap image(path);
    if (image.isNull()) return std::nullopt;
    // A cursor file names the point that clicks (its hot spot) in its first
    // directory entry; other images click at their centre.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(14);
        auto word = [&](int at) {
            return static_cast<uchar>(head[at]) | static_cast<uchar>(head[at + 1]) << 8;
        };
        constexpr int kCursorType = 2;
        if (head.size() == 14 && word(0) == 0 && word(2) == kCursorType)
            return QCursor(image, word(10), word(12));
    }
    return QCursor(image);
}

QString HomePageAddress() {
    return QStringLiteral(MARLITUNE_HOME_PAGE);
}

QSize FirstWindowSize(QSize wanted, const QRect& available) {
    return wanted.expandedTo(kUsualSize).boundedTo(available.size());
}

void ShowAtFirstSize(QWidget& window) {
    const QRect available = window.screen()->availableGeometry();
    window.resize(FirstWindowSize(window.sizeHint(), available));
    // Wherever the window system would put it, the whole window is on screen.
    window.move(available.topLeft() + QPoint((available.width() - window.width()) / 2,
                                             (available.height() - window.height()) / 2));
    window.show();
}

bool VisitHomePage(shell::Desktop& desktop) {
    if (desktop.DrawOneToHundred() != kLuckyDraw) return false;
    desktop.OpenExternally(QUrl(HomePageAddress()));
    return true;
}

}  // namespace app
