#include "platform/Clock.h"

#include <chrono>

namespace qb {

std::int64_t TMonotonicClock::NowMs() const noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TMonotonicClock& TMonotonicClock::Instance() noexcept {
    static TMonotonicClock clock;
    return clock;
}

} // namespace qb
