#pragma once

// Waiting on the test's thread for a state that other threads bring about.

#include <chrono>
#include <thread>

namespace qb::testing {

// True once `done()` holds; false when `timeout` passed first. Asks every `step`, and once more at the end.
template <class Predicate>
bool WaitUntil(Predicate&& done, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace qb::testing
