#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qb {

bool RaiseToRealtimePriority() noexcept {
    // A low real-time level: above every normal thread, below the system's own audio and IRQ threads.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool RaiseToHighestPriority() noexcept {
    // Linux keeps the nice value per thread: this one only, and never below what it has.
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return false;
    const int wanted = std::max(current - ThreadHighestBoost, -20);
    return wanted == current || ::setpriority(PRIO_PROCESS, tid, wanted) == 0;
}

bool SetProcessPriorityHigh(bool high) noexcept {
    // Linux keeps the nice value per thread, so each one is set; new threads inherit their creator's.
    const int nice = high ? ProcessHighNice : 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
    bool ok = true;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const auto tid = static_cast<id_t>(std::strtol(entry->d_name, nullptr, 10));
        if (tid != 0 && ::setpriority(PRIO_PROCESS, tid, nice) != 0) ok = false;
    }
    ::closedir(tasks);
    return ok;
}

} // namespace qb
