// Tests of the window and its parts need one QApplication for the whole run,
// on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Listing or running the tests by hand must not need a display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
#ifdef MARLITUNE_WINDOW_RESOURCES
    Q_INIT_RESOURCE(app_resources);
#endif
    return RUN_ALL_TESTS();
}
