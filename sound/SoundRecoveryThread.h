#pragma once

// The thread that brings lost sound devices back: runs the sound system's recovery pass at once when woken
// (a device reported its loss) and again when the pass's next retry is due. A pass that raises is logged and
// the thread goes on.
//
// Threading: Wake may be called from any thread, device threads included, and never waits for a pass. The
// destructor ends the thread and waits for the pass it may be running.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qb {

class TSoundRecoveryThread {
public:
    // Answers the milliseconds until it wants to run again; negative: only when woken.
    using TPass = std::function<std::int64_t()>;

    explicit TSoundRecoveryThread(TPass pass);
    ~TSoundRecoveryThread();
    TSoundRecoveryThread(const TSoundRecoveryThread&) = delete;
    TSoundRecoveryThread& operator=(const TSoundRecoveryThread&) = delete;

    void Wake();

private:
    void Execute();

    TPass FPass;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FWoken = false;
    bool FTerminated = false;
    std::thread FThread; // last: starts once the rest is set up
};

} // namespace qb
