#include "protocol/BandWidthCalc.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

class BandWidthCalcTest : public testing::Test {
protected:
    // A "now" stopwatch at the clock's current time, as the transport takes one per pass.
    TDefaultPerformanceTime Now() { return TDefaultPerformanceTime(FClock); }
    TFakeClock FClock;
};

TEST_F(BandWidthCalcTest, per_tick_allowance_is_a_quarter_rounded_half_even_plus_one) {
    struct Case {
        std::int32_t limit, perTick;
    } cases[] = {{1024, 257}, {0, 1}, {2, 1}, {6, 3}, {10, 3}, {14, 5}, {1000, 251}};
    TBandWidthCalc calc(FClock);
    for (const auto& c : cases) {
        calc.SetLimit(c.limit);
        EXPECT_EQ(calc.PerTick(), c.perTick) << c.limit;
    }
}

TEST_F(BandWidthCalcTest, advance_reports_ms_to_next_tick_and_carries_leftover) {
    TBandWidthCalc calc(FClock);
    FClock.Advance(100);
    EXPECT_EQ(calc.Advance(Now()), 150);
    FClock.Advance(200); // 300 ms since start: one tick, 50 ms carried
    EXPECT_EQ(calc.Advance(Now()), 200);
    FClock.Advance(199);
    EXPECT_EQ(calc.Advance(Now()), 1);
}

TEST_F(BandWidthCalcTest, limit_makes_sender_wait_until_debt_is_paid) {
    TBandWidthCalc calc(FClock);
    calc.SetLimit(1024); // 257 bytes per tick
    EXPECT_EQ(calc.WaitMs(Now()), 0);
    calc.Count(256, Now());
    EXPECT_EQ(calc.WaitMs(Now()), 0);
    calc.Count(1, Now());
    EXPECT_EQ(calc.WaitMs(Now()), 250);
    calc.Count(600, Now()); // 857 bytes in this tick
    FClock.Advance(250);
    EXPECT_EQ(calc.WaitMs(Now()), 250); // debt 857 - 257 = 600 remains
    EXPECT_EQ(calc.Debt(), 600);
    FClock.Advance(500);
    EXPECT_EQ(calc.WaitMs(Now()), 0); // two more ticks: 600 - 2 * 257 = 86, below one tick's allowance
    EXPECT_EQ(calc.Debt(), 86);
}

TEST_F(BandWidthCalcTest, without_limit_debt_is_forgotten_every_tick) {
    TBandWidthCalc calc(FClock);
    calc.Count(100000, Now());
    FClock.Advance(250);
    EXPECT_EQ(calc.WaitMs(Now()), 0);
    EXPECT_EQ(calc.Debt(), 0);
}

TEST_F(BandWidthCalcTest, commands_under_a_limit_wait_two_tick_boundaries) {
    TClientBandWidthCalc calc(FClock);
    EXPECT_TRUE(calc.CommandAllowed()); // client counters start as if two ticks had passed
    calc.SetLimit(1024);
    EXPECT_TRUE(calc.CommandAllowed());
    FClock.Advance(10);
    calc.CountCommand(50, Now());
    EXPECT_FALSE(calc.CommandAllowed());
    FClock.Advance(240); // first boundary
    calc.Advance(Now());
    EXPECT_FALSE(calc.CommandAllowed());
    FClock.Advance(250); // second boundary
    calc.Advance(Now());
    EXPECT_TRUE(calc.CommandAllowed());
    calc.SetLimit(0);
    calc.CountCommand(50, Now());
    EXPECT_TRUE(calc.CommandAllowed()); // no limit, no pacing
}

TEST_F(BandWidthCalcTest, rates_extrapolate_until_windows_fill) {
    TBandWidthCalc calc(FClock);
    double current = -1, average = -1;
    calc.Rates(Now(), current, average);
    EXPECT_EQ(current, 0.0);
    EXPECT_EQ(average, 0.0);
    calc.Count(100, Now());
    FClock.Advance(250);
    calc.Count(300, Now());
    FClock.Advance(250); // two ticks counted: 100 and 300
    calc.Rates(Now(), current, average);
    EXPECT_DOUBLE_EQ(current, 400.0 * 4 / 2);
    EXPECT_DOUBLE_EQ(average, 400.0 / 60 * 240 / 2);
    FClock.Advance(500); // four ticks: the second window is full
    calc.Rates(Now(), current, average);
    EXPECT_DOUBLE_EQ(current, 400.0);
}

TEST_F(BandWidthCalcTest, long_idle_gap_clears_windows_and_pays_debt) {
    TBandWidthCalc calc(FClock);
    calc.SetLimit(400); // 101 per tick
    calc.Count(50000, Now());
    FClock.Advance(250 * 300 + 10);
    double current = -1, average = -1;
    calc.Rates(Now(), current, average);
    EXPECT_EQ(current, 0.0);
    EXPECT_EQ(average, 0.0);
    EXPECT_EQ(calc.Debt(), 50000 - 101 * 300);
    FClock.Advance(250 * 1000);
    EXPECT_EQ(calc.WaitMs(Now()), 0);
    EXPECT_EQ(calc.Debt(), 0);
}

TEST_F(BandWidthCalcTest, clock_out_of_range_restarts_without_counting_ticks) {
    TBandWidthCalc calc(FClock);
    calc.Count(10, Now());
    FClock.Advance(-1000); // time went backwards
    EXPECT_EQ(calc.Advance(Now()), 250);
    double current = -1, average = -1;
    calc.Rates(Now(), current, average);
    EXPECT_EQ(current, 0.0); // no tick was closed
    FClock.Advance(TBandWidthCalc::MaxElapsedMs + 1000);
    EXPECT_EQ(calc.Advance(Now()), 250);
}

} // namespace
} // namespace qb
