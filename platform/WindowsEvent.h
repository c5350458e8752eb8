#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qb {

// Auto-reset event, initially unsignalled: Set wakes one waiter (or the next one to wait) and the
// signal is consumed by that wait. Safe to use from any thread.
class TWindowsEvent {
public:
    enum TWaitResult : int { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };
    static constexpr std::int64_t Infinite = -1;

    TWindowsEvent() = default;
    TWindowsEvent(const TWindowsEvent&) = delete;
    TWindowsEvent& operator=(const TWindowsEvent&) = delete;

    void Set();
    void Reset();
    // Waits up to `ms` milliseconds (Infinite: no limit). Returns 0 signalled or 1 timed out;
    // 3 (with LastError set) when the wait itself failed.
    TWaitResult Wait(std::int64_t ms);
    int LastError() const noexcept { return FLastError; }

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignaled = false; // guarded by FMutex
    int FLastError = 0;
};

} // namespace qb
