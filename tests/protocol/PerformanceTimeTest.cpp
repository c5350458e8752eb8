/*
 * Drives a stopwatch from a fake clock that moves only on Advance, so every elapsed time is exact.
 * The tests cover HasElapsed's window, ElapsedMs's limit, MsUntil between two stopwatches, and the
 * factory. Where a reset flag is passed, an out-of-range elapsed time restarts the watch at the
 * clock's current time.
 */
#include "protocol/PerformanceTime.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// The window excludes its minimum and includes its maximum. Outside it, with reset asked the
// result is false and the watch restarts; without reset the rows expect true. A negative advance
// counts as outside. A restart shows as StartMs equal to the clock's time after the advance.
TEST(PerformanceTime, has_elapsed_inside_and_outside_the_window) {
    struct Case {
        std::int64_t advance;
        bool resetIfOut;
        bool expected;
        bool restarted;
    } cases[] = {
        {100, true, false, false}, // exactly min: not more than min
        {101, true, true, false},
        {500, true, true, false},  // == max still inside
        {501, true, false, true},  // beyond max: restarted
        {501, false, true, false},
        {-5, true, false, true},   // clock went backwards (midnight rule)
        {-5, false, true, false},
    };
    for (const auto& c : cases) {
        TFakeClock clock;
        TDefaultPerformanceTime watch(clock);
        clock.Advance(c.advance);
        EXPECT_EQ(watch.HasElapsed(100, 500, c.resetIfOut), c.expected) << c.advance;
        EXPECT_EQ(watch.StartMs() == clock.NowMs(), c.restarted) << c.advance;
    }
}

// After 1250 ms against a 1000 ms limit, the call without reset returns -1. The call with reset
// returns 0 and restarts, so the next 10 ms read as 10.
TEST(PerformanceTime, elapsed_ms_limits) {
    TFakeClock clock;
    TDefaultPerformanceTime watch(clock);
    clock.Advance(250);
    EXPECT_EQ(watch.ElapsedMs(1000, true), 250);
    clock.Advance(1000);
    EXPECT_EQ(watch.ElapsedMs(1000, false), -1);
    EXPECT_EQ(watch.ElapsedMs(1000, true), 0);
    clock.Advance(10);
    EXPECT_EQ(watch.ElapsedMs(1000, true), 10); // restarted above
}

// MsUntil measures from this watch's start to the other watch's start: 300 ms under a limit of
// 1000. Over a limit of 200 it returns 0 and restarts this watch at the clock's time.
TEST(PerformanceTime, ms_until_compares_two_stopwatches) {
    TFakeClock clock;
    TDefaultPerformanceTime start(clock);
    clock.Advance(300);
    TDefaultPerformanceTime now(clock);
    EXPECT_EQ(start.MsUntil(1000, now), 300);
    EXPECT_EQ(start.MsUntil(200, now), 0); // beyond the limit: resets itself to the clock's now
    EXPECT_EQ(start.StartMs(), clock.NowMs());
    TDefaultPerformanceTime later(clock);
    later.CopyFrom(now);
    EXPECT_EQ(later.StartMs(), now.StartMs());
}

// The factory's watch starts at the clock's current time, 5000 here, and measures from there.
TEST(PerformanceTime, factory_gives_a_reset_stopwatch) {
    TFakeClock clock(5000);
    auto watch = CreatePerformanceTime(clock);
    EXPECT_EQ(watch->StartMs(), 5000);
    clock.Advance(40);
    EXPECT_EQ(watch->ElapsedMs(100, true), 40);
}

} // namespace
} // namespace qb
