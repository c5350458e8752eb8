/*
 * Counts bytes in 250 ms ticks and limits a sender through carried debt. Each public call takes
 * the optional lock and rolls forward with AdvanceUnlocked. That pushes each elapsed tick's bytes
 * into both windows, pays debt down by FPerTick per tick and keeps partial milliseconds in
 * FLeftover. Count adds bytes to the open tick. WaitMs compares those bytes plus debt with the
 * allowance, and Rates reads the windows.
 */
#include "protocol/BandWidthCalc.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb {

namespace {

// Bytes allowed per tick for a limit in bytes per second: a quarter, rounded half to even, plus one.
std::int32_t BytesPerTick(std::int32_t bytesPerSecond) noexcept {
    // nearbyint follows the current rounding mode, half to even by default. 1000 B/s gives 250 + 1
    // = 251, and 10 B/s gives 2.5 → 2, plus one, which is 3.
    return static_cast<std::int32_t>(std::nearbyint(bytesPerSecond * 0.25)) + 1;
}

std::int32_t SaturatingAdd(std::int32_t a, std::int64_t b) noexcept {
    std::int64_t sum = static_cast<std::int64_t>(a) + b;
    // Clamps to the int32 range, so INT32_MAX plus 1 stays INT32_MAX.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

template <std::size_t N>
void TBandWidthCalc::TWindow<N>::Push(std::int32_t bytes) noexcept {
    // Subtracting the slot about to be overwritten keeps Sum equal to the total of Ticks.
    Sum += static_cast<std::int64_t>(bytes) - Ticks[Index];
    Ticks[Index] = bytes;
    if (++Index == N) {
        Index = 0;
        Full = true;
    }
}

template <std::size_t N>
void TBandWidthCalc::TWindow<N>::Zero() noexcept {
    Ticks.fill(0);
    Sum = 0;
    // Full stays set, so PerSecond divides by the whole window instead of extrapolating; the
    // caller moves Index.
    Full = true;
}

template <std::size_t N>
double TBandWidthCalc::TWindow<N>::PerSecond(double windowSeconds) const noexcept {
    if (Full) return static_cast<double>(Sum) / windowSeconds;
    if (Index == 0) return 0.0;
    // For example, 2 of 4 slots pushed with Sum 500 give 500 / 1 × 4 / 2 = 1000 B/s.
    return static_cast<double>(Sum) / windowSeconds * static_cast<double>(N) / static_cast<double>(Index);
}

TBandWidthCalc::TBandWidthCalc(const IClock& clock, TBandWidthLocking locking, std::int32_t initialTicksSinceCommand)
    : FLock(locking == TBandWidthLocking::Locked ? std::make_unique<std::mutex>() : nullptr), FTickClock(clock),
      FTicksSinceCommand(initialTicksSinceCommand) {
    FTickClock.Reset();
}

std::unique_lock<std::mutex> TBandWidthCalc::Guard() {
    // With no mutex this is an empty lock that guards nothing.
    return FLock ? std::unique_lock<std::mutex>(*FLock) : std::unique_lock<std::mutex>();
}

void TBandWidthCalc::Tick() noexcept {
    FLastSecond.Push(FTickBytes);
    FLastMinute.Push(FTickBytes);
    FDebt = SaturatingAdd(FDebt, FTickBytes);
    FTickBytes = 0;
    // Debt is paid off but never goes below zero; without a limit it is cleared. With FPerTick
    // 251, a tick of 600 bytes leaves 349, then 98, then 0 on idle ticks.
    FDebt = FLimit != 0 ? FDebt - std::min(FDebt, FPerTick) : 0;
    // Saturating, so a long idle period cannot wrap the count.
    FTicksSinceCommand = SaturatingAdd(FTicksSinceCommand, 1);
}

// Ticks in which nothing was counted: the windows fill with zeros and the debt is paid off.
void TBandWidthCalc::SkipIdleTicks(std::int64_t ticks) noexcept {
    if (ticks <= 0) return;
    FLastSecond.Zero();
    FLastMinute.Zero();
    FLastSecond.Index = (FLastSecond.Index + static_cast<std::size_t>(ticks)) % SecondTicks;
    FLastMinute.Index = (FLastMinute.Index + static_cast<std::size_t>(ticks)) % MinuteTicks;
    if (FLimit != 0)
        FDebt = static_cast<std::int32_t>(std::max<std::int64_t>(0, FDebt - ticks * static_cast<std::int64_t>(FPerTick)));
    else
        FDebt = 0;
    FTicksSinceCommand = SaturatingAdd(FTicksSinceCommand, ticks);
}

std::int32_t TBandWidthCalc::AdvanceUnlocked(const TPerformanceTime& now) {
    // Milliseconds since the last roll, as FTickClock reports them with the MaxElapsedMs cap, plus
    // the remainder kept from the previous roll.
    std::int64_t elapsed = static_cast<std::int64_t>(FTickClock.MsUntil(MaxElapsedMs, now)) + FLeftover;
    std::int64_t ticks = elapsed / TickMs;
    // The clock is not moved here, so the next call still measures from the same start. For
    // example, 100 ms elapsed returns 150.
    if (ticks == 0) return static_cast<std::int32_t>(TickMs - elapsed);
    // Past one full minute of ticks every window slot has been overwritten by an idle tick, so the
    // rest is done in one step instead of tick by tick.
    std::int64_t stepped = std::min<std::int64_t>(ticks, MinuteTicks + 1);
    for (std::int64_t i = 0; i < stepped; ++i) Tick();
    SkipIdleTicks(ticks - stepped);
    FTickClock.CopyFrom(now);
    // For example, 620 ms elapsed runs 2 ticks, keeps 120 and returns 130.
    FLeftover = static_cast<std::int32_t>(elapsed % TickMs);
    return TickMs - FLeftover;
}

std::int32_t TBandWidthCalc::Advance(const TPerformanceTime& now) {
    auto lock = Guard();
    return AdvanceUnlocked(now);
}

void TBandWidthCalc::Count(std::int32_t bytes, const TPerformanceTime& now) {
    auto lock = Guard();
    AdvanceUnlocked(now);
    FTickBytes = SaturatingAdd(FTickBytes, bytes);
}

void TBandWidthCalc::CountCommand(std::int32_t bytes, const TPerformanceTime& now) {
    auto lock = Guard();
    // The reset comes before the advance, so ticks that elapsed before this call already count
    // toward the next command's two-tick wait.
    FTicksSinceCommand = 0;
    AdvanceUnlocked(now);
    FTickBytes = SaturatingAdd(FTickBytes, bytes);
}

std::int32_t TBandWidthCalc::WaitMs(const TPerformanceTime& now) {
    auto lock = Guard();
    std::int32_t toNextTick = AdvanceUnlocked(now);
    // With FPerTick 251, debt 98 and 160 bytes this tick, 258 is at least 251, so the sender waits
    // for the next boundary.
    if (FLimit == 0 || static_cast<std::int64_t>(FTickBytes) + FDebt < FPerTick) return 0;
    return toNextTick;
}

bool TBandWidthCalc::CommandAllowed() {
    auto lock = Guard();
    return !(FLimit != 0 && FTicksSinceCommand < 2);
}

void TBandWidthCalc::SetLimit(std::int32_t bytesPerSecond) {
    auto lock = Guard();
    FLimit = bytesPerSecond;
    // A limit of 0 still gives a per-tick value of 1, but every check tests FLimit first.
    FPerTick = BytesPerTick(bytesPerSecond);
}

void TBandWidthCalc::Rates(const TPerformanceTime& now, double& current, double& average) {
    auto lock = Guard();
    AdvanceUnlocked(now);
    current = FLastSecond.PerSecond(1.0);
    // The divisors are the window lengths in seconds.
    average = FLastMinute.PerSecond(60.0);
}

} // namespace qb
