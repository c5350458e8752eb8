/*
 * Checks that the event is auto-reset: set once, a wait consumes it, and repeated sets and Reset
 * behave accordingly.
 */
#include "platform/WindowsEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

TEST(WindowsEvent, starts_unsignalled_and_times_out) {
    TWindowsEvent event;
    EXPECT_EQ(event.Wait(0), TWindowsEvent::wrTimeout);
}

TEST(WindowsEvent, one_set_releases_exactly_one_wait) {
    TWindowsEvent event;
    event.Set();
    event.Set(); // a second set before the wait does not count twice
    EXPECT_EQ(event.Wait(0), TWindowsEvent::wrSignaled);
    // The successful wait consumed the signal, so nothing is left for the second one.
    EXPECT_EQ(event.Wait(0), TWindowsEvent::wrTimeout);
}

TEST(WindowsEvent, reset_clears_a_pending_signal) {
    TWindowsEvent event;
    event.Set();
    event.Reset();
    EXPECT_EQ(event.Wait(0), TWindowsEvent::wrTimeout);
}

TEST(WindowsEvent, set_from_another_thread_wakes_an_infinite_wait) {
    TWindowsEvent event;
    // The set may come before or after the wait begins; a set that comes first stays pending, so
    // either order answers Signaled.
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(event.Wait(TWindowsEvent::Infinite), TWindowsEvent::wrSignaled);
    setter.join();
}

} // namespace
} // namespace qb
