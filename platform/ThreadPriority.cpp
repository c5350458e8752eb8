#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace qb {

bool RaiseToRealtimePriority() noexcept {
    // A low real-time level: above every normal thread, below the system's own audio and IRQ threads.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace qb
