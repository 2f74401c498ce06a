#pragma once

// The steps of start-up that are more than one call: the skin, the custom
// pointer, the home-page visit and the application title.

#include <QCursor>
#include <QString>
#include <optional>

class QWidget;

namespace app {

class Desktop;

// The product's title, and the title of the program's plain message boxes.
inline const QString kProductTitle = QStringLiteral("Marlitune");
const QString& AppTitle();
void SetAppTitle(const QString& productTitle);
// `title` cut before its last blank, again while it is longer than 40
// characters; a title without a blank stays whole (cut to 40 if longer).
QString CutAppTitle(QString title);

// Skins `window` when "x/o.cjs" is an ordinary file in `programFolder`: the
// window and its check boxes, frames and labels take the button-face colour,
// and the file is applied as the window's style sheet. Returns whether it was.
bool ApplySkinFile(QWidget* window, const QString& programFolder);

// The pointer image in `path`, or nothing when it cannot be loaded.
std::optional<QCursor> LoadPointerImage(const QString& path);

// The maker's home page (a build setting).
QString HomePageAddress();
// Opens the home page on one start in a hundred: when the draw gives 7.
bool VisitHomePage(Desktop& desktop);

}  // namespace app
