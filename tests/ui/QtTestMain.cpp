// GoogleTest with a QApplication on the offscreen platform, so widget tests run without a display.

#include "tests/support/TempFolder.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A runtime folder of the process's own: what Qt and the window keep per user (locks included) lands neither
    // in the user's nor in a fixed folder that tests running side by side share.
    const qb::testing::TTempFolder runtime("qb-ui-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
