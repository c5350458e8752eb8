#pragma once

// How the hot-key engine tells the user that something failed: an interceptor that could not be set up, a key
// binding file that could not be read or written. The engine logs the failure itself and then reports its
// message here; the desktop client shows it in an error box, the headless client prints it. Without a reporter
// the message is only logged.
//
// Threading: reports come from the engine's thread. SetKeyErrorReporter belongs to start-up and shutdown.

#include <functional>
#include <string>

namespace qb {

using TKeyErrorReporter = std::function<void(const std::string& message)>;

// Installs the process-wide reporter (an empty one removes it); returns the previous one.
TKeyErrorReporter SetKeyErrorReporter(TKeyErrorReporter reporter);
void ReportKeyError(const std::string& message);

} // namespace qb
