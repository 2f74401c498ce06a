#pragma once

// The steps of start-up that are more than one call: the skin, the custom
// pointer, the home-page visit and the first size of the window.

#include <QCursor>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace shell {
class Desktop;
}

namespace app {

// Skins `window` when "x/o.cjs" is an ordinary file in `programFolder`: the
// window and its check boxes, frames and labels take the button-face colour,
// and the file is applied as the window's style sheet. Returns whether it was.
bool ApplySkinFile(QWidget* window, const QString& programFolder);

// The pointer image in `path`, or nothing when it cannot be loaded.
std::optional<QCursor> LoadPointerImage(const QString& path);

// The maker's home page (a build setting).
QString HomePageAddress();
// Opens the home page on one start in a hundred: when the draw gives 7.
bool VisitHomePage(shell::Desktop& desktop);

// The size the window opens at: what its controls ask for, and at least
// 760 x 640, but never more than the screen's free area `available`, which
// a large scale factor makes small. The window's layout can shrink that far.
QSize FirstWindowSize(QSize wanted, const QRect& available);
// Opens `window` at its first size on its screen, wholly inside the free area.
void ShowAtFirstSize(QWidget& window);

}  // namespace app
