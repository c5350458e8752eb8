#pragma once

// Whether a program the test needs is installed: a test skips only for that.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace qb::testing {

// Where `program` is found on PATH; empty when it is not.
inline std::filesystem::path FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Whether `program` can be found on PATH.
inline bool OnPath(const char* program) {
    return !FindOnPath(program).empty();
}

} // namespace qb::testing
