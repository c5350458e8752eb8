#pragma once

// Real time that a test moves ahead at will: for long time limits of code that also needs time to pass by
// itself, such as a connection to a real server.

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>

namespace qb::testing {

class TLeapingClock final : public IClock {
public:
    std::int64_t NowMs() const noexcept override {
        return TMonotonicClock::Instance().NowMs() + FAhead.load(std::memory_order_acquire);
    }
    void Leap(std::int64_t ms) noexcept { FAhead.fetch_add(ms, std::memory_order_acq_rel); }

private:
    std::atomic<std::int64_t> FAhead{0};
};

} // namespace qb::testing
