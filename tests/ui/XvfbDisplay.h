#pragma once

// For widget tests linked with XvfbTestMain.cpp.

#include <string>

namespace qb::testing {

// Set when the tests run without a private X server because Xvfb is not installed (they skip then).
const std::string& XvfbDisplayMissing();
// Set when Xvfb is installed but did not come up, with what it wrote (the tests fail then).
const std::string& XvfbDisplayFailure();

} // namespace qb::testing
