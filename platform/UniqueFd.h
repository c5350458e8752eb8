/*
 * Owns one descriptor number and closes it in Reset and in the destructor; a move hands the number
 * over through Release, which leaves the source at -1 so that it closes nothing.
 */
#pragma once

// An owned file descriptor, closed on destruction. Move-only.

#include <unistd.h>

namespace qb {

class TUniqueFd {
public:
    TUniqueFd() noexcept = default;
    explicit TUniqueFd(int fd) noexcept : FFd(fd) {}
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;
    TUniqueFd(TUniqueFd&& other) noexcept : FFd(other.Release()) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~TUniqueFd() { Reset(); }

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    int Release() noexcept {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes any descriptor already held, then takes `fd`; the default of -1 leaves nothing owned.
    void Reset(int fd = -1) noexcept {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

} // namespace qb
