#pragma once

// Reads every keyboard and mouse through evdev on a thread of its own, at real-time priority where the
// system allows it, and reports key and button changes (auto-repeat removed) through the callbacks.
//
// Threading: the callbacks run on the reader thread; the owner hands them on to the engine's thread. The
// constructor and the destructor belong to the owner's thread; never destroy the object from a callback.

#include "input/EvdevDevices.h"
#include "input/EvdevEventReader.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <thread>

namespace qb {

class TEvdevReaderThread {
public:
    // Opens the devices on the calling thread, then starts reading. EEvdevError when the device folder
    // cannot be watched or the thread's wake-up cannot be made.
    TEvdevReaderThread(TEvdevKeyCallback onKey, TEvdevButtonCallback onButton, TEvdevSource source = {});
    TEvdevReaderThread(const TEvdevReaderThread&) = delete;
    TEvdevReaderThread& operator=(const TEvdevReaderThread&) = delete;
    // Stops and waits for the thread. Keys still down are not reported as released.
    ~TEvdevReaderThread();

    // Wakes the thread and waits for its end; further calls do nothing.
    void Stop();

    // What the devices held down when they were opened; the reports are changes from this.
    const THeldInput& HeldAtStart() const noexcept { return FHeldAtStart; }

private:
    void Execute();

    TEvdevDevices FDevices; // touched only by the reader thread once it runs
    THeldInput FHeldAtStart;
    TUniqueFd FWake; // eventfd that Stop signals
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

} // namespace qb
