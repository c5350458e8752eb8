#pragma once

// Rate counter and limiter in 250 ms ticks. Counts bytes per tick, keeps the last second (4 ticks)
// and the last minute (240 ticks), and carries bytes above the per-tick allowance as debt, so a
// sender under a limit waits until the debt is paid. Times are given as the caller's "now"
// stopwatch, read once per pass.

#include "protocol/PerformanceTime.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qb {

enum class TBandWidthLocking { Unlocked, Locked };

class TBandWidthCalc {
public:
    static constexpr std::int32_t TickMs = 250;
    static constexpr std::int64_t MaxElapsedMs = 7'200'000; // beyond: the clock restarts
    static constexpr std::size_t SecondTicks = 4;
    static constexpr std::size_t MinuteTicks = 240;

    // Locked: every operation takes the counter's own lock (meters read from another thread).
    TBandWidthCalc(const IClock& clock, TBandWidthLocking locking = TBandWidthLocking::Locked,
                   std::int32_t initialTicksSinceCommand = 0);

    // Rolls the counter forward to `now`; returns the ms to the next tick boundary.
    std::int32_t Advance(const TPerformanceTime& now);
    void Count(std::int32_t bytes, const TPerformanceTime& now);
    void CountCommand(std::int32_t bytes, const TPerformanceTime& now);
    // 0 when sending may go on; otherwise the ms until the next tick frees allowance.
    std::int32_t WaitMs(const TPerformanceTime& now);
    // False only under a limit while fewer than two ticks have passed since the last command.
    bool CommandAllowed();
    void SetLimit(std::int32_t bytesPerSecond);
    // Current rate (last second) and average (last minute), bytes per second; extrapolated from the
    // ticks counted so far until each window has filled once.
    void Rates(const TPerformanceTime& now, double& current, double& average);

    std::int32_t Limit() const noexcept { return FLimit; }
    std::int32_t PerTick() const noexcept { return FPerTick; }
    std::int32_t Debt() const noexcept { return FDebt; }
    std::int32_t TickBytes() const noexcept { return FTickBytes; }
    std::int32_t TicksSinceCommand() const noexcept { return FTicksSinceCommand; }

private:
    template <std::size_t N>
    struct TWindow {
        std::array<std::int32_t, N> Ticks{};
        std::size_t Index = 0; // next slot to replace (the oldest)
        std::int64_t Sum = 0;
        bool Full = false;
        void Push(std::int32_t bytes) noexcept;
        void Zero() noexcept;
        // Extrapolated bytes per second over the window.
        double PerSecond(double windowSeconds) const noexcept;
    };

    std::unique_lock<std::mutex> Guard();
    std::int32_t AdvanceUnlocked(const TPerformanceTime& now);
    void Tick() noexcept;
    void SkipIdleTicks(std::int64_t ticks) noexcept;

    std::unique_ptr<std::mutex> FLock; // null when unlocked
    std::int32_t FLimit = 0;
    std::int32_t FPerTick = 1;
    TDefaultPerformanceTime FTickClock;
    std::int32_t FLeftover = 0;
    std::int32_t FTickBytes = 0;
    std::int32_t FDebt = 0;
    TWindow<SecondTicks> FLastSecond;
    TWindow<MinuteTicks> FLastMinute;
    std::int32_t FTicksSinceCommand;
};

// The per-connection limiter: no lock (the transport's lock guards it); commands may go at once.
class TClientBandWidthCalc : public TBandWidthCalc {
public:
    explicit TClientBandWidthCalc(const IClock& clock) : TBandWidthCalc(clock, TBandWidthLocking::Unlocked, 2) {}
};

} // namespace qb
