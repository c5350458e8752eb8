#pragma once

// Millisecond stopwatches. A stopwatch remembers when it was last reset; the transport compares
// stopwatches against a per-pass "now" stopwatch, so the clock is read once per pass.
// Out-of-range elapsed times (negative, or beyond a limit) are treated as expired-and-restarted.

#include "platform/Clock.h"

#include <cstdint>
#include <memory>

namespace qb {

class TPerformanceTime {
public:
    virtual ~TPerformanceTime() = default;
    // elapsed in [0, maxMs]: elapsed > minMs. Otherwise: resets and returns false when resetIfOut,
    // else returns true.
    virtual bool HasElapsed(std::int64_t minMs, std::int64_t maxMs, bool resetIfOut) = 0;
    // elapsed in [0, limitMs]: elapsed. Otherwise: resets and returns 0 when resetIfOut, else -1.
    virtual std::int32_t ElapsedMs(std::int64_t limitMs, bool resetIfOut) = 0;
    // other's start minus own start when in [0, limitMs]; otherwise resets itself and returns 0.
    virtual std::int32_t MsUntil(std::int64_t limitMs, const TPerformanceTime& other) = 0;
    virtual void CopyFrom(const TPerformanceTime& other) = 0;
    virtual void Reset() = 0;
    // The instant the stopwatch was last reset, in the clock's milliseconds.
    virtual std::int64_t StartMs() const noexcept = 0;
};

class TDefaultPerformanceTime final : public TPerformanceTime {
public:
    explicit TDefaultPerformanceTime(const IClock& clock) noexcept : FClock(&clock), FStart(clock.NowMs()) {}
    TDefaultPerformanceTime(const TDefaultPerformanceTime&) = default;
    TDefaultPerformanceTime& operator=(const TDefaultPerformanceTime&) = default;

    bool HasElapsed(std::int64_t minMs, std::int64_t maxMs, bool resetIfOut) override;
    std::int32_t ElapsedMs(std::int64_t limitMs, bool resetIfOut) override;
    std::int32_t MsUntil(std::int64_t limitMs, const TPerformanceTime& other) override;
    void CopyFrom(const TPerformanceTime& other) override { FStart = other.StartMs(); }
    void Reset() override { FStart = FClock->NowMs(); }
    std::int64_t StartMs() const noexcept override { return FStart; }

private:
    std::int64_t Elapsed() const noexcept { return FClock->NowMs() - FStart; }

    const IClock* FClock;
    std::int64_t FStart;
};

// The stopwatch factory: a reset TDefaultPerformanceTime on `clock`.
std::unique_ptr<TPerformanceTime> CreatePerformanceTime(const IClock& clock);

} // namespace qb
