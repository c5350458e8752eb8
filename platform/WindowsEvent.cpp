/*
 * Builds the auto-reset event from one flag under a mutex: Set raises it and wakes one waiter, and
 * a successful Wait lowers it again, so Sets made before a wait merge into one release.
 */
#include "platform/WindowsEvent.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace qb {

void TWindowsEvent::Set() {
    {
        std::lock_guard lock(FMutex);
        FSignaled = true;
    }
    FCondition.notify_one();
}

void TWindowsEvent::Reset() {
    std::lock_guard lock(FMutex);
    FSignaled = false;
}

TWindowsEvent::TWaitResult TWindowsEvent::Wait(std::int64_t ms) {
    try {
        std::unique_lock lock(FMutex);
        if (ms < 0) {
            FCondition.wait(lock, [this] { return FSignaled; });
        } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSignaled; })) {
            return wrTimeout;
        }
        FSignaled = false;
        return wrSignaled;
    } catch (const std::system_error& e) {
        FLastError = e.code().value();
        return wrError;
    }
}

} // namespace qb
