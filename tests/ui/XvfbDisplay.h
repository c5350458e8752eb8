#pragma once

// For widget tests linked with XvfbTestMain.cpp.

#include <string>

namespace qb::testing {

// Why the tests run without a private X server; empty when they have one.
const std::string& XvfbDisplayMissing();

} // namespace qb::testing
