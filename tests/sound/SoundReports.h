#pragma once

// Collects what the sound back ends put before the user (ReportSoundError) while it lives, from any thread.

#include "sound/SoundErrors.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qb::testing {

class TSoundReports {
public:
    TSoundReports() {
        FPrevious = SetSoundErrorReporter([this](const std::string& message) {
            std::lock_guard lock(FLock);
            FMessages.push_back(message);
        });
    }
    ~TSoundReports() { SetSoundErrorReporter(std::move(FPrevious)); }
    TSoundReports(const TSoundReports&) = delete;
    TSoundReports& operator=(const TSoundReports&) = delete;

    std::vector<std::string> Messages() const {
        std::lock_guard lock(FLock);
        return FMessages;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FMessages;
    TSoundErrorReporter FPrevious;
};

} // namespace qb::testing
