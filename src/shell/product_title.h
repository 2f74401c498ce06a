#pragma once

// The product's title, and the title of the program's plain message boxes
// and of its text prompt.

#include <QString>

namespace shell {

inline const QString kProductTitle = QStringLiteral("Marlitune");
const QString& AppTitle();
void SetAppTitle(const QString& productTitle);
// `title` cut before its last blank, again while it is longer than 40
// characters; a title without a blank stays whole (cut to 40 if longer).
QString CutAppTitle(QString title);

}  // namespace shell
