/*
 * Each stopwatch query takes the difference from the last reset and accepts it only inside [0,
 * limit]. Outside that range it either restarts the stopwatch or returns a sentinel, so a clock
 * that steps backwards reads as out of range.
 */
#include "protocol/PerformanceTime.h"

namespace qb {

namespace {
bool InRange(std::int64_t value, std::int64_t limit) noexcept { return value >= 0 && value <= limit; }
} // namespace

bool TDefaultPerformanceTime::HasElapsed(std::int64_t minMs, std::int64_t maxMs, bool resetIfOut) {
    std::int64_t elapsed = Elapsed();
    // Example: elapsed 250 with min 200 and max 1000 gives true; elapsed -5 is out of range.
    if (InRange(elapsed, maxMs)) return elapsed > minMs;
    if (resetIfOut) {
        Reset();
        return false;
    }
    return true;
}

std::int32_t TDefaultPerformanceTime::ElapsedMs(std::int64_t limitMs, bool resetIfOut) {
    std::int64_t elapsed = Elapsed();
    // The INT32_MAX test keeps the narrowing cast exact when limitMs exceeds what int32 holds.
    if (InRange(elapsed, limitMs) && elapsed <= INT32_MAX) return static_cast<std::int32_t>(elapsed);
    if (resetIfOut) {
        Reset();
        return 0;
    }
    return -1;
}

std::int32_t TDefaultPerformanceTime::MsUntil(std::int64_t limitMs, const TPerformanceTime& other) {
    std::int64_t difference = other.StartMs() - FStart;
    if (InRange(difference, limitMs) && difference <= INT32_MAX) return static_cast<std::int32_t>(difference);
    Reset();
    return 0;
}

std::unique_ptr<TPerformanceTime> CreatePerformanceTime(const IClock& clock) {
    auto watch = std::make_unique<TDefaultPerformanceTime>(clock);
    watch->Reset();
    return watch;
}

} // namespace qb
