#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

int OwnNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// The boost is the calling thread's alone, a few nice steps, and honest about a refusal (an unprivileged user
// without RLIMIT_NICE keeps what it had).
TEST(ThreadPriority, highest_lowers_only_the_calling_threads_nice_value) {
    const int mainBefore = OwnNice();
    int before = 0, after = 0;
    bool granted = false;
    std::thread worker([&] {
        before = OwnNice();
        granted = RaiseToHighestPriority();
        after = OwnNice();
    });
    worker.join();
    if (granted)
        EXPECT_EQ(after, std::max(before - ThreadHighestBoost, -20));
    else
        EXPECT_EQ(after, before);
    EXPECT_EQ(OwnNice(), mainBefore);
}

} // namespace
} // namespace qb
