// Start-up steps of their own: the one-in-a-hundred home-page visit.

#include "app/startup.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "support/scripted_desktop.h"

namespace {

TEST(VisitHomePage, OnlyTheDrawOf7OpensTheHomePageOnce) {
    // Draws on each side of 7 and at 1 and 100 check that only the draw of 7 opens the home page,
    // exactly once at its address, and that no draw shows a message.
    for (int draw : {1, 6, 7, 8, 100}) {
        testsupport::ScriptedDesktop desktop;
        desktop.draw = draw;
        EXPECT_EQ(app::VisitHomePage(desktop), draw == 7) << draw;
        if (draw == 7) {
            ASSERT_EQ(desktop.opened.size(), 1u);
            EXPECT_EQ(desktop.opened[0], QUrl(app::HomePageAddress()));
        } else {
            EXPECT_TRUE(desktop.opened.empty()) << draw;
        }
        EXPECT_TRUE(desktop.shown.empty());
    }
}

}  // namespace
