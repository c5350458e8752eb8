#pragma once

#include <atomic>
#include <cstdint>

namespace qb {

// Millisecond clock. The real one is monotonic; tests inject TFakeClock to run timing rules in
// virtual time. Readers may call from any thread.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::int64_t NowMs() const noexcept = 0;
};

class TMonotonicClock final : public IClock {
public:
    std::int64_t NowMs() const noexcept override;
    // The process-wide real clock.
    static TMonotonicClock& Instance() noexcept;
};

// Virtual time for tests: stands still until advanced.
class TFakeClock final : public IClock {
public:
    explicit TFakeClock(std::int64_t startMs = 1'000'000) noexcept : FNow(startMs) {}
    std::int64_t NowMs() const noexcept override { return FNow.load(std::memory_order_acquire); }
    void Advance(std::int64_t ms) noexcept { FNow.fetch_add(ms, std::memory_order_acq_rel); }
    void Set(std::int64_t ms) noexcept { FNow.store(ms, std::memory_order_release); }

private:
    std::atomic<std::int64_t> FNow;
};

} // namespace qb
