/*
 * Keeps the title in a function-local static, which SetAppTitle replaces with a cut copy.
 */
#include "shell/product_title.h"

namespace shell {

namespace {

constexpr int kAppTitleLimit = 40;

QString& AppTitleText() {
    static QString title = kProductTitle;
    return title;
}

}  // namespace

const QString& AppTitle() {
    return AppTitleText();
}

void SetAppTitle(const QString& productTitle) {
    AppTitleText() = CutAppTitle(productTitle);
}

QString CutAppTitle(QString title) {
    do {
        // The loop cuts at least once whenever there is a blank, even in a short title: "Alpha
        // Beta" becomes "Alpha".
        const int blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0) break;
        title.truncate(blank);
    } while (title.size() > kAppTitleLimit);
    // No blank is left and the title is still too long, so it is cut hard at 40 characters.
    if (title.size() > kAppTitleLimit) title.truncate(kAppTitleLimit);
    return title;
}

}  // namespace shell
