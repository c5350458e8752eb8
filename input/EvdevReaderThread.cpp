#include "input/EvdevReaderThread.h"

#include "base/LogFile.h"
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qb {

TEvdevReaderThread::TEvdevReaderThread(TEvdevKeyCallback onKey, TEvdevButtonCallback onButton, TEvdevSource source)
    : FDevices(std::move(source), std::move(onKey), std::move(onButton)) {
    FDevices.Open();
    FHeldAtStart = FDevices.Held();
    FWake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FWake.Valid())
        throw EEvdevError("Cannot create the input thread's wake-up: " + std::generic_category().message(errno));
    FThread = std::thread([this] { Execute(); });
}

TEvdevReaderThread::~TEvdevReaderThread() {
    Stop();
}

void TEvdevReaderThread::Stop() {
    FTerminated.store(true);
    if (!FThread.joinable()) return;
    const std::uint64_t one = 1;
    while (::write(FWake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    FThread.join();
}

void TEvdevReaderThread::Execute() {
    // Missing the real-time class only risks late hot keys on a busy desktop.
    RaiseToRealtimePriority();
    int failures = 0; // in a row
    while (!FTerminated.load()) {
        try {
            if (FDevices.PollOnce(-1, FWake.Get())) break;
            failures = 0;
        } catch (const std::exception& e) {
            LogException("TEvdevReaderThread.Execute", e);
            // A lasting failure must not spin; Stop still ends the pause at once.
            if (++failures > 1) {
                pollfd wake{FWake.Get(), POLLIN, 0};
                ::poll(&wake, 1, 1000);
            }
        }
    }
}

} // namespace qb
