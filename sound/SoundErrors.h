#pragma once

// How a sound back end tells the user that a device could not be used. The back end logs the failure itself
// and then reports its message here; the desktop client shows it in an error box, the headless client
// prints it. Without a reporter the message is only logged.
//
// Threading: ReportSoundError may be called from any thread (device threads included); the reporter must
// not block on the caller. SetSoundErrorReporter belongs to start-up and shutdown.

#include <functional>
#include <string>

namespace qb {

using TSoundErrorReporter = std::function<void(const std::string& message)>;

// Installs the process-wide reporter (an empty one removes it); returns the previous one.
TSoundErrorReporter SetSoundErrorReporter(TSoundErrorReporter reporter);
void ReportSoundError(const std::string& message);

} // namespace qb
