#pragma once

// The stand-ins' log: one line on standard output, stamped with the local time, whole even when threads log
// at once.

#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

namespace qb::server {

inline void LogLine(const std::string& line) {
    static std::mutex lock;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard guard(lock);
    std::cout << stamp << "  " << line << std::endl;
}

} // namespace qb::server
