/*
 * Builds a connection's clock-bound stopwatches and keeps a ring of round-trip samples whose mean
 * sets ResendTimeout.
 */
#include "protocol/SingleConnection.h"

#include <cmath>
#include <numeric>

namespace qb {

namespace {
template <std::size_t N>
std::array<TDefaultPerformanceTime, N> Stopwatches(const IClock& clock) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<TDefaultPerformanceTime, N>{((void)I, TDefaultPerformanceTime(clock))...};
    }(std::make_index_sequence<N>{});
}
} // namespace

TSingleConnection::TSingleConnection(const IClock& clock, std::uint8_t flags, std::uint32_t playerId,
                                     std::uint32_t connectionId)
    : Flags(flags), PlayerId(playerId), ConnectionId(connectionId), FirstSent(Stopwatches<InFlightSlots>(clock)),
      LastSent(Stopwatches<InFlightSlots>(clock)), LastReceived(clock), LastSentAny(clock), LastPing(clock),
      CloseStarted(clock), SendLimiter(clock), ThrottleTimer(clock) {
    // Seeding every slot means early means start near 50 ms rather than being pulled toward zero
    // by empty slots.
    RttSamples.fill(InitialRttMs);
}

void TSingleConnection::AddRttSample(std::int32_t ms) noexcept {
    RttSamples[RttIndex] = ms;
    RttIndex = (RttIndex + 1) % RttSampleCount;
    double mean = std::accumulate(RttSamples.begin(), RttSamples.end(), 0.0) / RttSampleCount;
    // The timeout is 1.5 times the mean of all 16 slots, rounded and never below 100 ms; the
    // seeded mean of 50 gives 75, so 100 is used.
    ResendTimeout = std::max(MinResendTimeoutMs, static_cast<std::int32_t>(std::nearbyint(mean * 1.5)));
}

} // namespace qb
