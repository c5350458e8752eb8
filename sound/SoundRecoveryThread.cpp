#include "sound/SoundRecoveryThread.h"

#include "base/LogFile.h"

#include <chrono>
#include <exception>
#include <string_view>

namespace qb {

namespace {

constexpr std::string_view Source = "TSoundRecoveryThread.Execute";
// After a pass that raised: the next try, so that a fault does not spin.
constexpr std::int64_t FailedPassDelayMs = 1000;

} // namespace

TSoundRecoveryThread::TSoundRecoveryThread(TPass pass) : FPass(std::move(pass)) {
    FThread = std::thread([this] { Execute(); });
}

TSoundRecoveryThread::~TSoundRecoveryThread() {
    {
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TSoundRecoveryThread::Wake() {
    {
        std::lock_guard lock(FLock);
        FWoken = true;
    }
    FChanged.notify_all();
}

void TSoundRecoveryThread::Execute() {
    std::int64_t delayMs = -1;
    std::unique_lock lock(FLock);
    while (!FTerminated) {
        const auto ready = [this] { return FWoken || FTerminated; };
        if (delayMs < 0)
            FChanged.wait(lock, ready);
        else
            FChanged.wait_for(lock, std::chrono::milliseconds(delayMs), ready);
        if (FTerminated) break;
        FWoken = false;
        // The pass opens devices, which may take seconds; Wake must not wait for that.
        lock.unlock();
        try {
            delayMs = FPass();
        } catch (const std::exception& e) {
            LogException(Source, e);
            delayMs = FailedPassDelayMs;
        } catch (...) {
            Log(lvWarning, lcAll, Source, "Exception of an unknown type");
            delayMs = FailedPassDelayMs;
        }
        lock.lock();
    }
}

} // namespace qb
