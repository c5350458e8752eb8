#pragma once

// Object names of a private channel per test, so tests never meet a real client or each other.

#include "remote/ShMemCom.h"

#include <atomic>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace qb::testing {

inline TShMemNames UniqueTestNames() {
    static std::atomic<int> counter{0};
    return TShMemNames::Make("/qbtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++), ".x");
}

// Removes whatever a failed test left behind.
inline void UnlinkNames(const TShMemNames& names) {
    ::shm_unlink(names.Mapping.c_str());
    ::sem_unlink(names.StartMutex.c_str());
    ::sem_unlink(names.ExecEvent.c_str());
    ::sem_unlink(names.DoneEvent.c_str());
}

} // namespace qb::testing
