// GoogleTest with a QApplication on a private X server: for widget tests that need real windows, with window
// manager hints and keyboard focus. Without Xvfb the tests run on the offscreen platform and skip themselves
// (XvfbDisplayMissing); an Xvfb that fails to start fails them (XvfbDisplayFailure).

#include "tests/support/TempFolder.h"
#include "tests/support/Xvfb.h"
#include "tests/ui/XvfbDisplay.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace qb::testing {
namespace {
std::string MissingWhy;
std::string FailureWhy;
} // namespace

const std::string& XvfbDisplayMissing() {
    return MissingWhy;
}

const std::string& XvfbDisplayFailure() {
    return FailureWhy;
}

} // namespace qb::testing

int main(int argc, char** argv) {
    // As in QtTestMain.cpp: a runtime folder of the process's own.
    const qb::testing::TTempFolder runtime("qb-ui-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    // Listing the tests needs no display; declared before the application so that it outlives it.
    std::unique_ptr<qb::testing::TXvfb> display;
    if (listing) {
        qb::testing::MissingWhy = "no X server while listing";
    } else if (!qb::testing::TXvfb::Installed()) {
        qb::testing::MissingWhy = "Xvfb is not installed";
    } else {
        display = qb::testing::TXvfb::Start(qb::testing::FailureWhy);
    }
    if (display) {
        ::setenv("DISPLAY", display->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
